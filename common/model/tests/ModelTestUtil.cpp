/*
 * Builds the in-memory streams and the sample clip that model tests share. MakeRichClip fills a
 * clip with fixed values in its nested lists, ClipBytes serialises a clip through a memory stream,
 * and RichClipChanges supplies small edits that can be applied to such a clip to see whether a
 * comparison or copy notices them. The edits reach into the clip by index, so the builder and the
 * table must be changed together.
 */
#include "common/model/tests/ModelTestUtil.h"

#include <cstring>

#include <gtest/gtest.h>

#include "common/model/FixtureKinds.h"

// Asking for one byte makes the stream set up its memory buffer before anything is read or
// written.
std::unique_ptr<CMemFileStream> NewMemoryStream() {
    auto s = std::make_unique<CMemFileStream>();
    s->EnsureCapacity(1);
    return s;
}

// Copies the bytes, so the result stays valid after the stream is gone.
std::vector<uint8_t> StreamBytes(const CMemFileStream& s) {
    return std::vector<uint8_t>(s.Data(), s.Data() + s.GetLength());
}

std::unique_ptr<CMemFileStream> StreamOf(const std::vector<uint8_t>& bytes) {
    auto s = NewMemoryStream();
    // data() of an empty vector may be null, so nothing is written in that case.
    if (!bytes.empty()) s->WriteRange(0, static_cast<int64_t>(bytes.size()), bytes.data());
    // Back to the start, so that a reader begins at the first byte.
    s->SetCursor(0);
    return s;
}

std::unique_ptr<CComponent> MakeRichClip() {
    auto c = std::make_unique<CComponent>();
    CComponentData& h = c->header;
    h.kind = kClipDmx;
    std::strcpy(h.name, "Wash cue");
    std::strcpy(h.mediaPath, "/shows/demo/wash.hdmx");
    h.timelineStart = 1000.0;
    h.timelineEnd = 6000.0;
    h.mediaLength = 5000.0;
    h.fileDuration = 5000.0;
    h.dmxBaseChannel = 10;
    h.fireworkPresent = 1;
    h.dmxUniverse = 1;
    // The default anchors have to come first: SetLevelNear adds nothing to an empty envelope.
    c->EnsureDefaultLevels();
    c->levels.SetLevelNear(2500, 42.0f);

    auto mark = std::make_unique<CMarkerPoint>();
    mark->time = 1200;
    mark->number = 1;
    std::strcpy(mark->description, "Chorus");
    c->marks.InsertSorted(std::move(mark));

    auto* effect = new CEffectDissolve();
    effect->CreateChannels(5000);
    std::strcpy(effect->EffectFile(), "/fx/dissolve.efx");
    c->effects.Add(effect);

    auto rgb = CreateFixtureOfKind(101);
    rgb->CreateChannels(5000);
    rgb->effectBpm = 120.0f;
    rgb->tail[5] = 7;
    // release() hands the fixture to the list, which owns it from then on; keeping the unique_ptr
    // would free it twice.
    c->fixtures.Add(rgb.release());

    c->dmx.groupCount = 2;
    c->dmx.groupChannels[0] = 20;
    c->dmx.groupChannels[1] = 30;

    // Firework tree: two children, the first with one child of its own.
    c->firework.data.reserved0[0] = 0xA0;
    auto* child1 = new CFirework();
    child1->data.reserved0[0] = 0xA1;
    auto* grandChild = new CFirework();
    grandChild->data.reserved0[0] = 0xA2;
    child1->children->Add(grandChild);
    auto* child2 = new CFirework();
    child2->data.reserved0[0] = 0xA3;
    c->firework.children->Add(child1);
    c->firework.children->Add(child2);

    auto* sub = new CSubFirework();
    std::strcpy(sub->name, "Mine 3");
    auto* k = new CKeyGroup();
    std::strcpy(k->name, "FIRE");
    k->levels.Add(new CLevelPoint());
    sub->keyGroups.Add(k);
    c->subFireworks.Add(sub);
    return c;
}

// A failed Write is recorded as a test failure, but whatever was written is still returned.
std::vector<uint8_t> ClipBytes(CComponent& clip) {
    auto s = NewMemoryStream();
    EXPECT_EQ(clip.Write(s.get()), 0);
    return StreamBytes(*s);
}

const std::vector<ClipChange>& RichClipChanges() {
    // Apply an entry to a fresh clip: some remove what others index, for example "fixture removed"
    // takes away the fixture that "fixture tail" needs. The lambdas capture nothing, which lets
    // them convert to the plain function pointer in ClipChange.
    static const std::vector<ClipChange> changes = {
        {"header time", [](CComponent& c) { c.header.timelineStart += 40.0; }},
        {"header name", [](CComponent& c) { c.header.name[0] = 'X'; }},
        {"working field", [](CComponent& c) { c.work8[3] = 9; }},
        {"selection", [](CComponent& c) { c.selection ^= 1; }},
        {"level point", [](CComponent& c) { c.levels.GetAt(1)->level += 1.0f; }},
        {"level point added", [](CComponent& c) { c.levels.Add(new CLevelPoint()); }},
        {"mark", [](CComponent& c) { c.marks.GetAt(0)->description[0] = 'V'; }},
        {"effect channel",
         [](CComponent& c) {
             c.effects.GetAt(0)->keyGroups.GetAt(0)->levels.GetAt(0)->level += 2.0f;
         }},
        {"fixture field", [](CComponent& c) { c.fixtures.GetAt(0)->effectOn ^= 1; }},
        {"fixture key frame",
         [](CComponent& c) {
             c.fixtures.GetAt(0)->keyGroups.GetAt(0)->levels.GetAt(0)->time += 40;
         }},
        {"fixture key group removed",
         [](CComponent& c) { c.fixtures.GetAt(0)->keyGroups.RemoveAt(0); }},
        {"fixture tail", [](CComponent& c) { c.fixtures.GetAt(0)->tail[6] = 1; }},
        {"fixture removed", [](CComponent& c) { c.fixtures.RemoveAt(0); }},
        {"dmx block", [](CComponent& c) { c.dmx.groupChannels[1] = 31; }},
        {"firework grandchild",
         [](CComponent& c) {
             // Two levels down, so a comparison or copy that stops at the direct children misses
             // it.
             c.firework.children->GetAt(0)->children->GetAt(0)->data.reserved0[1] = 5;
         }},
        {"sub-firework key group",
         [](CComponent& c) { c.subFireworks.GetAt(0)->keyGroups.GetAt(0)->levels.RemoveAll(); }},
    };
    return changes;
}
