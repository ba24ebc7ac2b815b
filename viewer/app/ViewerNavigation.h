// What the user moves in the viewer, shared between the window thread and
// the render worker, each behind a small lock of its own so that the worker
// never hands the engine a half-written record: the current camera with its
// animation, the 3D cursor, and the selection list.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/LockObj.h"
#include "viewer/document/StageObject.h"
#include "viewer/render/K3dTypes.h"

class C3dProject;

// Commands of the camera menu.
enum ViewerCameraCommand : int {
    kCmdTopView = 32789,
    kCmdFrontView = 32790,
    kCmdLeftView = 32791,
    kCmdRightView = 32792,
    kCmdResetCamera = 32793,
    kCmdDefaultCamera = 32794,
};

class ViewerCamera {
public:
    static constexpr int64_t kAnimationMs = 3000;

    ViewerCamera();
    static K3D_CameraData Defaults();

    K3D_CameraData Current() const;
    bool Animating() const;

    // Copies cam over the current camera and stops any animation.
    void Jump(const K3D_CameraData& cam);
    // Starts (or restarts, from the camera of this moment) a move to target.
    void AnimateTo(const K3D_CameraData& target, int64_t nowMs);
    void StopAnimation();
    // One step of the animation (the render worker, every tick).
    void Advance(int64_t nowMs);
    // The five fixed views and the defaults; a running animation goes on.
    void FixedView(int command);

    // Keys, wheel and drags of the navigation.
    void TurnBy(float horizontal, float vertical);
    void Strafe(float side, float forward);
    void Forward(float distance, bool vertical);
    void Raise(float height);
    void Wheel(int delta, bool shift, bool ctrl);
    void DragPan(int dx, int dy);
    void DragRotate(int dx, int dy);

private:
    mutable std::mutex m_lock;
    CameraBlock m_cam;
    bool m_animating = false;
    int64_t m_start = 0;
    K3D_CameraData m_from{}, m_to{};
};

class ViewerSelection;

// The 3D cursor record with the viewer's own fields: its increments, the
// handle being dragged and the fractions carried between mouse moves.
class ViewerCursor {
public:
    ViewerCursor();

    K3D_CursorData Snapshot() const;
    int Serial() const;
    // The engine was given the record of this serial.
    void MarkApplied(int serial);
    bool Changed() const;

    void Reset();  // axis 1, shown, at the origin
    // X, Y, Z commands: choose the axis, or reverse it when already chosen.
    void AxisCommand(int axis);
    // Tab: one step along the axis (0.01 with Ctrl), the selection too
    // unless Shift is held. The step taken.
    void Advance(bool ctrl, bool shift, C3dProject* doc, ViewerSelection& selection, float step[3]);
    // The engine's cursor-position report, in hundredths.
    void SetPositionHundredths(int x, int y, int z);
    // The engine's cursor-handle report (20 x, 21 z, 22 y) after a left press.
    void Grab(int code, C3dProject* doc);
    // A mouse move while a handle is held, pixels from the press point.
    void Drag(int dx, int dy, C3dProject* doc, ViewerSelection& selection);
    void LeftPress();
    void MiddlePress();
    void LeftRelease();
    void Cancel();  // right release, Escape
    // The selection's primary object anchors the cursor (no serial change).
    void Anchor(float x, float y, float z);
    void Hide();
    // Puts the cursor at (x, y, z) and shows it (a new serial).
    void MoveTo(float x, float y, float z);

    float Position(int axis) const;  // 0 x, 1 y, 2 z
    float Increment(int axis) const;
    int Axis() const;
    bool Shown() const;
    int GrabbedHandle() const;  // -1 none, 0 x, 1 y, 2 z
    // Values of the cursor settings window.
    void SetFromDialog(int advanceDirection, const float pos[3], const float inc[3]);

    // "X:%2.2f  Y:%2.2f  Z:%2.2f" with x, y and -z in hundredths.
    std::string StatusText() const;
    static float RoundHundredths(float v);

private:
    void Bump() { ++m_c.changeCounter; }
    void SetIncrement(int axis, float v);

    mutable std::mutex m_lock;
    K3D_CursorData m_c{};
    float m_rem[3] = {};
    bool m_leftPress = false;
    bool m_middlePress = false;
    int m_applied = 0;
};

// Copies of the selected objects (mark 2 for the primary one).
class ViewerSelection {
public:
    // The engine's selection report: marks the document's objects, copies
    // them, anchors or hides the cursor. 0, or -1 without a document.
    int OnSelectionChanged(const K3D_SelEntry* entries, int count, C3dProject* doc,
                           ViewerCursor& cursor);
    std::vector<int32_t> Ids() const;
    bool Empty() const;
    void Clear();
    // "U%d C:%03d  %s" for a light, else the name, cut at the last '.'; a
    // single space without a primary object.
    std::string StatusText() const;
    // Moves every document object matching a selected copy (y kept at 0 or
    // above); counts a transform change once. True when one moved.
    bool MoveObjects(C3dProject& doc, const float step[3]);
    // Appends copies (the caller holds no document lock).
    void Add(std::vector<std::unique_ptr<DMX_DevViewer3d>> copies);
    // Deep copies of the selected copies, in selection order.
    std::vector<std::unique_ptr<DMX_DevViewer3d>> Copies() const;
    // The primary object's identifier, 0 without one.
    int32_t PrimaryId() const;

    mutable CLockObj lock;

private:
    std::vector<std::unique_ptr<DMX_DevViewer3d>> m_items;
};
