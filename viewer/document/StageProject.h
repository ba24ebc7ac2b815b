// The viewer's scene document: the stage project's header, its objects and
// the undo and redo history of the object list; it reads and writes stage
// project files (".t3pj", ".3dpj").
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/core/LockObj.h"
#include "viewer/document/StageObject.h"
#include "viewer/render/K3dTypes.h"

#pragma pack(push, 1)
struct C3dProjectHeader {
    int32_t size;  // 2320
    int32_t reserved4;
    int32_t highestId;  // the next object takes this plus one, at least 100
    int32_t reserved12;
    char projectName[260];
    char folder[260];  // where the project file dialogs open
    K3D_CameraData currentCamera;
    K3D_CameraData cameras[3];
    uint8_t reserved1208[608];
    int32_t objectCount;
    int32_t hazeOn;
    int32_t hazeDensity;  // percent
    int32_t roomLightOn;
    int32_t roomLightLevel;  // percent
    int32_t conesOn;
    uint8_t reserved1840[480];

    void SetNew();
};
#pragma pack(pop)
static_assert(sizeof(C3dProjectHeader) == 2320);
static_assert(offsetof(C3dProjectHeader, projectName) == 16);
static_assert(offsetof(C3dProjectHeader, folder) == 276);
static_assert(offsetof(C3dProjectHeader, currentCamera) == 536);
static_assert(offsetof(C3dProjectHeader, cameras) == 704);
static_assert(offsetof(C3dProjectHeader, reserved1208) == 1208);
static_assert(offsetof(C3dProjectHeader, objectCount) == 1816);
static_assert(offsetof(C3dProjectHeader, conesOn) == 1836);

inline constexpr const char* kNewProjectName = "Noname.t3pj";

// One history entry: the object list as it was before a command.
struct C3dUndoData {
    int32_t code = 0;
    char name[100] = {};
    DMX_DevViewer3dList objects;
};

class C3dProject {
public:
    static constexpr int kUndoLimit = 20;  // more than this many: the oldest goes

    C3dProject();
    ~C3dProject();
    C3dProject(const C3dProject&) = delete;
    C3dProject& operator=(const C3dProject&) = delete;

    void NewProject();
    // Lets a running save or load finish.
    void WaitHeader();
    void Clear();

    // 0, or -1 (no path, unwritable). The file is written under a temporary
    // name and renamed over the old one, so a kill leaves one of the two.
    int Save(const char* path);
    // 0, or -1 (missing file, damaged header or object); a failed load
    // leaves the document cleared. Every count the file holds is checked
    // against the bytes left before anything is allocated.
    int Load(const char* path);

    void UpdateHighestId();
    int32_t NextObjectId();

    void RecordUndo(const DMX_DevViewer3dList& list, const char* name, bool clearRedo);
    void PushRedo(const DMX_DevViewer3dList& list, const char* name);
    bool PopUndo(C3dUndoData& out);
    bool PopRedo(C3dUndoData& out);
    void EmptyUndo();
    void EmptyRedo();
    int UndoCount() const;
    int RedoCount() const;
    // Edit Undo and Edit Redo; false when there was nothing to do.
    bool UndoCommand();
    bool RedoCommand();
    // Records an undo step for a command about to change the objects.
    void RecordCommand(const char* name) { RecordUndo(objects, name, false); }

    // Header access under the header lock.
    C3dProjectHeader GetHeader() const;
    template <class F>
    void EditHeader(F&& f) {
        CLockGuard g(m_headerLock, 27);
        f(m_header);
    }

    std::atomic<int> changeCounter{0};
    std::atomic<int> sceneUpdates{0};
    std::atomic<int> transformChanges{0};
    std::atomic<int> updateMode{0};
    std::atomic<int> loaded{0};
    DMX_DevViewer3dList objects;

private:
    void ReplaceObjects(DMX_DevViewer3dList& from);
    void AfterHistoryStep();

    C3dProjectHeader m_header{};
    mutable CLockObj m_historyLock;
    std::vector<std::unique_ptr<C3dUndoData>> m_undo, m_redo;
    mutable CLockObj m_headerLock;
};
