#include "platform/gl/GlContext.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/core/Log.h"

namespace hx::gl {
namespace {

struct DisplayState {
    Platform platform = Platform::Unavailable;
    EGLDisplay egl = EGL_NO_DISPLAY;
    ::Display* x11 = nullptr;
    bool surfacelessContext = false;  // EGL_KHR_surfaceless_context
    bool hasCreateContext = false;  // EGL_KHR_create_context (profiles)
};

std::once_flag g_displayOnce;
DisplayState g_display;
std::mutex g_errorMutex;
std::string g_lastError;
std::mutex g_glewMutex;

// The context this thread made current last through makeCurrent, and its
// share group. Only compared with EGL's answer, never dereferenced: the
// context may be gone, or another library may have made its own current.
struct CurrentOnThread {
    void* context = nullptr;  // EGLContext
    const void* group = nullptr;
};
thread_local CurrentOnThread t_current;

void setError(std::string text) {
    platformLog(kLogWarning, "gl: " + text);
    std::lock_guard lock(g_errorMutex);
    g_lastError = std::move(text);
}

std::string eglErrorText(const char* what) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04X)", what, eglGetError());
    return buf;
}

bool extensionListed(const char* list, const char* name) {
    if (!list || !name) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[n] == ' ' || p[n] == '\0';
        if (startOk && endOk) return true;
    }
    return false;
}

bool initEglDisplay(EGLDisplay dpy) {
    EGLint major = 0, minor = 0;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) return false;
    const char* ext = eglQueryString(dpy, EGL_EXTENSIONS);
    g_display.surfacelessContext = extensionListed(ext, "EGL_KHR_surfaceless_context");
    g_display.hasCreateContext =
        extensionListed(ext, "EGL_KHR_create_context") || major > 1 || (major == 1 && minor >= 5);
    g_display.egl = dpy;
    return true;
}

// The X connection alone: listing monitors needs no EGL, and loading the
// GL driver is the dearest step of the start.
std::once_flag g_x11Once;

// Xlib's error handler is the process's, and its default ends the process.
// This connection touches a window that is not its own (the owner of an
// output window, which can go at any moment): an error there must never end
// the show, so errors of this connection are only counted; those of any
// other connection go where they went before.
XErrorHandler g_previousErrorHandler = nullptr;
std::atomic<unsigned> g_x11Errors{0};

int onX11Error(::Display* display, XErrorEvent* error) {
    if (display == g_display.x11) {
        g_x11Errors.fetch_add(1);
        return 0;
    }
    return g_previousErrorHandler ? g_previousErrorHandler(display, error) : 0;
}

void openX11() {
    // Xlib is used from several engine threads: threads support must be on
    // before any other Xlib call of the process.
    const char* displayName = std::getenv("DISPLAY");
    if (displayName && *displayName) {
        XInitThreads();
        g_display.x11 = XOpenDisplay(nullptr);
        if (g_display.x11) g_previousErrorHandler = XSetErrorHandler(onX11Error);
    }
}

// Free output windows kept above an owner window of the program. The
// operator's Esc sends one behind (and drops its owner hint, since window
// managers keep an owned window above its owner whatever it asks); it stays
// there, whatever happens to the owner, until the operator clicks in it:
// an output sent away must not come back over the operator's work by itself.
struct OwnedOutput {
    Window window = 0;
    Window owner = 0;
    bool sentBack = false;
};
std::mutex g_ownedMutex;
std::vector<OwnedOutput> g_owned;

// Puts window just above its owner: above the owner, never above the
// program's other windows (its dialogs and tool windows stay over it).
void restackAboveOwner(::Display* d, const OwnedOutput& o) {
    XWindowChanges change{};
    change.sibling = o.owner;
    change.stack_mode = Above;
    XConfigureWindow(d, o.window, CWSibling | CWStackMode, &change);
    XFlush(d);
}

