/*
 * Publishes a video and an audio preview device to the host and manages the one settings panel
 * that edits the audio settings. Init rebuilds the device list under m_deviceLock, GetDevices
 * hands out its pointers, and Release empties it. The panel works directly on m_settings, which
 * Init and OpenSettingsDialog refresh from storage.
 */
#include "plugins/Device_AsioGlPreview/AsioGlPreview.h"

#include <QApplication>
#include <string>

#include "plugins/Device_AsioGlPreview/AudioBoardsDialog.h"
#include "plugins/Device_AsioGlPreview/AudioPreviewDevice.h"
#include "plugins/PreviewOutput/VideoPreviewDevice.h"

Device_AsioGlPreview::~Device_AsioGlPreview() {
    // The panel holds a pointer to m_settings, so it goes first. If its parent widget has already
    // destroyed it, the QPointer is null and the delete does nothing.
    delete m_panel.data();
    Device_AsioGlPreview::Release();
}

int Device_AsioGlPreview::OpenSettingsDialog(DeviceWindow parent, int x, int y) {
    if (!m_panel && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_panel = new AudioBoardsDialog(static_cast<QWidget*>(parent), &m_settings);
        m_panel->hide();
        m_panel->Initialise();
    }
    if (m_panel) {
        m_panel->move(x, y);
        m_panel->show();
    }
    // Must precede SelectFromSettings, which would otherwise show the values from before this
    // read.
    ReadAudioPreviewSettings(&m_settings);
    if (m_panel) m_panel->SelectFromSettings();
    return 1;
}

int Device_AsioGlPreview::HideSettingsDialog() {
    if (m_panel) m_panel->hide();
    return 1;
}

// Appends without clearing the list, and returns 0 even on success.
int Device_AsioGlPreview::GetDevices(MixDeviceList* out) {
    if (!out) return 0;
    CLockGuard g(m_deviceLock, 0);
    for (MixDevice* d : m_devices) out->push_back(d);
    return 0;
}

int Device_AsioGlPreview::Init(unsigned) {
    // Drops the devices of an earlier Init, so a repeated call does not list them twice.
    Release();
    ReadAudioPreviewSettings(&m_settings);
    const std::string video = std::string(kAsioGlPreviewName) + " (Video)";
    auto* videoDevice =
        new MixDeviceVideoPreview(video.c_str(), MixDeviceVideoPreview::Variant::Preview);
    auto* audioDevice = new MixDeviceAudioPreview();
    // No owner and no name from the string table: the devices name themselves.
    for (MixDevice* d :
         {static_cast<MixDevice*>(videoDevice), static_cast<MixDevice*>(audioDevice)}) {
        d->m_index = 0;
        CLockGuard g(m_deviceLock, 0);
        m_devices.push_back(d);
    }
    return 1;
}

int Device_AsioGlPreview::Release() {
    return ReleaseDevices();
}
