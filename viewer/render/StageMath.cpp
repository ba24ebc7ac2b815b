/*
 * Holds the vector, matrix and camera maths of the stage. Matrices are m[row][column] and act on
 * column vectors, so in a product the right factor applies first; angles come in degrees and the
 * view looks along +z. DeriveViewVectors is the one place where a heading and a pitch become view
 * and up vectors, and both StageCamera and the camera records go through it. Those vectors are
 * stored beside the angles, so code that changes an angle must derive them again.
 */
#include "StageMath.h"

#include <cmath>
#include <cstring>

#include "K3dTypes.h"

namespace {
constexpr double kPi = 3.141592653589793;
float Rad(float deg) {
    return static_cast<float>(deg * kPi / 180.0);
}
float Deg(float rad) {
    return static_cast<float>(rad * 180.0 / kPi);
}
}  // namespace

// The length must not be zero, since it divides.
Vector3 Vector3::Normalised() const {
    const float len = Length();
    return {x / len, y / len, z / len};
}

// The axis must have unit length, because it goes into the quaternion as it is. Turning (1, 0, 0)
// by 90 degrees about +y gives (0, 0, -1).
Vector3 Vector3::Rotated(float angleDeg, const Vector3& axis) const {
    // v' = q (v, 0) q*, with q = (axis sin h, cos h).
    const float h = Rad(angleDeg / 2);
    const float s = std::sin(h), c = std::cos(h);
    const float qx = axis.x * s, qy = axis.y * s, qz = axis.z * s, qw = c;
    // q * (v, 0)
    const float wx = qw * x + qy * z - qz * y;
    const float wy = qw * y + qz * x - qx * z;
    const float wz = qw * z + qx * y - qy * x;
    const float ww = -qx * x - qy * y - qz * z;
    // (q v) * conjugate(q)
    return {ww * -qx + wx * qw + wy * -qz - wz * -qy, ww * -qy + wy * qw + wz * -qx - wx * -qz,
            ww * -qz + wz * qw + wx * -qy - wy * -qx};
}

Matrix4 Matrix4::Identity() {
    // The builders here write just the elements that matter and count on a fresh Matrix4 being all
    // zero.
    Matrix4 r;
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
    return r;
}

Matrix4 Matrix4::Scale(float x, float y, float z) {
    Matrix4 r;
    r.m[0][0] = x;
    r.m[1][1] = y;
    r.m[2][2] = z;
    r.m[3][3] = 1;
    return r;
}

Matrix4 Matrix4::Translation(float x, float y, float z) {
    Matrix4 r = Identity();
    r.m[0][3] = x;
    r.m[1][3] = y;
    r.m[2][3] = z;
    return r;
}

// Turns about x first, then y, then z. The signs in ry take +x towards +z for a positive angle,
// the opposite sense to Rotated about +y, so angles cannot be swapped between the two.
Matrix4 Matrix4::Rotation(float x, float y, float z) {
    Matrix4 rx = Identity(), ry = Identity(), rz = Identity();
    const float ax = Rad(x), ay = Rad(y), az = Rad(z);
    rx.m[1][1] = std::cos(ax);
    rx.m[1][2] = -std::sin(ax);
    rx.m[2][1] = std::sin(ax);
    rx.m[2][2] = std::cos(ax);
    ry.m[0][0] = std::cos(ay);
    ry.m[0][2] = -std::sin(ay);
    ry.m[2][0] = std::sin(ay);
    ry.m[2][2] = std::cos(ay);
    rz.m[0][0] = std::cos(az);
    rz.m[0][1] = -std::sin(az);
    rz.m[1][0] = std::sin(az);
    rz.m[1][1] = std::cos(az);
    return rz * ry * rx;
}

// Here target is a direction, not a point. The rows are the view's right, up and forward axes, so
// the matrix carries target onto +z. The given up may lean, as v is rebuilt at right angles, but
// it must not be parallel to target.
Matrix4 Matrix4::Camera(const Vector3& target, const Vector3& up) {
    const Vector3 n = target.Normalised();
    const Vector3 u = Cross(up.Normalised(), n).Normalised();
    const Vector3 v = Cross(n, u);
    Matrix4 r;
    r.m[0][0] = u.x, r.m[0][1] = u.y, r.m[0][2] = u.z;
    r.m[1][0] = v.x, r.m[1][1] = v.y, r.m[1][2] = v.z;
    r.m[2][0] = n.x, r.m[2][1] = n.y, r.m[2][2] = n.z;
    r.m[3][3] = 1;
    return r;
}