// Answers an event of an owned output or of its owner; false when the event
// is of neither.
bool answerOwnedEvent(::Display* d, const XEvent& ev) {
    std::lock_guard lock(g_ownedMutex);
    bool answered = false;
    for (OwnedOutput& o : g_owned) {
        if (ev.type == ButtonPress && ev.xbutton.window == o.window) {
            // The operator wants it back: owned again, and over the owner
            // (the window manager raised it for the press). The keyboard
            // follows the click, so that Esc reaches it where no manager
            // gives clicked windows the focus.
            if (o.sentBack) XSetTransientForHint(d, o.window, o.owner);
            o.sentBack = false;
            XSetInputFocus(d, o.window, RevertToParent, ev.xbutton.time);
            XFlush(d);
            return true;
        }
        const bool configured = ev.type == ConfigureNotify && ev.xconfigure.window == o.owner;
        const bool focused = ev.type == FocusIn && ev.xfocus.window == o.owner;
        if (!configured && !focused) continue;
        answered = true;
        // The owner restacked (the window manager raised it: a move or a
        // resize says the same, and then the restacking changes nothing), or
        // activated (a manager that frames windows restacks the frame, which
        // the owner never hears of); never the end of a grab (a menu
        // closing) nor the pointer's passing.
        const bool activated = focused && ev.xfocus.mode == NotifyNormal &&
            ev.xfocus.detail != NotifyPointer && ev.xfocus.detail != NotifyInferior;
        if (!o.sentBack && (configured || activated)) restackAboveOwner(d, o);
    }
    return answered;
}

// Esc in an owned output: sent back and no longer owned.
void sendBack(::Display* d, Window w) {
    std::lock_guard lock(g_ownedMutex);
    for (OwnedOutput& o : g_owned)
        if (o.window == w) {
            o.sentBack = true;
            XDeleteProperty(d, w, XA_WM_TRANSIENT_FOR);
        }
}

::Display* x11Display() {
    std::call_once(g_x11Once, openX11);
    return g_display.x11;
}

void openDisplay() {
    if (::Display* x = x11Display()) {
        EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr);
        if (initEglDisplay(dpy)) {
            g_display.platform = Platform::X11;
            return;
        }
        // The connection stays open for the monitor list; windows are not
        // made without an X11 EGL display.
        setError(eglErrorText("eglInitialize on X11"));
    }
    EGLDisplay dpy =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (initEglDisplay(dpy)) {
        g_display.platform = Platform::Surfaceless;
        return;
    }
    setError(eglErrorText("eglInitialize (surfaceless)"));
}

DisplayState& display() {
    std::call_once(g_displayOnce, openDisplay);
    return g_display;
}

EGLConfig chooseConfig(const PixelFormat& fmt, bool window) {
    DisplayState& d = display();
    const EGLint surfaceBits = window ? (EGL_WINDOW_BIT | EGL_PBUFFER_BIT) : EGL_PBUFFER_BIT;
    const EGLint attrs[] = {
        EGL_SURFACE_TYPE, surfaceBits,    EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE,
        fmt.redBits,      EGL_GREEN_SIZE, fmt.greenBits,       EGL_BLUE_SIZE,  fmt.blueBits,
        EGL_ALPHA_SIZE,   fmt.alphaBits,  EGL_DEPTH_SIZE,      fmt.depthBits,  EGL_STENCIL_SIZE,
        fmt.stencilBits,  EGL_NONE,
    };
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(d.egl, attrs, &config, 1, &count) || count < 1) return nullptr;
    return config;
}

EGLContext createEglContext(EGLConfig config, const Context* share) {
    DisplayState& d = display();
    // The bound API is per thread: every engine thread sets it for itself.
    eglBindAPI(EGL_OPENGL_API);
    EGLContext shareCtx = share ? static_cast<EGLContext>(share->nativeContext()) : EGL_NO_CONTEXT;
    if (d.hasCreateContext) {
        const EGLint attrs[] = {
            EGL_CONTEXT_MAJOR_VERSION,
            4,
            EGL_CONTEXT_MINOR_VERSION,
            5,
            EGL_CONTEXT_OPENGL_PROFILE_MASK,
            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
            EGL_NONE,
        };
        EGLContext ctx = eglCreateContext(d.egl, config, shareCtx, attrs);
        if (ctx != EGL_NO_CONTEXT) return ctx;
    }
    return eglCreateContext(d.egl, config, shareCtx, nullptr);
}

}  // namespace

Platform displayPlatform() {
    return display().platform;
}

std::string lastError() {
    std::lock_guard lock(g_errorMutex);
    return g_lastError;
}

