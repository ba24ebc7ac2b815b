/*
 * Implements a stage object, its deep copies, the locked list of such objects, and the text tests
 * that tell what kind of device it is. An object owns its fixtures through raw pointers, which
 * AddFixtureCopy() allocates and RemoveAllFixtures() or AssignFromSync() deletes. A list copy goes
 * through Clone() down to the fixtures, so two lists hold no object in common. The devq functions
 * derive flags and counts from the label and from fixture and channel names.
 */
#include "viewer/document/StageObject.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/model/Component.h"
#include "common/model/Fixture.h"
#include "platform/core/FixedText.h"
#include "platform/core/Paths.h"

DMX_DevViewer3d::DMX_DevViewer3d() {
    place.scaleX = place.scaleY = place.scaleZ = 1.0f;
}

DMX_DevViewer3d::~DMX_DevViewer3d() {
    RemoveAllFixtures();
}

// Only the source is locked, since no other thread can see the copy yet. Null fixture entries are
// dropped, and modCounter is carried over unchanged.
std::unique_ptr<DMX_DevViewer3d> DMX_DevViewer3d::Clone() const {
    auto copy = std::make_unique<DMX_DevViewer3d>();
    CLockGuard g(lock, 0);
    copy->device = device;
    copy->place = place;
    for (const CFixture* f : fixtures)
        if (f) copy->AddFixtureCopy(*f);
    copy->modCounter = modCounter;
    return copy;
}

int32_t DMX_DevViewer3d::Id() const {
    int32_t id = 0;
    std::memcpy(&id, device.reserved184, sizeof id);
    return id;
}

void DMX_DevViewer3d::SetId(int32_t id) {
    std::memcpy(device.reserved184, &id, sizeof id);
}

std::string DMX_DevViewer3d::Label() const {
    return hx::FieldText(device.deviceName, sizeof device.deviceName);
}

std::string DMX_DevViewer3d::Name() const {
    return hx::FieldText(device.clipName, sizeof device.clipName);
}

void DMX_DevViewer3d::AssignFromSync(const DMX_DevViewer& src) {
    CLockGuard g(lock, 0);
    // The identifier sits inside the device record, so the assignment below would overwrite it
    // with the sender's. The placement is not touched, so a sync leaves the object where it
    // stands.
    const int32_t id = Id();
    device = src.data;
    SetId(id);
    for (CFixture* f : fixtures) delete f;
    fixtures.clear();
    for (const CFixture* f : src.fixtures)
        if (f) AddFixtureCopy(*f);
    ++modCounter;
}

void DMX_DevViewer3d::RemoveAllFixtures() {
    for (CFixture* f : fixtures) delete f;
    fixtures.clear();
    ++modCounter;
}

// Takes no lock and leaves modCounter alone: AssignFromSync() calls it with the lock held and
// counts the whole change once.
void DMX_DevViewer3d::AddFixtureCopy(const CFixture& fixture) {
    auto* f = new CFixture();
    f->CopyFrom(fixture);
    fixtures.push_back(f);
}

void DMX_DevViewer3dList::CopyFrom(const DMX_DevViewer3dList& src) {
    // Cloning into a local vector releases src's lock before this list's is taken. As the two are
    // not held together, opposite copies on two threads cannot deadlock on them.
    std::vector<std::unique_ptr<DMX_DevViewer3d>> copies;
    {
        CLockGuard g(src.lock, 0);
        copies.reserve(src.items.size());
        for (const auto& o : src.items) copies.push_back(o->Clone());
    }
    CLockGuard g(lock, 0);
    items = std::move(copies);
    ++modCounter;
}

void DMX_DevViewer3dList::RemoveAll() {
    CLockGuard g(lock, 0);
    items.clear();
    ++modCounter;
}