Matrix4 Matrix4::Camera(const Vector3& pos, const Vector3& target, const Vector3& up) {
    // The eye moves to the origin first and the axes turn after that; the other order would turn
    // the offset as well.
    return Camera(target, up) * Translation(-pos.x, -pos.y, -pos.z);
}

// The field of view spans the width: at 90 degrees and 200 x 100, t is 1, m[0][0] is 1 and m[1][1]
// is 2. The 1 in m[3][2] puts the view depth into w, and after the division zNear lands at -1 and
// zFar at 1. The two must differ.
Matrix4 Matrix4::Perspective(const PerspectiveInfo& p) {
    const float t = std::tan(Rad(p.fov / 2));
    Matrix4 r;
    r.m[0][0] = 1 / t;
    r.m[1][1] = 1 / (t * p.height / p.width);
    r.m[2][2] = (-p.zNear - p.zFar) / (p.zNear - p.zFar);
    r.m[2][3] = 2 * p.zFar * p.zNear / (p.zNear - p.zFar);
    r.m[3][2] = 1;
    return r;
}

// Maps each range onto -1..1 and keeps w at 1: l = 0 and r = 10 give a scale of 0.2 and an offset
// of -1, so x = 5 lands at 0. No range may have zero width.
Matrix4 Matrix4::Ortho(const OrthoInfo& o) {
    Matrix4 r;
    r.m[0][0] = 2 / (o.r - o.l);
    r.m[0][3] = -(o.r + o.l) / (o.r - o.l);
    r.m[1][1] = 2 / (o.t - o.b);
    r.m[1][3] = -(o.t + o.b) / (o.t - o.b);
    r.m[2][2] = 2 / (o.f - o.n);
    r.m[2][3] = -(o.f + o.n) / (o.f - o.n);
    r.m[3][3] = 1;
    return r;
}

Matrix4 Matrix4::operator*(const Matrix4& b) const {
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j] +
                m[i][3] * b.m[3][j];
    return r;
}

namespace {
// Cofactor-based inverse pieces (2x2 sub-determinants of the lower and upper rows).
struct Minors {
    float s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
};
// The s terms come from rows 0 and 1, the c terms from rows 2 and 3. The determinant pairs s0 with
// c5, s1 with c4 and so on, so the numbering matters to Determinant and Inverse alike.
Minors MinorsOf(const float (&a)[4][4]) {
    Minors k;
    k.s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    k.s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    k.s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    k.s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    k.s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    k.s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    k.c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    k.c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    k.c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    k.c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    k.c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    k.c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    return k;
}
}  // namespace

float Matrix4::Determinant() const {
    const Minors k = MinorsOf(m);
    return k.s0 * k.c5 - k.s1 * k.c4 + k.s2 * k.c3 + k.s3 * k.c2 - k.s4 * k.c1 + k.s5 * k.c0;
}

