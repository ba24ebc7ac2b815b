// Small device plug-ins for the manager's tests, one library per variant
// (FAKE_VARIANT): their devices count what the host asks of them in fields
// the host can read (m_reservedA builds, m_reservedB runs, m_reservedC
// releases, m_reservedD stops). Variant 6's export device cannot build its
// graph.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/dshow/MediaTypes.h"
#include "platform/dshow/Uuids.h"
#include "plugins/framework/PluginExports.h"

#if FAKE_VARIANT != 4
namespace {

// Direction 1 is an input and 2 an output; media 1 is audio, 2 video and 3 both. The role decides
// which list or slot of the manager a device ends up in.
class FakeDevice : public MixDevice {
public:
    // The extension pointer is kept without a copy, so it must outlive the device; the callers
    // pass string literals. Each device gets the standard mode table, which lets a live input be
    // found by mode when its name is missing.
    FakeDevice(int direction, int media, int role, const char* extension = "",
               bool buildFails = false)
        : m_extension(extension), m_buildFails(buildFails) {
        m_direction = direction;
        m_mediaKind = media;
        m_role = role;
        StandardVideoModeTable(&m_videoModes, 0);
    }
    int BuildGraph(void* hostValue, void*) override {
        // A refused build returns before the counter and the graph state change, so the host sees
        // a device that was never built.
        if (m_buildFails) return -1;
        m_hostValue = hostValue;
        m_graphBuilt = kGraphBuilt;
        ++m_reservedA;
        return 0;
    }
    int ReleaseGraph() override {
        // Only the release of a built graph is counted. Releasing twice in a row adds 1, not 2,
        // and still reports success.
        if (m_graphBuilt) ++m_reservedC;
        m_graphBuilt = 0;
        return 0;
    }
    int GetGraphState() override { return m_graphBuilt; }
    HRESULT Run() override {
        ++m_reservedB;
        return 0;
    }
    HRESULT Stop() override {
        ++m_reservedD;
        return 0;
    }
    // A device of both media counts as video here: media 3 with direction 1 gives one video input
    // and no video output.
    int GetVideoInputCount() override { return m_direction == 1 && m_mediaKind != 1 ? 1 : 0; }
    int GetVideoOutputCount() override { return m_direction == 2 && m_mediaKind != 1 ? 1 : 0; }
    void GetFileExtension(char* out) override {
        // The host's buffer must hold at least 100 bytes, since that is the bound used for the
        // write.
        if (out) std::snprintf(out, 100, "%s", m_extension);
    }
    int GetInfoText(char* out) override {
        // A null buffer is accepted and still returns 0. Otherwise the caller must provide 500
        // bytes. The export tests match the start of this text, so the order of the first two
        // values matters.
        if (out)
            std::snprintf(out, 500, "TcIn=%lld TcOut=%lld Duration=%s\r\n",
                          static_cast<long long>(m_exportIn), static_cast<long long>(m_exportOut),
                          m_fileName);
        return 0;
    }
    int HasDeviceSettings() override { return m_direction == 1 ? 1 : 0; }
    int ShowExportSettings(DeviceWindow) override {
        // The device's own settings move the stretch and the folder.
        m_exportIn += 1000;
        m_exportOut += 2000;
        std::snprintf(m_folder, sizeof m_folder, "%s", "/tmp/settings-folder/");
        // The file name is changed as well, so a test can check that the dialog keeps its own name
        // and takes over only the stretch and the folder.
        std::snprintf(m_fileName, sizeof m_fileName, "%s", "renamed-by-device");
        return 1;
    }

private:
    const char* m_extension;
    bool m_buildFails;
};

class FakePlugin : public BaseDeviceLib {
public:
    int OpenSettingsDialog(DeviceWindow, int, int) override { return 0; }
    int HideSettingsDialog() override { return 0; }
    int Release() override { return ReleaseDevices(); }
    int Init(unsigned hostValue) override;
#if FAKE_VARIANT == 3
    // This variant starts up normally and registers a device, then fails when the host asks for
    // the list, which is a later point than the variant that throws at start-up.
    int GetDevices(MixDeviceList*) override {
        throw std::runtime_error("no devices today");
    }
#endif
};

int FakePlugin::Init(unsigned hostValue) {
    // Dropping the earlier devices first keeps a repeated Init from registering every device
    // twice.
    ReleaseDevices();
    (void)hostValue;
#if FAKE_VARIANT == 1
    // The constructor takes direction, media and role. The first number after the name is the
    // device index by which live inputs are paired.
    AddDevice(new FakeDevice(2, 3, 0), "Fake A Out", 0, 0);
    AddDevice(new FakeDevice(2, 2, 1), "Fake A Preview", 1, 0);
    AddDevice(new FakeDevice(2, 1, 1), "Fake A Preview Audio", 2, 0);
    // Roles 3 and 4 are here to prove that such outputs appear in no list.
    AddDevice(new FakeDevice(2, 2, 3), "Fake A Hidden", 3, 0);
    AddDevice(new FakeDevice(2, 1, 4), "Fake A Hidden Audio", 4, 0);
    AddDevice(new FakeDevice(2, 2, 5), "Fake A Trim", 5, 0);
    AddDevice(new FakeDevice(1, 3, 0), "Fake A AV In", 0, 0);
    AddDevice(new FakeDevice(2, 2, 0), "Fake A Second Out", 6, 1);
#elif FAKE_VARIANT == 2
    AddDevice(new FakeDevice(2, 2, 1), "Fake B Preview", 0, 0);
    AddDevice(new FakeDevice(1, 2, 0), "Fake B Video In", 1, 0);
    // It shares index 1 with the video input above, which makes it that input's audio partner. The
    // next device has index 2 and must be passed over.
    AddDevice(new FakeDevice(1, 1, 0), "Fake B Audio In", 1, 0);
    AddDevice(new FakeDevice(1, 1, 0), "Fake B Other Audio", 2, 0);
#elif FAKE_VARIANT == 3
    AddDevice(new FakeDevice(2, 2, 0), "Fake Throw Out", 0, 0);
#elif FAKE_VARIANT == 5
    AddDevice(new FakeDevice(2, 1, 0, ".wav"), "Fake Wave Audio", 0, 0);
    AddDevice(new FakeDevice(2, 3, 0, ".avi"), "Fake AVI Writer", 1, 0);
    AddDevice(new FakeDevice(2, 2, 0, ".avi"), "Fake MP4 Writer", 2, 0);
    AddDevice(new FakeDevice(2, 2, 0, ".bmp"), "Fake BMP Sequence", 3, 0);
    AddDevice(new FakeDevice(2, 2, 0, ".tga"), "Fake XDCam Writer", 4, 0);
#elif FAKE_VARIANT == 6
    // The last argument makes every BuildGraph fail, while the device is still registered like a
    // working one.
    AddDevice(new FakeDevice(2, 3, 0, ".avi", true), "Fake Broken Writer", 0, 0);
#endif
    return 1;
}

}  // namespace
#endif

#if FAKE_VARIANT == 4
// A library whose start-up throws straight out of its export.
extern "C" __attribute__((visibility("default"))) int64_t InitSystemDevices(BaseDeviceLib**,
                                                                            uint32_t) {
    // The exception leaves through a C export, so the host has to catch it around the call itself;
    // no plug-in object exists yet.
    throw std::runtime_error("start-up failed");
}
extern "C" __attribute__((visibility("default"))) int64_t ReleaseSystemDevices(BaseDeviceLib**) {
    return 0;
}
#else
HALVEX_DEVICE_PLUGIN(FakePlugin)
#endif
