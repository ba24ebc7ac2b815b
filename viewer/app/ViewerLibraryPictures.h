// Pictures of the viewer's library items: each 3D object (a ".FIX" file) and
// each prebuilt stage (a ".t3pj" file) is rendered once by a hidden stage
// engine on a worker thread of its own, kept in memory and written as a PNG
// into the user's cache folder, so later views and later runs only read it.
// A file that changes (size or time) is rendered again.
#pragma once

#include <QImage>
#include <functional>
#include <memory>
#include <string>

#include "viewer/document/SceneDescription.h"

namespace hx {
class Executor;
}

class ViewerLibraryPictures {
public:
    static constexpr int kWidth = 292, kHeight = 200;

    struct Setup {
        ViewerModelFolders folders;
        std::shared_ptr<ModelCatalogue> catalogue;  // generic models for lights
        std::string cacheFolder;  // "" keeps pictures in memory only
    };

    explicit ViewerLibraryPictures(Setup setup);
    // Stops the picture being rendered at its next frame, withdraws the
    // others and ends the engine on its thread.
    ~ViewerLibraryPictures();
    ViewerLibraryPictures(const ViewerLibraryPictures&) = delete;
    ViewerLibraryPictures& operator=(const ViewerLibraryPictures&) = delete;

    // The picture of an item file when there is one (in memory or in the
    // cache folder); otherwise a null image, and the item is rendered on the
    // worker, which calls the ready hook afterwards.
    QImage Picture(const std::string& itemPath);
    // Called on the worker after each picture: it must post on, not wait.
    void SetReadyHook(std::function<void()> hook);

    // Pictures rendered (not read from the cache) so far, and items that
    // could not be rendered.
    int RenderedCount() const;
    int FailedCount() const;
    // The cache file of an item as it is now ("" without a cache folder or
    // for a missing item).
    std::string CacheFile(const std::string& itemPath) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<hx::Executor> m_worker;
};