Matrix4 Matrix4::Inverse() const {
    const Minors k = MinorsOf(m);
    const float det =
        k.s0 * k.c5 - k.s1 * k.c4 + k.s2 * k.c3 + k.s3 * k.c2 - k.s4 * k.c1 + k.s5 * k.c0;
    // A matrix that cannot be inverted comes back unchanged, so a caller that has to know must ask
    // Determinant().
    if (det == 0.0f) return *this;
    const float d = 1 / det;
    const auto& a = m;
    Matrix4 r;
    // Each element is a cofactor, already transposed into place, over the determinant.
    r.m[0][0] = (a[1][1] * k.c5 - a[1][2] * k.c4 + a[1][3] * k.c3) * d;
    r.m[0][1] = (-a[0][1] * k.c5 + a[0][2] * k.c4 - a[0][3] * k.c3) * d;
    r.m[0][2] = (a[3][1] * k.s5 - a[3][2] * k.s4 + a[3][3] * k.s3) * d;
    r.m[0][3] = (-a[2][1] * k.s5 + a[2][2] * k.s4 - a[2][3] * k.s3) * d;
    r.m[1][0] = (-a[1][0] * k.c5 + a[1][2] * k.c2 - a[1][3] * k.c1) * d;
    r.m[1][1] = (a[0][0] * k.c5 - a[0][2] * k.c2 + a[0][3] * k.c1) * d;
    r.m[1][2] = (-a[3][0] * k.s5 + a[3][2] * k.s2 - a[3][3] * k.s1) * d;
    r.m[1][3] = (a[2][0] * k.s5 - a[2][2] * k.s2 + a[2][3] * k.s1) * d;
    r.m[2][0] = (a[1][0] * k.c4 - a[1][1] * k.c2 + a[1][3] * k.c0) * d;
    r.m[2][1] = (-a[0][0] * k.c4 + a[0][1] * k.c2 - a[0][3] * k.c0) * d;
    r.m[2][2] = (a[3][0] * k.s4 - a[3][1] * k.s2 + a[3][3] * k.s0) * d;
    r.m[2][3] = (-a[2][0] * k.s4 + a[2][1] * k.s2 - a[2][3] * k.s0) * d;
    r.m[3][0] = (-a[1][0] * k.c3 + a[1][1] * k.c1 - a[1][2] * k.c0) * d;
    r.m[3][1] = (a[0][0] * k.c3 - a[0][1] * k.c1 + a[0][2] * k.c0) * d;
    r.m[3][2] = (-a[3][0] * k.s3 + a[3][1] * k.s1 - a[3][2] * k.s0) * d;
    r.m[3][3] = (a[2][0] * k.s3 - a[2][1] * k.s1 + a[2][2] * k.s0) * d;
    return r;
}

Matrix4 Matrix4::Transposed() const {
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m[j][i];
    return r;
}

