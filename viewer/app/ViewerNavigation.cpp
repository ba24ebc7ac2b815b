/*
 * Keeps the viewer's camera, 3D cursor and selected-object copies, and turns keys, mouse moves and
 * engine reports into changes of them. Camera and cursor each guard their record with a
 * non-recursive mutex, so the public calls lock it themselves and Bump and SetIncrement leave
 * locking to their caller. Except in Anchor, moving the cursor raises a counter, which Changed
 * compares with the serial last marked as applied. A selection report sets marks in the document,
 * then copies the objects, then anchors the cursor. Cursor moves travel back through the selection
 * to the document's objects, matched by identifier.
 */
#include "viewer/app/ViewerNavigation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/core/TraceLog.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/StageMath.h"

// ---------------------------------------------------------------- camera

K3D_CameraData ViewerCamera::Defaults() {
    K3D_CameraData c{};
    c.posX = 0, c.posY = -2.0f, c.posZ = 1.5f;
    c.angleH = 0, c.angleV = 20.0f;
    // Position and angles must be set before this call. The up vector is assigned after it and so
    // ends as (0, 1, 0) whatever the update does.
    CameraRecordUpdate(c);
    c.upX = 0, c.upY = 1.0f, c.upZ = 0;
    c.fov = 50.0f;
    c.viewWidth = 1920, c.viewHeight = 1080;
    c.zNear = 0.1f, c.zFar = 150.0f;
    return c;
}

ViewerCamera::ViewerCamera() {
    m_cam.current = m_cam.saved = Defaults();
}

K3D_CameraData ViewerCamera::Current() const {
    std::lock_guard g(m_lock);
    return m_cam.current;
}

bool ViewerCamera::Animating() const {
    std::lock_guard g(m_lock);
    return m_animating;
}

void ViewerCamera::Jump(const K3D_CameraData& cam) {
    std::lock_guard g(m_lock);
    m_cam.current = cam;
    m_animating = false;
}

// A call during a running move starts from the interpolated camera of that moment, so the view
// does not jump back to the earlier start.
void ViewerCamera::AnimateTo(const K3D_CameraData& target, int64_t nowMs) {
    std::lock_guard g(m_lock);
    m_start = nowMs;
    m_from = m_cam.current;
    m_to = target;
    m_animating = true;
}

void ViewerCamera::StopAnimation() {
    std::lock_guard g(m_lock);
    m_animating = false;
}

// Does nothing unless AnimateTo has started a move. Once more than kAnimationMs has passed, the
// whole target record is copied, which also brings over the fields that are not interpolated.
void ViewerCamera::Advance(int64_t nowMs) {
    std::lock_guard g(m_lock);
    if (!m_animating) return;
    const int64_t e = nowMs - m_start;
    if (e > kAnimationMs) {
        m_animating = false;
        m_cam.current = m_to;
        return;
    }
    // A time before the start counts as 0, so the camera never runs backwards past m_from. After
    // 1500 of the 3000 ms t is 0.5, and a height going from 2 to 4 stands at 3.
    const float t = static_cast<float>(std::max<int64_t>(e, 0)) / static_cast<float>(kAnimationMs);
    // Each step is computed from the fixed start record, not from the last step, so rounding does
    // not add up. Fields outside the interpolated range keep their start values until the move
    // ends.
    K3D_CameraData c = m_from;
    // The eleven floats from the position through the vertical angle.
    float* dst = &c.posX;
    // The loop walks on from posX by pointer, so those eleven floats must stay adjacent and in the
    // same order in K3D_CameraData.
    const float* a = &m_from.posX;
    const float* b = &m_to.posX;
    for (int i = 0; i < 11; ++i) dst[i] = a[i] + (b[i] - a[i]) * t;
    m_cam.current = c;
}

// Rebuilds the whole camera block from the defaults before looking up the view. A command missing
// from the table, such as kCmdDefaultCamera, therefore leaves the plain defaults.
void ViewerCamera::FixedView(int command) {
    struct View {
        int command;
        float x, y, z, h, v;
    };
    static const View kViews[] = {{kCmdTopView, 0, 11.0f, 0, 270.0f, 90.0f},
                                  {kCmdFrontView, 0, 4.4f, -9.2f, 270.0f, 20.0f},
                                  {kCmdLeftView, -9.6f, 2.75f, 0, 360.0f, 20.0f},
                                  {kCmdRightView, 9.6f, 2.75f, 0, 180.0f, 20.0f},
                                  {kCmdResetCamera, 0, 8.25f, -7.6f, 270.0f, 45.0f}};
    std::lock_guard g(m_lock);
    m_cam = CameraBlock{};
    m_cam.current = m_cam.saved = Defaults();
    for (const View& v : kViews)
        if (v.command == command) CameraBlockSetAll(m_cam, v.x, v.y, v.z, v.h, v.v, 0);
}