bool softwareOnly(const std::string& devRoot) {
    const char* always = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (always && *always && std::strcmp(always, "0") != 0 && std::strcmp(always, "false") != 0)
        return true;
    if (const char* gallium = std::getenv("GALLIUM_DRIVER")) {
        for (const char* soft : {"llvmpipe", "softpipe"})
            if (std::strcmp(gallium, soft) == 0) return true;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(fs::path(devRoot) / "nvidiactl", ec)) return false;
    for (fs::directory_iterator it(fs::path(devRoot) / "dri", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return false;
    }
    return true;
}

bool displayOffered() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client) return false;
    const char* displayName = std::getenv("DISPLAY");
    if (displayName && *displayName &&
        (extensionListed(client, "EGL_KHR_platform_x11") ||
         extensionListed(client, "EGL_EXT_platform_x11")))
        return true;
    return extensionListed(client, "EGL_MESA_platform_surfaceless");
}

std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    ::Display* x = x11Display();
    if (!x) return out;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
    if (info) {
        for (int i = 0; i < count; ++i) {
            Monitor m;
            m.rect = {info[i].x, info[i].y, info[i].width, info[i].height};
            m.primary = info[i].primary != 0;
            if (char* name = XGetAtomName(x, info[i].name)) {
                m.name = name;
                XFree(name);
            }
            out.push_back(std::move(m));
        }
        XRRFreeMonitors(info);
    }
    if (out.empty()) {
        // No RandR monitors (plain Xvfb may list none): the whole screen.
        Screen* s = DefaultScreenOfDisplay(x);
        out.push_back({{0, 0, WidthOfScreen(s), HeightOfScreen(s)}, true, "default"});
    }
    return out;
}

std::unique_ptr<Context> Context::createHidden(const Context* share, const PixelFormat& fmt) {
    DisplayState& d = display();
    if (d.platform == Platform::Unavailable) {
        setError("no EGL display");
        return nullptr;
    }
    std::unique_ptr<Context> c(new Context());
    // Shared contexts must use compatible configs: on X11 every context takes
    // a window-capable config so output windows can share with the master.
    c->config_ = chooseConfig(fmt, d.platform == Platform::X11);
    if (!c->config_) {
        setError(eglErrorText("eglChooseConfig"));
        return nullptr;
    }
    c->context_ = createEglContext(c->config_, share);
    if (c->context_ == EGL_NO_CONTEXT) {
        c->context_ = nullptr;
        setError(eglErrorText("eglCreateContext"));
        return nullptr;
    }
    c->shareGroup_ = share ? share->shareGroup_ : c.get();
    if (!c->createSurface(nullptr)) return nullptr;
    return c;
}

std::unique_ptr<Context> Context::createWindow(const WindowSpec& spec, const Context* share,
                                               const PixelFormat& fmt) {
    DisplayState& d = display();
    if (d.platform != Platform::X11) {
        setError("output windows need an X server");
        return nullptr;
    }
    std::unique_ptr<Context> c(new Context());
    c->config_ = chooseConfig(fmt, true);
    if (!c->config_) {
        setError(eglErrorText("eglChooseConfig (window)"));
        return nullptr;
    }
    c->context_ = createEglContext(c->config_, share);
    if (c->context_ == EGL_NO_CONTEXT) {
        c->context_ = nullptr;
        setError(eglErrorText("eglCreateContext (window)"));
        return nullptr;
    }
    c->shareGroup_ = share ? share->shareGroup_ : c.get();
    if (!c->createSurface(&spec)) return nullptr;
    return c;
}

