// The video device of the preview and trim outputs: no media graph; every
// composed frame the host hands over is drawn into an output window of a
// converter instance, inside the host's window when one is given.
#pragma once

#include "image-converter/PixmillTypes.h"
#include "plugins/framework/MixDevice.h"

class CPixmill;

class MixDeviceVideoPreview : public MixDevice {
public:
    enum class Variant {
        Preview,  // safe areas shown; a size given by SetWindowSize is kept for the next build
        Trim,  // no safe areas; the window takes the host window's size (800 x 600 without one)
    };
    MixDeviceVideoPreview(const char* name, Variant variant);
    ~MixDeviceVideoPreview() override;

    int GetVideoOutputCount() override { return 1; }
    // hostContext: the host's QWidget* to show the window in, or null. 0.
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    HRESULT GetPositions(int64_t* current, int64_t* duration) override;
    int GetFrameDuration(int64_t* out) override;
    int SetFrameDuration(int64_t duration) override;
    int SetWindowSize(int width, int height) override;
    // -1 without a converter or a frame; else 0.
    int ProcessFrame(MixFrame* frame, unsigned value, int waitMs) override;

    CPixmill* Converter() const { return m_converterInstance; }
    const ConvInstanceParams& ConverterSetup() const { return m_setup; }

private:
    const Variant m_variant;
    CPixmill* m_converterInstance = nullptr;
    ConvInstanceParams m_setup{};
    int m_windowWidth = 0;
    int m_windowHeight = 0;
};

// The module handle the converter set-up records carry: this library's.
void* PluginModuleHandle();
// Native X11 window (0 on another platform) and client size of a host window
// (a QWidget*); false for null.
bool HostWindowGeometry(void* window, uintptr_t* nativeId, int* width, int* height);
