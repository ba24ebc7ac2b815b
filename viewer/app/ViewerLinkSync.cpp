/*
 * Turns requests from the link into changes of the open stage document. OnRequest sorts them by
 * code: DMX bytes and the raise request go straight to hooks, while a timeline hand-over in mode 2
 * runs UpdateObjects and then AddAllObjects on the same list. The first removes devices the stage
 * already holds, and the second builds objects from what is left, placing them along the cursor's
 * axis and selecting them. The document's object list is read and changed under its own lock,
 * which is taken separately in each of the two steps.
 */
#include "viewer/app/ViewerLinkSync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/link/ExtSyncPacket.h"
#include "common/core/TraceLog.h"
#include "common/model/DmxDevViewer.h"
#include "common/model/Fixture.h"
#include "viewer/app/ViewerLink.h"
#include "viewer/app/ViewerNavigation.h"
#include "viewer/document/StageProject.h"

namespace {

constexpr int kSyncModeAddAll = 2;

void Log(const std::string& line) {
    AddTrace(line, 1, 40);
}

// Null entries are skipped and take no number. The name is printed with a bounded length because
// it may fill its field without a terminator. Channels are stored from 0 and shown from 1, so
// baseChannel 0 prints as "Ch:1".
void LogDevices(const DmxDevViewerList& list) {
    int n = 0;
    for (const DMX_DevViewer* d : list.entries) {
        if (!d) continue;
        char line[160];
        std::snprintf(line, sizeof line, "Dev:%d  %.*s Ch:%d\r\n", ++n,
                      static_cast<int>(strnlen(d->data.deviceName, sizeof d->data.deviceName)),
                      d->data.deviceName, d->data.baseChannel + 1);
        Log(line);
    }
}

// Bytes after the terminator do not count, and a label filling all 50 bytes is still compared
// within bounds.
bool SameLabel(const char (&a)[50], const char (&b)[50]) {
    return std::strncmp(a, b, sizeof a) == 0;
}

}  // namespace

ViewerLinkSync::ViewerLinkSync(C3dProject* doc, ViewerCursor& cursor, ViewerSelection& selection,
                               ViewerModelFolders folders,
                               std::shared_ptr<ModelCatalogue> catalogue)
    : m_doc(doc),
      m_cursor(cursor),
      m_selection(selection),
      m_folders(std::move(folders)),
      m_catalogue(std::move(catalogue)) {}

// The first call settles the catalogue for good: one passed to the constructor is kept, otherwise
// a new one is loaded, and it stays unloaded if no generics folder is set.
const ModelCatalogue& ViewerLinkSync::Catalogue() {
    std::call_once(m_catalogueLoaded, [this] {
        if (m_catalogue) return;
        m_catalogue = std::make_shared<ModelCatalogue>();
        if (!m_folders.generics.empty()) m_catalogue->Load(m_folders.generics);
    });
    return *m_catalogue;
}

int ViewerLinkSync::OnRequest(void* data, int code) {
    if (!m_doc) return -1;
    // Handled before the null check, since this request arrives without data.
    if (code == kExtCodeShow) {
        Log("------CMDREQ_SHOW_TOPWIN-----\r\n");
        if (raiseWindow) raiseWindow();
        return 0;
    }
    if (!data) return -1;
    switch (code) {
    case kExtCodeDmxFrame: {
        const auto* u = static_cast<const ViewerDmxUpdate*>(data);
        // The bytes belong to an update that the link keeps only for the length of the callback,
        // so the hook has to copy what it needs.
        if (storeDmx) storeDmx(u->offset, u->bytes, u->count);
        return 0;
    }
    case kExtCodeSyncProject: {
        auto* list = static_cast<ViewerSyncList*>(data);
        Log("------CMDREQ_SYNC_PRJ-----\r\n");
        LogDevices(list->devices);
        return 0;
    }
    case kExtCodeSyncTimeline: {
        auto* list = static_cast<ViewerSyncList*>(data);
        // The order matters: with three devices of which one is already on the stage, the first
        // call drops that one and the second adds two. Reversed, every device just added would
        // match itself.
        if (list->mode == kSyncModeAddAll) {
            UpdateObjects(list->devices);
            AddAllObjects(list->devices);
        }
        Log("------CMDREQ_SYNC_TML-----\r\n");
        LogDevices(list->devices);
        return 0;
    }
    default: return 0;
    }
}