void ViewerCamera::TurnBy(float horizontal, float vertical) {
    std::lock_guard g(m_lock);
    CameraBlockSetAngles(m_cam, m_cam.current.angleH + horizontal, m_cam.current.angleV + vertical);
}

void ViewerCamera::Strafe(float side, float forward) {
    std::lock_guard g(m_lock);
    CameraBlockStrafe(m_cam, side, forward);
}

void ViewerCamera::Forward(float distance, bool vertical) {
    std::lock_guard g(m_lock);
    CameraBlockMoveAlongView(m_cam, distance, vertical);
}

// The current and the saved record rise by the same amount, so the height difference between them
// is kept.
void ViewerCamera::Raise(float height) {
    std::lock_guard g(m_lock);
    m_cam.current.posY += height;
    m_cam.saved.posY += height;
    CameraRecordUpdate(m_cam.current);
}

// Ctrl or Shift moves along the view, and Ctrl also asks for the vertical part, even when both are
// held. Without them the height changes: a delta of 120 gives 0.24, then 0.048 after the second
// factor. No lock is taken here because the called methods lock the same mutex.
void ViewerCamera::Wheel(int delta, bool shift, bool ctrl) {
    const float d = static_cast<float>(delta) * 0.002f;
    if (shift || ctrl) {
        Forward(d, ctrl);
        return;
    }
    // Stopped first, since the next Advance would replace the raised camera with its interpolated
    // one.
    StopAnimation();
    Raise(d * 0.2f);
}

void ViewerCamera::DragPan(int dx, int dy) {
    Strafe(static_cast<float>(dx) * 0.004f, static_cast<float>(dy) * -0.004f);
}

void ViewerCamera::DragRotate(int dx, int dy) {
    TurnBy(static_cast<float>(dx) * 0.05f, static_cast<float>(dy) * 0.05f);
}

// ---------------------------------------------------------------- cursor

namespace {
constexpr size_t kIncrementOffset = 24;  // within the record's settings block
}

// Axis 1 is x. Axes are stored as 1 to 3 with the sign giving the direction, while increments are
// indexed 0 to 2.
ViewerCursor::ViewerCursor() {
    m_c.axis = 1;
    for (int a = 0; a < 3; ++a) SetIncrement(a, 0.25f);
}

// The caller holds m_lock, except in the constructor, and passes an axis of 0 to 2, which is not
// checked. The float is copied bytewise into the settings block: axis 2 lands at offset 32.
void ViewerCursor::SetIncrement(int axis, float v) {
    std::memcpy(m_c.settings + kIncrementOffset + 4 * axis, &v, 4);
}

float ViewerCursor::Increment(int axis) const {
    std::lock_guard g(m_lock);
    float v = 0;
    std::memcpy(&v, m_c.settings + kIncrementOffset + 4 * axis, 4);
    return v;
}

// The copy carries the last applied serial in sentCounter beside its own changeCounter, so its
// receiver can see whether the record is new.
K3D_CursorData ViewerCursor::Snapshot() const {
    std::lock_guard g(m_lock);
    K3D_CursorData c = m_c;
    c.sentCounter = m_applied;
    return c;
}

int ViewerCursor::Serial() const {
    std::lock_guard g(m_lock);
    return m_c.changeCounter;
}

// Takes the serial of the record that was handed over, not the present counter. A change made in
// between still differs and keeps Changed true.
void ViewerCursor::MarkApplied(int serial) {
    std::lock_guard g(m_lock);
    m_applied = serial;
}

bool ViewerCursor::Changed() const {
    std::lock_guard g(m_lock);
    return m_c.changeCounter != m_applied;
}

float ViewerCursor::Position(int axis) const {
    std::lock_guard g(m_lock);
    return axis == 0 ? m_c.posX : axis == 1 ? m_c.posY : m_c.posZ;
}

int ViewerCursor::Axis() const {
    std::lock_guard g(m_lock);
    return m_c.axis;
}

bool ViewerCursor::Shown() const {
    std::lock_guard g(m_lock);
    return m_c.shown != 0;
}

