/*
 * Turns the stage objects of a project into the Model3d records the render engine reads, and picks
 * a model file for an object. ModelCatalogue::Load() fills a locked list of generic models;
 * ChooseModel() takes a snapshot of it, rates the entries with ScoreModel() and writes the winning
 * file name into the object's placement. DescribeObjects() copies placement and channel map into
 * new records, and FillSceneData() hands out raw pointers to them. Those records must therefore
 * outlive the scene data.
 */
#include "viewer/document/SceneDescription.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/core/TraceLog.h"
#include "common/model/Fixture.h"
#include "platform/core/Paths.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/GroupedMesh.h"

namespace fs = std::filesystem;

namespace {

// Stops at size when the array has no terminator, so a completely filled field is not read past
// its end.
std::string Field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

void CopyField(char* dst, size_t dstSize, const std::string& src) {
    std::snprintf(dst, dstSize, "%s", src.c_str());
}

// Duplicates are kept on purpose of the count: ScoreModel() adds points per entry, so two channels
// of the same name weigh twice.
std::vector<std::string> ChannelNames(const DMX_DevViewer3d& o) {
    std::vector<std::string> names;
    for (CFixture* f : o.fixtures) {
        if (!f) continue;
        CLockGuard g(f->keyGroups.m_LockB, 0);
        for (const CKeyGroup* k : f->keyGroups.RawArray())
            if (k) names.emplace_back(k->Name());
    }
    return names;
}

}  // namespace

ViewerModelFolders ViewerModelFolders::InFolder(const std::string& viewerFolder) {
    return {viewerFolder + "/Models", viewerFolder + "/Generics"};
}

void ModelCatalogue::Load(const std::string& genericsFolder) {
    Clear();
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code overload, a folder that cannot be opened gives an empty range, so the
    // catalogue ends up empty and nothing is thrown here.
    for (const auto& e : fs::directory_iterator(genericsFolder, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file(ec) && hx::wildcardMatch("*.DAE", name, true)) files.push_back(name);
    }
    // Directory order is unspecified and ChooseModel() settles equal scores by position, so
    // sorting keeps the choice repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        auto entry = std::make_shared<Model3d>();
        CopyField(entry->modelFile, sizeof entry->modelFile, file);
        CopyField(entry->name, sizeof entry->name, file.substr(0, file.rfind('.')));
        auto mesh = std::make_shared<GroupedMesh>();
        if (!mesh->LoadGeometry(genericsFolder + "/" + file)) continue;
        entry->mesh = std::move(mesh);
        // Add() takes the lock per entry, which leaves it free during mesh loading; a reader may
        // see a partly filled catalogue.
        Add(std::move(entry));
    }
}

void ModelCatalogue::Clear() {
    CLockGuard g(m_lock, 0);
    m_entries.clear();
}

size_t ModelCatalogue::Size() const {
    CLockGuard g(m_lock, 0);
    return m_entries.size();
}

// The copied list shares ownership of the entries, so a caller can walk it without the lock and
// the entries survive a Clear() in the meantime.
std::vector<std::shared_ptr<Model3d>> ModelCatalogue::Entries() const {
    CLockGuard g(m_lock, 0);
    return m_entries;
}

void ModelCatalogue::Add(std::shared_ptr<Model3d> entry) {
    CLockGuard g(m_lock, 0);
    m_entries.push_back(std::move(entry));
}

