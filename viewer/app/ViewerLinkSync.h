// What the viewer does with the main program's requests: DMX frames go to
// the render worker's universes, a hand-over of the selected clips' devices
// (mode 2) updates and adds stage objects, a project hand-over and the
// other modes are only logged, and a show request raises the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "viewer/document/SceneDescription.h"

class C3dProject;
class DmxDevViewerList;
class ViewerCursor;
class ViewerSelection;

class ViewerLinkSync {
public:
    // catalogue: the generic models loaded at start; null loads them from
    // the generics folder on first use.
    ViewerLinkSync(C3dProject* doc, ViewerCursor& cursor, ViewerSelection& selection,
                   ViewerModelFolders folders, std::shared_ptr<ModelCatalogue> catalogue = nullptr);

    // The link's callback (its worker thread): data and code as ExtCliSync
    // hands them. 0, or -1 without a document or without data.
    int OnRequest(void* data, int code);

    // Drops from list every device the stage already holds (same base
    // channel, universe, fixture count and label); existing objects stay
    // as they are. Records the undo step "Update From Editor".
    int UpdateObjects(DmxDevViewerList& list);
    // Adds every device of list as a new stage object placed from the 3D
    // cursor, selected (floors, walls and supports excepted), with its
    // model chosen, under the undo step "AddAll From Editor". A floor or a
    // wall replaces the first object of its group. The number added.
    int AddAllObjects(DmxDevViewerList& list);

    // Where DMX frames go: count bytes at byte offset of the four universes.
    std::function<void(int offset, const uint8_t* bytes, int count)> storeDmx;
    // Restores and raises the window (called from the link's thread).
    std::function<void()> raiseWindow;

    // The generic models for lights without a model of their own.
    const ModelCatalogue& Catalogue();

private:
    C3dProject* m_doc;
    ViewerCursor& m_cursor;
    ViewerSelection& m_selection;
    ViewerModelFolders m_folders;
    std::shared_ptr<ModelCatalogue> m_catalogue;
    std::once_flag m_catalogueLoaded;
};
