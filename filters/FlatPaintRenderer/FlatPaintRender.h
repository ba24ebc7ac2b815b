#pragma once
// The video renderer filter: RGB32 frames drawn into an X11 window, the
// host's (IVideoRenderer::SetVideoWindow) or one of its own that a window
// thread opens at the first format and closes when the filter goes.

#include <atomic>
#include <memory>
#include <mutex>

#include "filters/FlatPaintRenderer/FlatPaintRenderer.h"
#include "filters/FlatPaintRenderer/FlatPainter.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"
#include "platform/dshow/BaseClasses.h"

class CFlatPaintRender final : public CBaseRenderer, public IVideoRenderer {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CFlatPaintRender(IUnknown* outer, HRESULT* phr);
    ~CFlatPaintRender() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetVideoWindow(uintptr_t window) override;
    void SetStretchMode(int stretch) override;
    void SetAspectRatio(int x, int y) override;
    void SetBackgroundColor(int rgb) override;
    int GetStretchMode() override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT OnStartStreaming() override;
    HRESULT DoRenderSample(IMediaSample* sample) override;

    // The window drawn into (0 until given or made), and the painter (tests).
    uintptr_t Window() const { return m_window; }
    hx::paint::CFlatPainter& Painter() { return m_painter; }
    // True when the filter's own window thread is running.
    bool OwnWindowRunning() const { return m_windowThread.running(); }

private:
    HRESULT OpenOwnWindow(int width, int height);

    std::mutex m_formatLock;  // the window choice and the format
    std::atomic<uintptr_t> m_window{0};
    bool m_hostWindow = false;
    hx::paint::CFlatPainter m_painter;
    hx::Event m_windowReady{false, false};
    hx::Thread m_windowThread;
    CMediaType m_type;
    BITMAPINFOHEADER m_header{};
};