bool Context::createSurface(const WindowSpec* spec) {
    DisplayState& d = display();
    if (!spec) {
        if (d.surfacelessContext) {
            surface_ = EGL_NO_SURFACE;
            return true;
        }
        const EGLint attrs[] = {EGL_WIDTH, 32, EGL_HEIGHT, 32, EGL_NONE};
        surface_ = eglCreatePbufferSurface(d.egl, config_, attrs);
        if (surface_ == EGL_NO_SURFACE) {
            setError(eglErrorText("eglCreatePbufferSurface"));
            return false;
        }
        return true;
    }

    EGLint visualId = 0;
    eglGetConfigAttrib(d.egl, config_, EGL_NATIVE_VISUAL_ID, &visualId);
    XVisualInfo tmpl{};
    tmpl.visualid = static_cast<VisualID>(visualId);
    int nVisuals = 0;
    XVisualInfo* vi = XGetVisualInfo(d.x11, VisualIDMask, &tmpl, &nVisuals);
    const int screen = DefaultScreen(d.x11);
    Visual* visual = vi ? vi->visual : DefaultVisual(d.x11, screen);
    const int depth = vi ? vi->depth : DefaultDepth(d.x11, screen);
    const Window parent =
        spec->parent ? static_cast<Window>(spec->parent) : RootWindow(d.x11, screen);

    XSetWindowAttributes swa{};
    colormap_ = XCreateColormap(d.x11, parent, visual, AllocNone);
    swa.colormap = colormap_;
    swa.background_pixel = BlackPixel(d.x11, screen);
    swa.border_pixel = 0;
    swa.event_mask = StructureNotifyMask | ExposureMask;
    // A free window hears Esc, which sends it behind the program's windows:
    // an output over the whole screen must never keep the operator out.
    // A click in it brings back one that Esc sent behind its owner.
    if (!spec->parent) swa.event_mask |= KeyPressMask | ButtonPressMask;
    // A free output window is a borderless popup placed exactly where asked
    // (bypassing the window manager), unless it is to be managed.
    swa.override_redirect = spec->parent || spec->managed ? False : True;
    const unsigned long mask =
        CWColormap | CWBackPixel | CWBorderPixel | CWEventMask | CWOverrideRedirect;
    const Window w = XCreateWindow(d.x11, parent, spec->x, spec->y,
                                   static_cast<unsigned>(spec->width > 0 ? spec->width : 1),
                                   static_cast<unsigned>(spec->height > 0 ? spec->height : 1), 0,
                                   depth, InputOutput, visual, mask, &swa);
    if (vi) XFree(vi);
    if (!w) {
        setError("XCreateWindow failed");
        return false;
    }
    window_ = w;
    if (!spec->title.empty()) XStoreName(d.x11, w, spec->title.c_str());
    if (spec->managed && !spec->parent) {
        XSizeHints hints{};
        hints.flags = USPosition | USSize | PPosition | PSize;
        hints.x = spec->x;
        hints.y = spec->y;
        hints.width = spec->width;
        hints.height = spec->height;
        XSetWMNormalHints(d.x11, w, &hints);
    }
    if (spec->managed && !spec->parent && spec->owner) {
        // A window of the owner's: window managers that honour the hint keep
        // it above the owner; for those that do not (or none), the owner's
        // restacking and activation, heard here, put it back above the owner.
        const Window owner = static_cast<Window>(spec->owner);
        XSetTransientForHint(d.x11, w, owner);
        XSelectInput(d.x11, owner, StructureNotifyMask | FocusChangeMask);
        std::lock_guard lock(g_ownedMutex);
        OwnedOutput o;
        o.window = w;
        o.owner = owner;
        g_owned.push_back(o);
    }
    if (spec->topmost && !spec->parent) {
        const Atom state = XInternAtom(d.x11, "_NET_WM_STATE", False);
        const Atom above = XInternAtom(d.x11, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(d.x11, w, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&above), 1);
    }
    Window native = w;
    surface_ = eglCreatePlatformWindowSurface(d.egl, config_, &native, nullptr);
    if (surface_ == EGL_NO_SURFACE) {
        setError(eglErrorText("eglCreatePlatformWindowSurface"));
        return false;
    }
    XFlush(d.x11);
    return true;
}

Context::~Context() {
    DisplayState& d = display();
    if (d.egl != EGL_NO_DISPLAY) {
        if (context_ && eglGetCurrentContext() == context_)
            eglMakeCurrent(d.egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (surface_ != EGL_NO_SURFACE && surface_) eglDestroySurface(d.egl, surface_);
        if (context_) eglDestroyContext(d.egl, context_);
    }
    if (window_ && d.x11) {
        {
            std::lock_guard lock(g_ownedMutex);
            for (auto it = g_owned.begin(); it != g_owned.end(); ++it) {
                if (it->window != static_cast<Window>(window_)) continue;
                const Window owner = it->owner;
                g_owned.erase(it);
                // The owner's events are no longer wanted, unless another
                // output still follows it (an error if it is gone is counted).
                bool followed = false;
                for (const OwnedOutput& o : g_owned) followed = followed || o.owner == owner;
                if (!followed) XSelectInput(d.x11, owner, NoEventMask);
                break;
            }
        }
        XDestroyWindow(d.x11, static_cast<Window>(window_));
        if (colormap_) XFreeColormap(d.x11, colormap_);
        XFlush(d.x11);
    }
}

bool Context::makeCurrent() {
    DisplayState& d = display();
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(d.egl, surface_, surface_, context_)) {
        setError(eglErrorText("eglMakeCurrent"));
        return false;
    }
    t_current = {context_, shareGroup_};
    return true;
}