// Leaves out the bottom row and any division by w, so it suits placements and camera matrices but
// not a perspective projection.
Vector3 Matrix4::TransformPoint(const Vector3& p) const {
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

// Skips the translation column: a direction has no position. Scale still changes its length.
Vector3 Matrix4::TransformDir(const Vector3& d) const {
    return {m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z,
            m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
            m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
}

// Reading from the right: scale, then rotation2, then rotation, then the move to position. The
// scale is the same on all axes, which WorldToLocalDir depends on.
Matrix4 WorldPlacement::World() const {
    return Matrix4::Translation(position.x, position.y, position.z) *
        Matrix4::Rotation(rotation.x, rotation.y, rotation.z) *
        Matrix4::Rotation(rotation2.x, rotation2.y, rotation2.z) *
        Matrix4::Scale(scale, scale, scale);
}

Vector3 WorldPlacement::WorldToLocalPoint(const Vector3& p) const {
    return World().Inverse().TransformPoint(p);
}

Vector3 WorldPlacement::WorldToLocalDir(const Vector3& d) const {
    // With one scale for all axes the transposed 3x3 part is the inverse rotation times that
    // scale, and normalising removes the factor. Different scales per axis would bend the
    // direction.
    return World().Transposed().TransformDir(d).Normalised();
}

// Angles 0, 0 look along +x with up at +y. A positive v tilts the view down, so v = 90 gives (0,
// -1, 0).
void DeriveViewVectors(float h, float v, Vector3& target, Vector3& up) {
    const Vector3 axis(0, 1, 0);
    Vector3 view = Vector3(1, 0, 0).Rotated(h, axis).Normalised();
    // Taken from the level view, before the tilt, so it stays defined when the view points
    // straight up or down.
    const Vector3 hAxis = Cross(axis, view).Normalised();
    view = view.Rotated(v, hAxis).Normalised();
    target = view;
    up = Cross(target, hAxis).Normalised();
}

StageCamera::StageCamera(const PerspectiveInfo& p, const Vector3& pos, const Vector3& target,
                         const Vector3& up)
    : m_info(p), m_pos(pos), m_target(target.Normalised()), m_up(up.Normalised()) {
    m_proj = Matrix4::Perspective(p);
    m_windowWidth = static_cast<int>(p.width);
    m_windowHeight = static_cast<int>(p.height);
    // Comes last because Init reads the normalised target and the window size.
    Init();
}

void StageCamera::Init() {
    // The target needs some horizontal part; a vertical one has no heading to take.
    const Vector3 h = Vector3(m_target.x, 0, m_target.z).Normalised();
    // Finds the angles DeriveViewVectors would need for this target. asin of |z| gives 0 to 90
    // degrees and the signs pick the quarter; as heading h looks along (cos h, 0, -sin h), a
    // target of +z has a = 90 and becomes 270.
    const float a = Deg(std::asin(std::fabs(h.z)));
    if (h.z >= 0)
        m_angleH = h.x >= 0 ? 360 - a : 180 + a;
    else
        m_angleH = h.x >= 0 ? a : 180 - a;
    // Negated because a positive pitch looks down.
    m_angleV = -Deg(std::asin(m_target.y));
    turnDown = turnUp = turnLeft = turnRight = false;
    m_mouseX = m_windowWidth / 2;
    m_mouseY = m_windowHeight / 2;
}

// Replaces the up vector given to the constructor by the derived one.
void StageCamera::Update() {
    DeriveViewVectors(m_angleH, m_angleV, m_target, m_up);
}

void StageCamera::SetAngles(float h, float v) {
    DeriveViewVectors(h, v, m_target, m_up);
}

void StageCamera::SetWindowSize(int w, int h) {
    m_info.width = static_cast<float>(w);
    m_info.height = static_cast<float>(h);
    m_windowWidth = w;
    m_windowHeight = h;
    // The projection holds the aspect ratio, so it is rebuilt with each new size; the width must
    // not be zero.
    m_proj = Matrix4::Perspective(m_info);
}

// The flags are not cleared here, so a flag that stays set turns the view by one degree per call.
void StageCamera::Turn() {
    constexpr float kStep = 1.0f;
    bool changed = false;
    if (turnDown && m_angleV > -90) m_angleV -= kStep, changed = true;
    if (turnUp && m_angleV < 90) m_angleV += kStep, changed = true;
    if (turnLeft) m_angleH -= kStep, changed = true;
    if (turnRight) m_angleH += kStep, changed = true;
    if (changed) Update();
}

void CameraRecordUpdate(K3D_CameraData& c) {
    Vector3 t, u;
    DeriveViewVectors(c.angleH, c.angleV, t, u);
    c.dirX = t.x, c.dirY = t.y, c.dirZ = t.z;
    c.upX = u.x, c.upY = u.y, c.upZ = u.z;
}

void CameraBlockSetAngles(CameraBlock& b, float h, float v) {
    b.current.angleH = h;
    b.current.angleV = v;
    CameraRecordUpdate(b.current);
    // The whole record is copied, position included, so a saved position that differed is
    // overwritten.
    b.saved = b.current;
    b.flag = 0;
}

// Uses the heading alone, so the pitch has no effect and the height stays. At heading 0, side 2
// and forward 3 move by (3, 0, -2).
void CameraBlockStrafe(CameraBlock& b, float side, float forward) {
    const Vector3 axis(0, 1, 0);
    const Vector3 d = Vector3(side, 0, 0).Rotated(b.current.angleH + 90, axis) +
        Vector3(forward, 0, 0).Rotated(b.current.angleH, axis);
    // Both records shift by the same amount, which keeps the distance between them.
    for (K3D_CameraData* c : {&b.current, &b.saved}) {
        c->posX += d.x;
        c->posY += d.y;
        c->posZ += d.z;
    }
}

// Moves current and leaves saved where it is. It reads the stored direction, so that must match
// the angles.
void CameraBlockMoveAlongView(CameraBlock& b, float distance, bool vertical) {
    const Vector3 d =
        Vector3(b.current.dirX, b.current.dirY, b.current.dirZ).Normalised() * distance;
    b.current.posX += d.x;
    // Without vertical the height share is dropped, not made up for: looking 60 degrees down, the
    // camera covers half of distance along the floor.
    if (vertical) b.current.posY += d.y;
    b.current.posZ += d.z;
}

void CameraBlockSetAll(CameraBlock& b, float x, float y, float z, float h, float v, int mode) {
    b.current.posX = x, b.current.posY = y, b.current.posZ = z;
    b.current.mode = mode;
    b.current.angleH = h;
    b.current.angleV = v;
    // Needs the new angles in place, and must run before the copy so that saved gets the matching
    // direction and up vectors.
    CameraRecordUpdate(b.current);
    b.saved = b.current;
    b.flag = 0;
}
