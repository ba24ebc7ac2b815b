// A dark stage with a floor and a moving head hung at (0, 2.5, 2) pointing
// down (channels 1 dimmer, 2 red, 3 green, 4 blue of universe 1), seen from
// (0, 2, -4): its spot lies on the floor in the middle of the picture.
#pragma once

#include <cstdio>
#include <memory>

#include "common/model/Fixture.h"
#include "viewer/app/ViewerNavigation.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Model3d.h"

namespace viewertest {

inline void AddLitStage(C3dProject& doc) {
    auto floor = std::make_unique<DMX_DevViewer3d>();
    floor->SetId(100);
    std::snprintf(floor->place.modelFile, sizeof floor->place.modelFile, "floor.dae");
    floor->place.group = kGroupFloor;
    auto head = std::make_unique<DMX_DevViewer3d>();
    head->SetId(101);
    std::snprintf(head->device.deviceName, sizeof head->device.deviceName, "Head");
    std::snprintf(head->place.modelFile, sizeof head->place.modelFile, "head.dae");
    head->place.group = kGroupLight;
    head->place.posY = 2.5f;
    head->place.posZ = 2.0f;
    head->place.rotX = 90.0f;
    auto* f = new CFixture();
    std::snprintf(f->name, sizeof f->name, "Head");
    int offset = 1;
    for (const char* c : {"MAIN", "COLOR R", "COLOR G", "COLOR B"}) {
        f->AddChannel(c, 0, 100, 0, 0, 0, 255);
        f->keyGroups.GetAt(f->keyGroups.GetSize() - 1)->channelOffset = offset++;
    }
    head->fixtures.push_back(f);
    {
        CLockGuard g(doc.objects.lock, 0);
        doc.objects.items.push_back(std::move(floor));
        doc.objects.items.push_back(std::move(head));
    }
    doc.EditHeader([](C3dProjectHeader& h) {
        h.currentCamera = ViewerCamera::Defaults();
        h.currentCamera.posY = 2.0f;
        h.currentCamera.posZ = -4.0f;
        h.currentCamera.angleH = 270.0f;
        h.currentCamera.angleV = 10.0f;
        h.roomLightOn = 0;  // dark, so the spot shows
    });
}

}  // namespace viewertest
