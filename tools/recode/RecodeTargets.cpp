/*
 * Offers the devices of the recode plug-ins as targets and reads the stored encoding settings. One
 * plug-in manager is created at the first load, shared by later loads and dropped by
 * UnloadRecodeTargets. Each target only forwards to its device, so it must not be used once the
 * plug-ins are released.
 */
#include "tools/recode/RecodeTargets.h"

#include <memory>

#include "tools/recode/plugins/RecodePluginManager.h"
#include "tools/recode/settings/RecodeDeviceSettings.h"

namespace {

std::unique_ptr<RecodePluginManager> g_pRecodePlugins;

// A recode device of a loaded plug-in; the device belongs to its plug-in.
class DeviceTarget : public RecodeTarget {
public:
    explicit DeviceTarget(MixDevice* device) : m_pDevice(device) {}

    std::string Name() const override {
        // The extra zeroed byte ends the name even when the device fills all kDeviceNameSize
        // characters.
        char name[kDeviceNameSize + 1] = {};
        m_pDevice->GetName(name);
        return name;
    }
    std::string FileExtension() const override {
        char ext[kDevicePathSize] = {};
        m_pDevice->GetFileExtension(ext);
        // Ends the text even if the device filled the whole buffer.
        ext[sizeof ext - 1] = 0;
        return ext;
    }
    std::string InfoText() const override {
        ClearExportTarget();
        char text[500] = {};
        m_pDevice->GetInfoText(text);
        text[sizeof text - 1] = 0;
        return text;
    }
    void ShowSettings(QWidget* parent) override {
        // The tool converts whole files: no name, folder or in and out points.
        ClearExportTarget();
        m_pDevice->ShowExportSettings(parent);
    }

private:
    // Const although it changes the device, because only the pointer belongs to this object;
    // InfoText can therefore call it.
    void ClearExportTarget() const {
        m_pDevice->m_fileName[0] = 0;
        m_pDevice->m_folder[0] = 0;
        m_pDevice->m_exportIn = 0;
        m_pDevice->m_exportOut = 0;
    }
    MixDevice* m_pDevice;
};

}  // namespace

std::vector<std::shared_ptr<RecodeTarget>> LoadRecodeTargets() {
    return LoadRecodeTargetsFrom({});
}

std::vector<std::shared_ptr<RecodeTarget>> LoadRecodeTargetsFrom(const std::string& pluginRoot) {
    // pluginRoot counts only while no manager exists: a later call with another folder still
    // returns the devices loaded first, until UnloadRecodeTargets has run.
    if (!g_pRecodePlugins) {
        g_pRecodePlugins = std::make_unique<RecodePluginManager>(pluginRoot);
        g_pRecodePlugins->Init();
    }
    std::vector<std::shared_ptr<RecodeTarget>> targets;
    for (MixDevice* d : g_pRecodePlugins->TargetDevices())
        targets.push_back(std::make_shared<DeviceTarget>(d));
    return targets;
}

void UnloadRecodeTargets() {
    // Makes a second call, or one without any load before it, do nothing.
    if (!g_pRecodePlugins) return;
    g_pRecodePlugins->Release();
    g_pRecodePlugins.reset();
}

RecodeEncodeSettings ReadRecodeSettings(bool mpv) {
    RecodeDeviceSettings stored;
    if (mpv)
        ReadMpvDeviceSettings(&stored);
    else
        ReadAviDeviceSettings(&stored);
    RecodeEncodeSettings s;
    s.iEnableAudio = stored.iEnableAudio;
    s.iVideoQuality = stored.iVideoQuality;
    s.OutSetResize = stored.OutSetResize;
    s.OutCustomX = stored.OutCustomX;
    s.OutCustomY = stored.OutCustomY;
    s.FpsVal = stored.FpsVal;
    s.iMP4TuningMode = stored.iMP4TuningMode;
    return s;
}