bool Context::releaseCurrent() {
    DisplayState& d = display();
    if (d.egl == EGL_NO_DISPLAY) return true;
    eglBindAPI(EGL_OPENGL_API);
    return eglMakeCurrent(d.egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

const void* Context::currentShareGroup() {
    void* current = eglGetCurrentContext();
    if (current == EGL_NO_CONTEXT || current != t_current.context) return nullptr;
    return t_current.group;
}

bool Context::isCurrent() const {
    return context_ && eglGetCurrentContext() == context_;
}

bool Context::swapBuffers() {
    if (!surface_ || surface_ == EGL_NO_SURFACE) return false;
    DisplayState& d = display();
    if (eglSwapBuffers(d.egl, surface_) != EGL_TRUE) return false;
    // The swap only queues the picture for the X server (a software driver
    // sends it as an image request). A server slower than the frames would
    // fall behind by as many pictures as its connection buffers, and the
    // window would show the operator a picture several frames older than
    // the position the program names: a swap ends once the server has it.
    if (window_ && d.x11) XSync(d.x11, False);
    return true;
}

bool Context::setSwapInterval(int interval) {
    if (!surface_ || surface_ == EGL_NO_SURFACE) return false;
    return eglSwapInterval(display().egl, interval) == EGL_TRUE;
}

void Context::show() {
    DisplayState& d = display();
    if (!window_) return;
    XMapRaised(d.x11, static_cast<Window>(window_));
    XFlush(d.x11);
}

void Context::hide() {
    DisplayState& d = display();
    if (!window_) return;
    XUnmapWindow(d.x11, static_cast<Window>(window_));
    XFlush(d.x11);
}

void Context::moveResize(int x, int y, int width, int height) {
    DisplayState& d = display();
    if (!window_) return;
    XMoveResizeWindow(d.x11, static_cast<Window>(window_), x, y,
                      static_cast<unsigned>(width > 0 ? width : 1),
                      static_cast<unsigned>(height > 0 ? height : 1));
    XFlush(d.x11);
}

bool Context::pumpOneEvent() {
    DisplayState& d = display();
    if (!d.x11 || XPending(d.x11) <= 0) return false;
    XEvent ev;
    // The picture is redrawn every frame: only keys, presses and the owners'
    // stacking are answered.
    XNextEvent(d.x11, &ev);
    if (answerOwnedEvent(d.x11, ev)) return true;
    if (ev.type == KeyPress && XLookupKeysym(&ev.xkey, 0) == XK_Escape) {
        sendBack(d.x11, ev.xkey.window);
        XLowerWindow(d.x11, ev.xkey.window);
        XFlush(d.x11);
    }
    return true;
}

int initGlew() {
    std::lock_guard lock(g_glewMutex);  // GLEW keeps its entry points in globals
    glewExperimental = GL_TRUE;
    const GLenum rc = glewInit();
    glGetError();  // glewInit may leave GL_INVALID_ENUM behind on some drivers
    if (rc == GLEW_OK) return 0;
    if (rc == GLEW_ERROR_NO_GLX_DISPLAY && eglGetCurrentContext() != EGL_NO_CONTEXT &&
        glGetString(GL_VERSION))
        return 0;
    setError(std::string("glewInit failed: ") +
             reinterpret_cast<const char*>(glewGetErrorString(rc)));
    return static_cast<int>(rc);
}

bool hasExtension(const char* name) {
    if (!name || eglGetCurrentContext() == EGL_NO_CONTEXT) return false;
    if (glewIsSupported(name)) return true;
    // GLEW's own table can miss extensions it was built without: ask the driver.
    GLint n = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    if (glGetStringi) {
        for (GLint i = 0; i < n; ++i) {
            const char* e =
                reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            if (e && std::strcmp(e, name) == 0) return true;
        }
    }
    glGetError();
    return false;
}

}  // namespace hx::gl