namespace devq {

std::string Upper100(const char* text, size_t field) {
    std::string s(text, strnlen(text, std::min<size_t>(field, 100)));
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

namespace {
std::string UpperLabel(const DMX_DevViewer3d& o) {
    return Upper100(o.device.deviceName, sizeof o.device.deviceName);
}
// The callback runs while the fixture's key group lock is held, so it should stay short. The
// const_cast is there to reach the lock and the list of a const fixture.
template <class F>
void ForChannels(const CFixture& f, F&& fn) {
    CFixture& fx = const_cast<CFixture&>(f);
    CLockGuard g(fx.keyGroups.m_LockB, 0);
    for (const CKeyGroup* k : fx.keyGroups.RawArray())
        if (k) fn(*k);
}
}  // namespace

bool IsWash(const DMX_DevViewer3d& o) {
    return hx::contains(UpperLabel(o), "WASH");
}
bool IsMini(const DMX_DevViewer3d& o) {
    return hx::contains(UpperLabel(o), "MINI");
}
bool IsPar(const DMX_DevViewer3d& o) {
    return hx::contains(UpperLabel(o), "PAR");
}
bool IsCob(const DMX_DevViewer3d& o) {
    return hx::contains(UpperLabel(o), "COB");
}

// Channels PAN, PAN FINE, TILT and TILT FINE give 4, and a single "PAN/TILT" channel adds 2.
int PanTiltChannels(const DMX_DevViewer3d& o) {
    int n = 0;
    for (const CFixture* f : o.fixtures) {
        if (!f) continue;
        ForChannels(*f, [&](const CKeyGroup& k) {
            const std::string name(k.Name());
            n += hx::contains(name, "TILT") ? 1 : 0;
            n += hx::contains(name, "PAN") ? 1 : 0;
        });
    }
    return n;
}

// Yields the highest instance, not a count: colour fixtures with forceTabName 2 and 5 give 5.
// ScoreModel() compares the result with a model's largest insert.
int ColourCells(const DMX_DevViewer3d& o) {
    int best = 0;
    for (const CFixture* f : o.fixtures) {
        if (!f || f->forceTabName == 0) continue;
        bool colour = false;
        ForChannels(*f, [&](const CKeyGroup& k) {
            colour |= hx::contains(std::string(k.Name()), "COLOR");
        });
        if (colour) best = std::max<int>(best, f->forceTabName);
    }
    if (best > 0) return best;
    const std::string label = UpperLabel(o);
    return hx::contains(label, "LED") && hx::contains(label, "BAR") ? 1 : 0;
}

// One channel can match several texts: "COLOR W MAIN" adds 2. "COLOR AMBER" is caught through
// "COLOR A".
int ExtraColourChannels(const DMX_DevViewer3d& o) {
    if (o.fixtures.size() > 1) return 0;
    int n = 0;
    for (const CFixture* f : o.fixtures) {
        if (!f) continue;
        ForChannels(*f, [&](const CKeyGroup& k) {
            const std::string name = Upper100(k.name, sizeof k.name);
            for (const char* t : {"COLOR UV", "COLOR W", "COLOR A", "MAIN"})
                n += hx::contains(name, t);
        });
    }
    return n;
}

// A fixture's own name counts besides its channels, so a fixture "GOBOS" with channels "GOBOS 1"
// and "GOBOS 2" gives 3.
int WheelChannels(const DMX_DevViewer3d& o) {
    int n = 0;
    for (const CFixture* f : o.fixtures) {
        if (!f) continue;
        const std::string fname = Upper100(f->name, sizeof f->name);
        n += hx::contains(fname, "GOBOS") + hx::contains(fname, "COLOR WEEL");
        ForChannels(*f, [&](const CKeyGroup& k) {
            const std::string name = Upper100(k.name, sizeof k.name);
            n += hx::contains(name, "GOBOS") + hx::contains(name, "COLOR WEEL");
        });
    }
    return n;
}

int FixturesObjectGroup(const std::vector<CFixture*>& fixtures) {
    static const std::pair<const char*, int> kGroups[] = {{"MODEGRP_LIGHT", 1},
                                                          {"MODEGRP_FLOOR", 2},
                                                          {"MODEGRP_WALL", 4},
                                                          {"MODEGRP_SUPPORT", 8},
                                                          {"MODEGRP_OBJECT", 5}};
    // The search ends at the first match, by fixture order and then, within one name, by table
    // order.
    for (const CFixture* f : fixtures) {
        if (!f) continue;
        const std::string name(f->name, strnlen(f->name, sizeof f->name));
        for (const auto& [word, group] : kGroups)
            if (hx::contains(name, word)) return group;
    }
    return 0;
}

int ClipObjectGroup(CComponent& clip) {
    CLockGuard g(clip.fixtures.m_Lock, 0);
    return FixturesObjectGroup(clip.fixtures.RawArray());
}

}  // namespace devq