// The flags follow the engine's handle codes 20, 21, 22, which are x, z, y, so slots 1 and 2 are
// swapped to return axis numbers.
int ViewerCursor::GrabbedHandle() const {
    std::lock_guard g(m_lock);
    if (m_c.dragged[0]) return 0;
    if (m_c.dragged[2]) return 1;
    if (m_c.dragged[1]) return 2;
    return -1;
}

void ViewerCursor::Reset() {
    std::lock_guard g(m_lock);
    m_c.axis = 1;
    m_c.shown = 1;
    m_c.posX = m_c.posY = m_c.posZ = 0;
    m_rem[0] = m_rem[1] = m_rem[2] = 0;
    Bump();
}

// With axis 1 chosen, command 1 gives -1, and a second one gives 1 again. Another axis starts in
// its positive direction.
void ViewerCursor::AxisCommand(int axis) {
    std::lock_guard g(m_lock);
    m_c.axis = static_cast<int8_t>(m_c.axis == axis ? -axis : axis);
    m_c.shown = 1;
    Bump();
}

// The cursor lock is released before the document and the selection are called, so it is never
// held while their locks are taken. The counter rises only after the objects have moved.
void ViewerCursor::Advance(bool ctrl, bool shift, C3dProject* doc, ViewerSelection& selection,
                           float step[3]) {
    step[0] = step[1] = step[2] = 0;
    {
        std::lock_guard g(m_lock);
        const int axis = m_c.axis;
        // An axis of -3 gives index 2. An axis of 0 gives -1 and returns with a zero step and no
        // new serial.
        const int index = std::abs(axis) - 1;
        if (index < 0 || index > 2) return;
        float amount = 0.01f;
        if (!ctrl) std::memcpy(&amount, m_c.settings + kIncrementOffset + 4 * index, 4);
        // The z axis is shown mirrored: its positive direction lowers z.
        const float sign = (axis > 0 ? 1.0f : -1.0f) * (index == 2 ? -1.0f : 1.0f);
        // With an increment of 0.25, axis 3 adds -0.25 to z and axis -3 adds 0.25. Only the stored
        // cursor height is held at 0; the step itself is passed on unclamped, and MoveObjects
        // applies the limit to each object.
        step[index] = sign * amount;
        m_c.posX += step[0];
        m_c.posY = std::max(0.0f, m_c.posY + step[1]);
        m_c.posZ += step[2];
    }
    if (!shift && doc && !selection.Empty()) {
        doc->RecordCommand("Move Objects");
        selection.MoveObjects(*doc, step);
    }
    std::lock_guard g(m_lock);
    Bump();
    m_c.shown = 1;
}

void ViewerCursor::SetPositionHundredths(int x, int y, int z) {
    std::lock_guard g(m_lock);
    m_c.posX = static_cast<float>(x) / 100.0f;
    m_c.posY = std::max(0.0f, static_cast<float>(y) / 100.0f);
    m_c.posZ = static_cast<float>(z) / 100.0f;
    m_c.shown = 1;
    Bump();
}

// A handle is taken only while the left button is down, and exactly one flag is then set. The
// trace lines are written for a refused code too.
void ViewerCursor::Grab(int code, C3dProject* doc) {
    bool grabbed = false;
    {
        std::lock_guard g(m_lock);
        if (m_leftPress && code >= 20 && code <= 22) {
            m_c.dragged[0] = code == 20;
            m_c.dragged[1] = code == 21;
            m_c.dragged[2] = code == 22;
            Bump();
            grabbed = true;
        }
    }
    // Recorded once per grab, because Drag records nothing: the many moves of one drag share this
    // entry.
    if (grabbed && doc) doc->RecordCommand("Moving");
    AddTrace("-----CURSOR SELECTION----\r\n", 0, 40);
    AddTrace("Selected Curso Type Id:" + std::to_string(code) + "\r\n", 0, 40);
}

