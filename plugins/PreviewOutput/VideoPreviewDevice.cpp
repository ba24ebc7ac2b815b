#include "plugins/PreviewOutput/VideoPreviewDevice.h"

#include <dlfcn.h>

#include <QGuiApplication>
#include <QWidget>

#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "image-converter/Pixmill.h"
#include "plugins/PreviewOutput/PreviewWindow.h"

void* PluginModuleHandle() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PluginModuleHandle), &info) == 0) return nullptr;
    return info.dli_fbase;
}

bool HostWindowGeometry(void* window, uintptr_t* nativeId, int* width, int* height) {
    auto* widget = static_cast<QWidget*>(window);
    if (!widget) return false;
    // Only an X11 window can carry the output window; elsewhere it stays a free window.
    if (nativeId)
        *nativeId =
            QGuiApplication::platformName() == "xcb" ? static_cast<uintptr_t>(widget->winId()) : 0;
    if (width) *width = widget->width();
    if (height) *height = widget->height();
    return true;
}

MixDeviceVideoPreview::MixDeviceVideoPreview(const char* name, Variant variant)
    : m_variant(variant) {
    m_direction = kDeviceDirectionOutput;
    m_mediaKind = kDeviceMediaVideo;
    m_role = variant == Variant::Trim ? kDeviceRoleTrim : kDeviceRolePreview;
    SetName(name);
    m_setup.iAspectX = 16;
    m_setup.iAspectY = 9;
}

MixDeviceVideoPreview::~MixDeviceVideoPreview() {
    MixDeviceVideoPreview::ReleaseGraph();
}

int MixDeviceVideoPreview::BuildGraph(void*, void* hostContext) {
    const CDeviceModeData& mode = m_mode.data;
    if (mode.frameDurationB > 0.0) DefaultFrameRate = 10000000.0 / mode.frameDurationB;

    uintptr_t parent = 0;
    int width = 0, height = 0;
    const bool hasWindow = HostWindowGeometry(hostContext, &parent, &width, &height);
    if (m_variant == Variant::Trim) {
        if (!hasWindow) width = 800, height = 600;
    } else if (!hasWindow || m_windowWidth != 0) {
        width = m_windowWidth;
        height = m_windowHeight;
    }

    m_setup = ConvInstanceParams{};
    m_setup.iMode = -2;
    m_setup.iHostValue = 4;
    m_setup.hInstance = PluginModuleHandle();
    m_setup.iWidth = width;
    m_setup.iHeight = height;
    m_setup.iFieldMode = mode.fieldOrder;
    // The main preview is made with the program's start and shows nothing
    // until a show plays or parks: its window's engine is set up on the
    // first picture, so an idle program keeps no GL. The trim window is
    // opened to be looked at: its engine starts with it, as before.
    m_setup.dwFlags =
        24 | (m_variant == Variant::Preview ? pixmill::kConvFlagWindowOnFirstPicture : 0);
    m_setup.iBackground = 0;
    m_setup.hParent = reinterpret_cast<void*>(parent);
    m_setup.iShowWindow = 1;
    m_setup.iTopmost = 0;
    m_setup.iAspectX = mode.aspectX;
    m_setup.iAspectY = mode.aspectY;
    m_converterInstance = GetConvInstance(&m_setup);
    return 0;
}

int MixDeviceVideoPreview::ReleaseGraph() {
    if (m_converterInstance) ReleaseConvInstance(m_converterInstance);
    m_converterInstance = nullptr;
    return 0;
}

HRESULT MixDeviceVideoPreview::GetPositions(int64_t*, int64_t*) {
    return E_FAIL;
}

int MixDeviceVideoPreview::GetFrameDuration(int64_t* out) {
    return out ? E_NOINTERFACE : E_INVALIDARG;
}

int MixDeviceVideoPreview::SetFrameDuration(int64_t) {
    return E_NOINTERFACE;
}

int MixDeviceVideoPreview::SetWindowSize(int width, int height) {
    if (m_variant == Variant::Preview) {
        m_windowWidth = width;
        m_windowHeight = height;
    }
    if (m_converterInstance) m_converterInstance->Win_ChangeWindowSize(width, height);
    return 0;
}

int MixDeviceVideoPreview::ProcessFrame(MixFrame* frame, unsigned, int) {
    if (!m_converterInstance || !frame) return -1;
    const PreviewWindowMode mode =
        PreviewModeFromHost(static_cast<const MainConfig*>(m_hostSettings), m_mode.data);
    const bool safeAreas = m_variant == Variant::Preview;
    // The window's engine is set up beside the graph (after the pool's
    // master, slow on a loaded machine), so the first pictures may come
    // before it can draw; the converter keeps the newest of them and draws it
    // once the engine is ready, so a preview parked at start (handed one
    // picture only) shows it without this streaming thread waiting.
    ShowQueuedFrame(m_converterInstance, frame, mode, m_mode.data, 0, safeAreas);
    return 0;
}