// Takes the list lock first and a fixture's key group lock inside it. Code that needs both has to
// keep this order to avoid a deadlock.
std::vector<std::unique_ptr<Model3d>> DescribeObjects(C3dProject& doc) {
    std::vector<std::unique_ptr<Model3d>> out;
    CLockGuard g(doc.objects.lock, 0);
    for (const auto& o : doc.objects.items) {
        auto m = std::make_unique<Model3d>();
        m->conePhase = static_cast<float>(std::rand()) / 32767.0f * 100.0f;
        m->id = o->Id();
        CopyField(m->modelFile, sizeof m->modelFile,
                  Field(o->place.modelFile, sizeof o->place.modelFile));
        CopyField(m->name, sizeof m->name, o->Name());
        m->selection = o->place.selection;
        m->group = o->place.group;
        m->position = {o->place.posX, o->place.posY, o->place.posZ};
        m->rotation = {o->place.rotX, o->place.rotY, o->place.rotZ};
        m->scale[0] = o->place.scaleX;
        m->scale[1] = o->place.scaleY;
        m->scale[2] = o->place.scaleZ;
        m->universe = o->device.universe;
        m->baseChannel = o->device.baseChannel;
        for (CFixture* f : o->fixtures) {
            if (!f || f->disabled) continue;
            const std::string fixtureName = Field(f->name, sizeof f->name);
            CLockGuard k(f->keyGroups.m_LockB, 0);
            for (const CKeyGroup* kg : f->keyGroups.RawArray()) {
                if (!kg) continue;
                DmxToModelFlag c{};
                c.channel = kg->channelOffset;
                c.fineChannel = kg->fineChannelOffset;
                CopyField(c.name, sizeof c.name, std::string(kg->Name()));
                std::string label = Field(kg->subName, sizeof kg->subName);
                // A key group without a sub name borrows the fixture's: an empty subName on
                // fixture "Head" gives the label "HEAD".
                if (label.empty()) label = fixtureName;
                for (char& ch : label)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                CopyField(c.label, sizeof c.label, label);
                c.minPercent = kg->minPercent;
                c.maxPercent = kg->maxPercent;
                c.dmxMin = static_cast<float>(kg->dmxMin);
                c.dmxMax = static_cast<float>(kg->dmxMax);
                c.instance = f->forceTabName;
                m->channels.push_back(c);
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

void FillSceneData(K3D_SceneData& data, const ViewerModelFolders& folders, int flags,
                   const std::vector<std::unique_ptr<Model3d>>& models) {
    data.reserved = 0;
    data.flags = flags;
    CopyField(data.modelsFolder, sizeof data.modelsFolder, folders.models);
    CopyField(data.fallbackFolder, sizeof data.fallbackFolder, folders.generics);
    data.objects.clear();
    for (const auto& m : models) data.objects.push_back(m.get());
}

bool ModelExtent(const ViewerModelFolders& folders, const std::string& modelFile, Vector3& lo,
                 Vector3& hi) {
    std::error_code ec;
    std::string path = folders.models + "/" + modelFile;
    if (!fs::is_regular_file(path, ec)) path = folders.generics + "/" + modelFile;
    GroupedMesh geometry;
    // The name test comes first, so a name that is not plain is refused before LoadGeometry()
    // runs. On false, lo and hi keep their former values.
    if (!hx::isPlainName(modelFile) || !geometry.LoadGeometry(path) || geometry.Positions().empty())
        return false;
    constexpr float kBig = 1e30f;
    // The inverted start values let the first vertex set both corners. Because z is negated before
    // comparing, file depths 1 to 3 become lo.z = -3 and hi.z = -1.
    lo = Vector3(kBig, kBig, kBig);
    hi = Vector3(-kBig, -kBig, -kBig);
    for (const Vector3& v : geometry.Positions()) {
        // The file is right-handed; the renderer mirrors z.
        const Vector3 p(v.x, v.y, -v.z);
        lo = Vector3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vector3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    return true;
}

// Rates device features against the model's bone statistics first, then channel names against node
// names. The result matters relative to other models, and ChooseModel() ignores scores of -999 and
// below.
int ScoreModel(const DMX_DevViewer3d& o, const std::vector<std::string>& nodes) {
    const int P = devq::PanTiltChannels(o);
    const int C = devq::ColourCells(o);
    const bool mini = devq::IsMini(o), par = devq::IsPar(o), cob = devq::IsCob(o);
    const int E = devq::ExtraColourChannels(o);
    // Wash and wheel features count just for devices with pan or tilt channels.
    const bool wash = P != 0 && devq::IsWash(o);
    const int G = P != 0 ? devq::WheelChannels(o) : 0;
    const BoneStats st = ComputeBoneStats(nodes);
    const bool PT = st.movingHead != 0;
    const int INS = st.largestInsert;

    int score = 0;
    // With extra colour channels, a model with inserts loses 100 points in total and a moving head
    // loses 50.
    if (E != 0) {
        if (INS != 0) score -= 50;
        if (PT) score -= 50;
        if (INS != 0) score -= 50;
    }
    if (st.wheelPositions != 0) score += mini ? 2 : -2;
    if (st.spotsOver50 != 0) score += par ? 2 : -2;
    if (st.spots21to50 != 0) score += cob ? 2 : -2;
    // With C = 4, a largest insert of 4 earns 8 points, one of 3 earns 4 and none earns nothing.
    // Without colour cells an insert costs 1000, which drops the model below ChooseModel()'s
    // starting score unless other points make up for it.
    if (C != 0) {
        if (INS > 0) score += INS == C ? 8 : 4;
    } else if (INS != 0) {
        score -= 1000;
    }
    if (P != 0) {
        if (PT) {
            score += 1;
            if (wash && st.spotsOver10 != 0) score += 4;
            if (G != 0 && st.spots1to10 != 0) score += 4;
        }
    } else if (PT) {
        score -= 4;
    }
    static const std::pair<const char*, const char*> kSpotPairs[] = {
        {"COLOR R", "R"}, {"COLOR G", "G"}, {"COLOR B", "B"}, {"COLOR W", "W"}, {"UV", "U"},
        {"AMBER", "A"},   {"MAIN", "M"},    {"ZOOM", "S"},    {"STROBE", "Z"}};
    // Each channel meets each node, so matches multiply: two channels containing "TILT" and one
    // node containing "_TILT" give 2 points.
    for (const std::string& k : ChannelNames(o)) {
        for (const std::string& n : nodes) {
            if (hx::contains(k, "TILT") && hx::contains(n, "_TILT")) ++score;
            if (hx::contains(k, "PAN") && hx::contains(n, "_PAN")) ++score;
            const size_t spot = n.find("_SPOT");
            if (spot == std::string::npos) continue;
            const std::string t = n.substr(spot);
            for (const auto& [channel, letter] : kSpotPairs)
                if (hx::contains(k, channel) && hx::contains(t, letter)) ++score;
        }
    }
    return score;
}

int ChooseModel(DMX_DevViewer3d& o, const ViewerModelFolders& folders,
                const ModelCatalogue& catalogue) {
    // Settled before the search because the catalogue branch depends on it; the new group stays in
    // the object.
    if (o.place.group == 0) o.place.group = kGroupLight;
    std::string base = o.Label();
    // The label "Wash.2" looks for "Wash.DAE". The label ".." shrinks to ".", hence the extra test
    // for that name below.
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    const std::string file = base + ".DAE";
    const std::string path = folders.models + "/" + file;
    // A label names a model only when it is a plain file name: a separator
    // or ".." never reaches outside the model folder.
    std::error_code ec;
    if (hx::isPlainName(base) && base != "." && fs::is_regular_file(path, ec)) {
        CopyField(o.place.modelFile, sizeof o.place.modelFile, file);
        return 0;
    }
    if (o.place.group == kGroupLight) {
        int best = -999;
        std::string winner;
        for (const auto& entry : catalogue.Entries()) {
            if (!entry || !entry->mesh) continue;
            std::vector<std::string> names;
            for (const MeshNode& n : entry->mesh->Nodes()) names.push_back(n.name);
            const int s = ScoreModel(o, names);
            // Strictly greater, so on equal scores the earlier catalogue entry wins.
            if (s > best) {
                best = s;
                winner = Field(entry->modelFile, sizeof entry->modelFile);
            }
        }
        if (winner.empty()) winner = "TESTOBJ_01.DAE";
        CopyField(o.place.modelFile, sizeof o.place.modelFile, winner);
        return 0;
    }
    AddTrace("WARNING: Model File Not Found " + path + " \r\n", 0, 20);
    return -1;
}