// Returns without a new serial when there is no document, no press or no held handle. Otherwise
// one axis moves by 0.01 per pixel, and the same step goes to the selection after the cursor lock
// is released.
void ViewerCursor::Drag(int dx, int dy, C3dProject* doc, ViewerSelection& selection) {
    float step[3] = {};
    {
        std::lock_guard g(m_lock);
        if (!doc || !m_leftPress) return;
        if (m_c.dragged[0]) {
            const float d = static_cast<float>(dx) * 0.01f + m_rem[0];
            step[0] = RoundHundredths(d);
            m_c.posX += step[0];
            // What rounding left over is kept per axis and added to the next move, so small
            // differences are not lost. Slots of m_rem are in x, y, z order, unlike the dragged
            // flags.
            m_rem[0] = d - step[0];
        } else if (m_c.dragged[2]) {
            const float d = static_cast<float>(-dy) * 0.01f + m_rem[1];
            step[1] = RoundHundredths(d);
            m_c.posY = std::max(0.0f, m_c.posY + step[1]);
            m_rem[1] = d - step[1];
        } else if (m_c.dragged[1]) {
            const float d = static_cast<float>(-dy) * 0.01f + m_rem[2];
            step[2] = RoundHundredths(d);
            m_c.posZ += step[2];
            m_rem[2] = d - step[2];
        } else {
            return;
        }
        Bump();
    }
    selection.MoveObjects(*doc, step);
}

void ViewerCursor::LeftPress() {
    std::lock_guard g(m_lock);
    m_leftPress = true;
}

void ViewerCursor::MiddlePress() {
    std::lock_guard g(m_lock);
    m_middlePress = true;
}

void ViewerCursor::LeftRelease() {
    std::lock_guard g(m_lock);
    m_leftPress = false;
    m_c.dragged[0] = m_c.dragged[1] = m_c.dragged[2] = 0;
    Bump();
}

// Lets go of the handle but leaves the press state, so LeftRelease is still what ends the press.
void ViewerCursor::Cancel() {
    std::lock_guard g(m_lock);
    m_c.dragged[0] = m_c.dragged[1] = m_c.dragged[2] = 0;
    Bump();
}

// Clears the carried fractions, so a later drag starts exactly at the object's position.
void ViewerCursor::Anchor(float x, float y, float z) {
    std::lock_guard g(m_lock);
    m_c.posX = x, m_c.posY = y, m_c.posZ = z;
    m_c.shown = 1;
    m_rem[0] = m_rem[1] = m_rem[2] = 0;
}

void ViewerCursor::Hide() {
    std::lock_guard g(m_lock);
    m_c.shown = 0;
    Bump();
}

void ViewerCursor::SetFromDialog(int direction, const float pos[3], const float inc[3]) {
    std::lock_guard g(m_lock);
    // 0 or a value beyond 3 either way keeps the axis chosen before; a negative value selects the
    // reversed direction.
    if (direction >= -3 && direction <= 3 && direction != 0)
        m_c.axis = static_cast<int8_t>(direction);
    m_c.posX = pos[0];
    m_c.posY = std::max(0.0f, pos[1]);
    m_c.posZ = pos[2];
    for (int a = 0; a < 3; ++a) SetIncrement(a, inc[a]);
    m_c.shown = 1;
    Bump();
}

void ViewerCursor::MoveTo(float x, float y, float z) {
    std::lock_guard g(m_lock);
    m_c.posX = x;
    m_c.posY = y;
    m_c.posZ = z;
    m_c.shown = 1;
    Bump();
}

float ViewerCursor::RoundHundredths(float v) {
    // Adds half a hundredth and cuts: 0.016 becomes 0.021, then 2.1, then 2, giving 0.02. Tiny
    // results, including a negative zero, are returned as plain 0 so that no "-0.00" is shown.
    const float r = std::trunc((v + 0.005f) * 100.0f) / 100.0f;
    return std::fabs(r) < 0.001f ? 0.0f : r;
}

std::string ViewerCursor::StatusText() const {
    // Formats from a copy, so the lock is not held meanwhile. A z of -1.25 is shown as 1.25,
    // matching the mirrored axis.
    K3D_CursorData c = Snapshot();
    char text[96];
    std::snprintf(text, sizeof text, "X:%2.2f  Y:%2.2f  Z:%2.2f", RoundHundredths(c.posX),
                  RoundHundredths(c.posY), RoundHundredths(-c.posZ) + 0.0f);
    return text;
}

// ---------------------------------------------------------------- selection

