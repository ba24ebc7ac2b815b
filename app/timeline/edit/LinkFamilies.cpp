// Link families of many clips at once: one index over the working copy
// instead of one walk over every clip per clip asked about.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/timeline/edit/ClipEditor.h"

namespace hx::tl {

int ClipEditor::CollectLinkedFamilies(const CComponentList& seeds, CComponentList* out) {
    if (!out) return -1;
    struct Entry {
        int track;
        CTrack* t;
        CComponent* c;
    };
    // Every clip in walk order; by its own id and by the id it links to.
    std::vector<Entry> clips;
    std::unordered_map<ObjectId, std::vector<uint32_t>> byId, byLink;
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        const auto at = static_cast<uint32_t>(clips.size());
        clips.push_back({i, &t, &c});
        byId[+c.header.id].push_back(at);
        if (c.header.linkId != 0) byLink[+c.header.linkId].push_back(at);
        return true;
    });
    auto gather = [](const std::unordered_map<ObjectId, std::vector<uint32_t>>& map, ObjectId key,
                     std::vector<uint32_t>& into) {
        auto it = map.find(+key);
        if (it != map.end()) into.insert(into.end(), it->second.begin(), it->second.end());
    };
    std::unordered_set<ObjectId> seen;
    std::vector<uint32_t> hits;
    int n = 0;
    for (const CComponent* s : seeds.RawArray()) {
        if (!s) continue;
        const ObjectId id = s->header.id, id2 = s->header.linkId;
        const int kind = s->header.kind;
        // The clips CollectLinkedClips(id, id2, kind) takes, in its order.
        hits.clear();
        gather(byId, id, hits);
        gather(byLink, id, hits);
        if (id2 != 0) {
            gather(byId, id2, hits);
            gather(byLink, id2, hits);
        }
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
        for (uint32_t at : hits) {
            const Entry& e = clips[at];
            const CComponent& c = *e.c;
            if (IsUnsynced(c) && kind != 0 && kind != c.header.kind) continue;
            if (!seen.insert(+c.header.id).second) continue;
            auto* copy = new CComponent();
            copy->CopyFrom(c);
            Annotate(*copy, e.track, *e.t, c.selection);
            out->Add(copy);
            ++n;
        }
    }
    return n;
}

}  // namespace hx::tl
