// hx::gl: OpenGL contexts on EGL. One process-wide EGLDisplay holds every
// context so that all of them can share objects with the hidden master
// context: the X11 platform when an X server answers (window surfaces for
// output windows, pbuffers or no surface for hidden contexts), otherwise
// Mesa's surfaceless platform (hidden contexts only).
// Contexts ask for a 4.5 compatibility profile (the effects use GLSL 1.30
// with the fixed-function built-ins) and fall back to the driver's default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hx::gl {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Monitor {
    Rect rect;
    bool primary = false;
    std::string name;
};

// The pixel format the effects ask for: RGBA 8-8-8-8, 24 depth bits, 8
// stencil bits, double-buffered windows.
struct PixelFormat {
    int redBits = 8, greenBits = 8, blueBits = 8, alphaBits = 8;
    int depthBits = 24;
    int stencilBits = 8;
};

enum class Platform { Unavailable, X11, Surfaceless };

// Opens the process-wide display once (thread-safe). Platform::Unavailable when EGL
// cannot be initialised at all.
Platform displayPlatform();
// Text of the last display/context failure (for logs).
std::string lastError();

// Whether every GL this process could open draws on the CPU, answered without
// loading a driver (loading one maps the software rasteriser's compiler, tens
// of MB): Mesa told to render in software, or no GPU device node under devRoot
// (DRM render or card nodes, the NVIDIA control node).
bool softwareOnly(const std::string& devRoot = "/dev");
// Whether the EGL client offers a platform displayPlatform() could open (the
// X11 one with a DISPLAY set, or Mesa's surfaceless one), read from the
// client's extensions: no display is initialised and no driver loaded.
bool displayOffered();

// Monitor rectangles from XRandR; empty without an X server.
std::vector<Monitor> monitors();

struct WindowSpec {
    int x = 0, y = 0;
    int width = 32, height = 32;
    bool topmost = false;
    // A free window the window manager places and stacks (at x, y when it
    // allows), instead of a borderless popup that bypasses it.
    bool managed = false;
    uintptr_t parent = 0;  // X11 window to become a child of; 0 = free window
    // X11 window of the program that a managed free window belongs to and
    // stays above (0: none); Esc still sends it behind.
    uintptr_t owner = 0;
    std::string title;
};

class Context {
public:
    // Hidden context (no surface when the driver allows it, else a 32x32
    // pbuffer), sharing objects with `share` when given. Null on failure
    // (see lastError()).
    static std::unique_ptr<Context> createHidden(const Context* share, const PixelFormat& fmt = {});
    // Output window (X11 only) with an EGL window surface, created on the
    // calling thread; the window is created unmapped.
    static std::unique_ptr<Context> createWindow(const WindowSpec& spec, const Context* share,
                                                 const PixelFormat& fmt = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool makeCurrent();
    // Makes no context current on the calling thread.
    static bool releaseCurrent();
    bool isCurrent() const;
    // The share group of the context current on the calling thread (null
    // when none of these contexts is): an identity to compare, the first
    // context of a chain of sharing contexts. It follows the current
    // context, so whoever makes one current has nothing else to set.
    static const void* currentShareGroup();
    bool swapBuffers();
    bool setSwapInterval(int interval);

    bool hasWindow() const { return window_ != 0; }
    uintptr_t window() const { return window_; }
    void show();
    void hide();
    void moveResize(int x, int y, int width, int height);
    // Handles at most one pending event of the display; false when none.
    static bool pumpOneEvent();

    void* nativeContext() const { return context_; }

private:
    Context() = default;
    bool createSurface(const WindowSpec* spec);

    void* context_ = nullptr;  // EGLContext
    const void* shareGroup_ = nullptr;
    void* surface_ = nullptr;  // EGLSurface (EGL_NO_SURFACE when surfaceless)
    void* config_ = nullptr;  // EGLConfig
    uintptr_t window_ = 0;  // X11 Window
    unsigned long colormap_ = 0;
};

// Loads the GL entry points through GLEW for the current context. Debian's
// GLEW is GLX-only: under EGL it answers GLEW_ERROR_NO_GLX_DISPLAY after it
// has loaded every entry point, which counts as success here. Returns 0 or
// the GLEW error code.
int initGlew();

// True when the current context offers the named GL extension.
bool hasExtension(const char* name);

}  // namespace hx::gl
