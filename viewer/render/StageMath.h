// Vectors, matrices, object placement and the camera of the stage viewer.
// Left-handed, y up; matrices are row-major (m[row][column]), points are
// column vectors multiplied from the right, so A * B applies B first. They go
// to OpenGL with the transpose flag set. Angles are degrees outside the
// trigonometric calls.
#pragma once

#include <cmath>
#include <cstdint>

struct K3D_CameraData;

struct Vector3 {
    float x = 0, y = 0, z = 0;

    Vector3() = default;
    constexpr Vector3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vector3 operator-() const { return {-x, -y, -z}; }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    Vector3 Normalised() const;  // a zero vector is not guarded
    Vector3 Rotated(float angleDeg, const Vector3& axis) const;
};

// Inline: the reach tests of the lighting pass call them for every tile.
inline Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

struct PerspectiveInfo {
    float fov = 0;  // horizontal, degrees
    float width = 0;
    float height = 0;
    float zNear = 0;
    float zFar = 0;
};

struct OrthoInfo {
    float r = 0, l = 0, b = 0, t = 0, n = 0, f = 0;
};

struct Matrix4 {
    float m[4][4] = {};

    static Matrix4 Identity();
    static Matrix4 Scale(float x, float y, float z);
    static Matrix4 Translation(float x, float y, float z);
    // Rz * Ry * Rx, degrees.
    static Matrix4 Rotation(float x, float y, float z);
    // Rows right, up, forward of a view looking along target.
    static Matrix4 Camera(const Vector3& target, const Vector3& up);
    static Matrix4 Camera(const Vector3& pos, const Vector3& target, const Vector3& up);
    static Matrix4 Perspective(const PerspectiveInfo& p);
    static Matrix4 Ortho(const OrthoInfo& o);

    Matrix4 operator*(const Matrix4& b) const;
    float Determinant() const;
    // Adjugate / determinant; a matrix whose determinant is exactly 0 comes
    // back unchanged.
    Matrix4 Inverse() const;
    Matrix4 Transposed() const;
    Vector3 TransformPoint(const Vector3& p) const;  // w = 1
    Vector3 TransformDir(const Vector3& d) const;  // w = 0
    const float* Data() const { return &m[0][0]; }
};

// Placement of one object: T(position) * R(first) * R(second) * S(scale).
struct WorldPlacement {
    float scale = 1.0f;
    Vector3 rotation;  // first rotation, degrees
    Vector3 rotation2;  // second rotation (light cones), degrees
    Vector3 position;

    void SetScale(float s) { scale = s; }
    void SetRotation(float x, float y, float z) {
        rotation = {x, y, z};
        rotation2 = {};
    }
    void SetRotations(float x1, float y1, float z1, float x2, float y2, float z2) {
        rotation = {x1, y1, z1};
        rotation2 = {x2, y2, z2};
    }
    void SetPosition(float x, float y, float z) { position = {x, y, z}; }
    Matrix4 World() const;
    // Carries a world point into the object's space: the inverse of the
    // whole placement (both rotations and the scale), so lights reach the
    // object where its vertices are.
    Vector3 WorldToLocalPoint(const Vector3& p) const;
    // The rotation part of the placement undone, normalised.
    Vector3 WorldToLocalDir(const Vector3& d) const;
};

// View direction and up vector from a horizontal angle h (0 looks along +x)
// and a vertical angle v (positive looks down).
void DeriveViewVectors(float h, float v, Vector3& target, Vector3& up);

class StageCamera {
public:
    StageCamera(const PerspectiveInfo& p, const Vector3& pos, const Vector3& target,
                const Vector3& up);

    void Update();  // target and up from the stored angles
    void SetAngles(float h, float v);  // derives target and up, keeps the stored angles
    void SetPosition(float x, float y, float z) { m_pos = {x, y, z}; }
    void SetWindowSize(int w, int h);
    void Turn();  // one frame of the turn flags
    Matrix4 View() const { return Matrix4::Camera(m_pos, m_target, m_up); }
    const Matrix4& Projection() const { return m_proj; }
    const PerspectiveInfo& Info() const { return m_info; }
    const Vector3& Pos() const { return m_pos; }
    const Vector3& Target() const { return m_target; }
    const Vector3& Up() const { return m_up; }
    float AngleH() const { return m_angleH; }
    float AngleV() const { return m_angleV; }
    int WindowWidth() const { return m_windowWidth; }
    int WindowHeight() const { return m_windowHeight; }

    bool turnDown = false, turnUp = false, turnLeft = false, turnRight = false;

private:
    void Init();

    PerspectiveInfo m_info;
    Vector3 m_pos, m_target, m_up;
    int m_windowWidth = 0, m_windowHeight = 0;
    float m_angleH = 0, m_angleV = 0;
    int m_mouseX = 0, m_mouseY = 0;
    Matrix4 m_proj;
};

// The main window's camera block: the current view, the stored view to
// return to, and a flag.
struct CameraBlock;
void CameraRecordUpdate(K3D_CameraData& c);
void CameraBlockSetAngles(CameraBlock& b, float h, float v);
void CameraBlockStrafe(CameraBlock& b, float side, float forward);
void CameraBlockMoveAlongView(CameraBlock& b, float distance, bool vertical);
void CameraBlockSetAll(CameraBlock& b, float x, float y, float z, float h, float v, int mode);