int ViewerSelection::OnSelectionChanged(const K3D_SelEntry* entries, int count, C3dProject* doc,
                                        ViewerCursor& cursor) {
    // The old copies go even without a document; in that case the cursor is left untouched.
    Clear();
    if (!doc) return -1;
    bool anchored = false;
    float anchor[3] = {};
    {
        CLockGuard s(lock, 0);
        CLockGuard g(doc->objects.lock, 0);
        // All marks are wiped before the new ones are set, so an object left out of the report
        // does not stay marked.
        for (auto& o : doc->objects.items) o->place.selection = 0;
        for (int i = 0; entries && i < count; ++i) {
            for (auto& o : doc->objects.items) {
                if (o->Id() != entries[i].id) continue;
                // The mark is set before cloning, so the copy carries it; StatusText and PrimaryId
                // find the primary object by its 2. Identifiers the document does not hold are
                // skipped.
                o->place.selection = entries[i].last ? 2 : 1;
                m_items.push_back(o->Clone());
                if (entries[i].last) {
                    anchored = true;
                    anchor[0] = o->place.posX, anchor[1] = o->place.posY, anchor[2] = o->place.posZ;
                }
                break;
            }
        }
    }
    AddTrace("-----SELECTION CHANGE----\r\n", 0, 40);
    for (int i = 0; entries && i < count; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "Selected Object %03d Id:%d  Mode=%d\r\n", i + 1,
                      entries[i].id, entries[i].last);
        AddTrace(line, 0, 40);
    }
    // Done after both list locks are released, using the position copied under them. A report
    // without a primary object hides the cursor.
    if (anchored)
        cursor.Anchor(anchor[0], anchor[1], anchor[2]);
    else
        cursor.Hide();
    return 0;
}

std::vector<int32_t> ViewerSelection::Ids() const {
    CLockGuard g(lock, 0);
    std::vector<int32_t> ids;
    for (const auto& o : m_items) ids.push_back(o->Id());
    return ids;
}

bool ViewerSelection::Empty() const {
    CLockGuard g(lock, 0);
    return m_items.empty();
}

void ViewerSelection::Clear() {
    // Declared before the guard, so it is destroyed after the guard: the old copies are freed once
    // the lock is released.
    std::vector<std::unique_ptr<DMX_DevViewer3d>> gone;
    CLockGuard g(lock, 0);
    gone.swap(m_items);
}

std::string ViewerSelection::StatusText() const {
    CLockGuard g(lock, 0);
    for (const auto& o : m_items) {
        if (o->place.selection != 2) continue;
        char text[256];
        // Groups 0 and 1 show their address. The channel is stored from 0 and shown from 1, so
        // base channel 0 reads "C:001".
        if (o->place.group == 0 || o->place.group == 1)
            std::snprintf(text, sizeof text, "U%d C:%03d  %s", o->device.universe,
                          o->device.baseChannel + 1, o->Name().c_str());
        else
            std::snprintf(text, sizeof text, "%s", o->Name().c_str());
        std::string s = text;
        const size_t dot = s.rfind('.');
        if (dot != std::string::npos) s.resize(dot);
        return s;
    }
    return " ";
}

// The copies only supply identifiers; their own positions stay as they were when copied. An object
// at height 0.1 with a step of -0.25 stops at 0, while x and z have no limit.
bool ViewerSelection::MoveObjects(C3dProject& doc, const float step[3]) {
    bool moved = false;
    {
        CLockGuard s(lock, 0);
        for (const auto& copy : m_items) {
            CLockGuard g(doc.objects.lock, 0);
            for (auto& o : doc.objects.items) {
                if (o->Id() != copy->Id()) continue;
                o->place.posX += step[0];
                o->place.posY = std::max(0.0f, o->place.posY + step[1]);
                o->place.posZ += step[2];
                moved = true;
            }
        }
    }
    // Counted once per call however many objects moved, and not at all when no identifier matched.
    if (moved) {
        ++doc.transformChanges;
        ++doc.changeCounter;
    }
    return moved;
}

// Null entries are dropped. The others keep their selection mark, and the document is not touched.
void ViewerSelection::Add(std::vector<std::unique_ptr<DMX_DevViewer3d>> copies) {
    CLockGuard g(lock, 0);
    for (auto& c : copies)
        if (c) m_items.push_back(std::move(c));
}

std::vector<std::unique_ptr<DMX_DevViewer3d>> ViewerSelection::Copies() const {
    std::vector<std::unique_ptr<DMX_DevViewer3d>> copies;
    CLockGuard g(lock, 0);
    for (const auto& o : m_items) copies.push_back(o->Clone());
    return copies;
}

int32_t ViewerSelection::PrimaryId() const {
    CLockGuard g(lock, 0);
    for (const auto& o : m_items)
        if (o->place.selection == 2) return o->Id();
    return 0;
}
