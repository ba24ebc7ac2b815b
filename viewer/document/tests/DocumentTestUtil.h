// Stage objects for the document tests.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "common/model/Fixture.h"
#include "viewer/document/StageProject.h"

namespace doctest {

// The instance goes into a single byte, so 256 would be stored as 0. The fixture comes back as a
// bare pointer from new; nothing in this helper deletes it.
inline CFixture* MakeFixture(const char* name, std::initializer_list<const char*> channels,
                             int instance = 0) {
    auto* f = new CFixture();
    std::snprintf(f->name, sizeof f->name, "%s", name);
    f->forceTabName = static_cast<uint8_t>(instance);
    int offset = 1;
    for (const char* c : channels) {
        f->AddChannel(c, 0, 100, 0, 0, 0, 255);
        // The group just added is read back as the last one. Offsets count from 1, so {"PAN",
        // "TILT"} gives 1 and 2.
        f->keyGroups.GetAt(f->keyGroups.GetSize() - 1)->channelOffset = offset++;
    }
    return f;
}

inline std::unique_ptr<DMX_DevViewer3d> MakeObject(int id, const char* label,
                                                   std::initializer_list<CFixture*> fixtures = {}) {
    auto o = std::make_unique<DMX_DevViewer3d>();
    o->SetId(id);
    std::snprintf(o->device.deviceName, sizeof o->device.deviceName, "%s", label);
    std::snprintf(o->device.clipName, sizeof o->device.clipName, "%s", label);
    for (CFixture* f : fixtures) o->fixtures.push_back(f);
    return o;
}

// Takes the object over and appends it under the list's lock, so a caller that still needs it must
// reach it through doc.objects.
inline void Add(C3dProject& doc, std::unique_ptr<DMX_DevViewer3d> o) {
    CLockGuard g(doc.objects.lock, 0);
    doc.objects.items.push_back(std::move(o));
}

inline std::string TmpDir() {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    return t ? t : "/tmp";
}

}  // namespace doctest
