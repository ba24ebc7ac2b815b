// Link families of many clips at once: one index over the working copy
// instead of one walk over every clip per clip asked about.
#include <algorithm>
#include <utility>
#include <vector>

#include "app/timelinecore/edit/ClipEditor.h"
#include "common/core/SortUnlessSorted.h"

namespace hx::tl {

namespace {

// (key, walk position) pairs sorted by key, then position: the positions of
// one key in walk order, found without a map entry per clip.
using KeyIndex = std::vector<std::pair<ObjectId, uint32_t>>;

void Gather(const KeyIndex& index, ObjectId key, std::vector<uint32_t>& into) {
    auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(key, uint32_t{0}));
    for (; it != index.end() && it->first == key; ++it) into.push_back(it->second);
}

}  // namespace

int ClipEditor::CollectLinkedFamilies(const CComponentList& seeds, CComponentList* out) {
    std::vector<const CComponent*> list(seeds.RawArray().begin(), seeds.RawArray().end());
    return CollectLinkedFamilies(list, out);
}

int ClipEditor::CollectLinkedFamilies(const std::vector<const CComponent*>& seeds,
                                      CComponentList* out) {
    if (!out) return -1;
    std::vector<PlacedClip> found;
    FindLinkedFamilies(seeds, &found);
    for (const PlacedClip& p : found) {
        auto* copy = new CComponent();
        copy->CopyFrom(*p.clip);
        Annotate(*copy, p.index, *p.track, p.clip->selection);
        out->Add(copy);
    }
    return static_cast<int>(found.size());
}

void ClipEditor::FindLinkedFamilies(const std::vector<const CComponent*>& seeds,
                                    std::vector<PlacedClip>* out) {
    if (!out) return;
    // Every clip in walk order; by its own id and by the id it links to.
    std::vector<PlacedClip> clips;
    KeyIndex byId, byLink;
    size_t total = 0;
    for (const CTrack* t : m_Timeline.tracks.RawArray())
        if (t) total += t->clips.RawArray().size();
    clips.reserve(total);
    byId.reserve(total);
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        const auto at = static_cast<uint32_t>(clips.size());
        clips.push_back({&c, &t, i});
        byId.emplace_back(+c.header.id, at);
        if (c.header.linkId != 0) byLink.emplace_back(+c.header.linkId, at);
        return true;
    });
    // Clips mostly keep the order they were made in: their ids need no sort.
    SortUnlessSorted(byId.begin(), byId.end());
    std::sort(byLink.begin(), byLink.end());
    // The seeds' ids and links are read before anything is found: a seed
    // may be a clip of the working copy itself.
    struct Seed {
        ObjectId id, id2;
        int kind;
    };
    std::vector<Seed> asked;
    asked.reserve(seeds.size());
    for (const CComponent* s : seeds)
        if (s) asked.push_back({s->header.id, s->header.linkId, s->header.kind});
    // Each id once: the first walk position of an id stands for it.
    std::vector<uint8_t> seen(clips.size(), 0);
    auto firstOf = [&byId](ObjectId id) {
        return std::lower_bound(byId.begin(), byId.end(), std::make_pair(id, uint32_t{0}))->second;
    };
    std::vector<uint32_t> hits;
    for (const Seed& s : asked) {
        // The clips CollectLinkedClips(id, id2, kind) takes, in its order.
        hits.clear();
        Gather(byId, s.id, hits);
        Gather(byLink, s.id, hits);
        if (s.id2 != 0) {
            Gather(byId, s.id2, hits);
            Gather(byLink, s.id2, hits);
        }
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
        for (uint32_t at : hits) {
            const PlacedClip& e = clips[at];
            const CComponent& c = *e.clip;
            if (IsUnsynced(c) && s.kind != 0 && s.kind != c.header.kind) continue;
            uint8_t& done = seen[firstOf(c.header.id)];
            if (done) continue;
            done = 1;
            out->push_back(e);
        }
    }
}

}  // namespace hx::tl