// Deletes the list entries that match a stage object by base channel, universe, fixture count and
// name, and returns how many went. The stage objects stay as they are.
int ViewerLinkSync::UpdateObjects(DmxDevViewerList& list) {
    Log("------SYNC_UPDATE_OBJ-----\r\n");
    if (!m_doc || list.entries.empty()) return 0;
    m_doc->RecordCommand("Update From Editor");
    int dropped = 0;
    CLockGuard g(m_doc->objects.lock, 0);
    std::vector<DMX_DevViewer*> keep;
    for (DMX_DevViewer* d : list.entries) {
        if (!d) continue;
        const bool held = std::any_of(m_doc->objects.items.begin(), m_doc->objects.items.end(),
                                      [d](const auto& o) {
                                          return o->device.baseChannel == d->data.baseChannel &&
                                              o->device.universe == d->data.universe &&
                                              o->fixtures.size() == d->fixtures.size() &&
                                              SameLabel(o->device.deviceName, d->data.deviceName);
                                      });
        if (held) {
            delete d;
            ++dropped;
        } else {
            keep.push_back(d);
        }
    }
    // Replaces the whole vector so that no deleted pointer stays in the list; null entries
    // disappear here too, uncounted.
    list.entries = std::move(keep);
    ++list.changeCounter;
    return dropped;
}

int ViewerLinkSync::AddAllObjects(DmxDevViewerList& list) {
    Log("------SYNC_ADD_ALLOBJ-----\r\n");
    if (!m_doc || list.entries.empty()) return 0;
    m_doc->RecordCommand("AddAll From Editor");
    m_selection.Clear();
    const ModelCatalogue& catalogue = Catalogue();
    // Identifiers first: taking one reads the object list under its lock.
    std::vector<int32_t> ids;
    // One identifier per non-null entry, the same test as in the loop below, so ids[next++] cannot
    // run past the end.
    for (const DMX_DevViewer* d : list.entries)
        if (d) ids.push_back(m_doc->NextObjectId());
    const int axis = m_cursor.Axis();
    // The axis is signed and counts from 1: -3 gives index 2. Axis 0 gives -1, which leaves the
    // step at 0 and the position unmoved.
    const int index = std::abs(axis) - 1;
    float pos[3] = {m_cursor.Position(0), m_cursor.Position(1), m_cursor.Position(2)};
    float step = index >= 0 && index <= 2 ? m_cursor.Increment(index) : 0.0f;
    // The z axis runs mirrored: its positive direction lowers z.
    if (index == 2) step = -step;
    // For axis -3 and an increment of 0.5 the step is negated twice and ends as +0.5, so z rises.
    if (axis < 0) step = -step;
    std::vector<std::unique_ptr<DMX_DevViewer3d>> selected;
    int added = 0;
    {
        CLockGuard g(m_doc->objects.lock, 0);
        auto& items = m_doc->objects.items;
        size_t next = 0;
        const size_t count = ids.size();
        for (const DMX_DevViewer* d : list.entries) {
            if (!d) continue;
            auto o = std::make_unique<DMX_DevViewer3d>();
            o->AssignFromSync(*d);
            o->SetId(ids[next++]);
            const int group = devq::FixturesObjectGroup(d->fixtures);
            // Erases the first object of the group, which may be one added earlier in this loop,
            // so the last floor or wall in the list is the one that stays.
            auto replace = [&items](int g) {
                auto it = std::find_if(items.begin(), items.end(),
                                       [g](const auto& x) { return x->place.group == g; });
                if (it != items.end()) items.erase(it);
            };
            uint8_t mark = 1;
            if (group == kGroupFloor || group == kGroupWall || group == kGroupSupport) {
                if (group != kGroupSupport) replace(group);
                // This overwrites the running position, so devices later in the list continue from
                // here and not from the cursor.
                pos[0] = 0, pos[1] = 0, pos[2] = group == kGroupWall ? 3.0f : 0.0f;
                mark = 0;
            }
            o->place.selection = mark;
            o->place.posX = pos[0], o->place.posY = pos[1], o->place.posZ = pos[2];
            o->place.group = group;
            ChooseModel(*o, m_folders, catalogue);
            // next already counts this object, so no step follows the last one: three devices from
            // x = 0 with step 1 land at 0, 1 and 2, and the cursor ends at 2.
            if (next < count && index >= 0 && index <= 2) pos[index] += step;
            pos[1] = std::max(pos[1], 0.0f);
            // Cloned once model, place and group are set, and before the move below empties o.
            selected.push_back(o->Clone());
            items.push_back(std::move(o));
            ++added;
        }
        ++m_doc->objects.modCounter;
    }
    m_cursor.MoveTo(pos[0], pos[1], pos[2]);
    m_selection.Add(std::move(selected));
    ++m_doc->changeCounter;
    ++m_doc->sceneUpdates;
    return added;
}
