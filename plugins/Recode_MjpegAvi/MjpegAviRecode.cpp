/*
 * Offers the host one output device for the AVI recode target and supplies its information text,
 * trim points and settings dialogs. Init loads the plug-in's own record and adds the device, whose
 * BuildGraph just notes the host's values and marks the graph as built. The settings panel is
 * given m_settings, while the export dialog and the information line use the shared working
 * record.
 */
#include "plugins/Recode_MjpegAvi/MjpegAviRecode.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "plugins/Recode_MjpegAvi/AviRecodeDialog.h"

namespace {

// The plug-in's timecodes run at a fixed 25 frames per second.
std::string Nominal25(int64_t frames) {
    CTimecode tc;
    tc.SetFps(25.0);
    tc.SetFrame(static_cast<double>(frames));
    std::string text;
    tc.FormatNominal(&text);
    return text;
}

int64_t Frames25(int64_t ms) {
    CTimecode tc;
    tc.SetFps(25.0);
    tc.SetMs(static_cast<double>(ms));
    return tc.GetFrame();
}

}  // namespace

AviRecodeDevice::AviRecodeDevice() {
    SetName(kAviRecodeDeviceName);
    m_direction = kDeviceDirectionOutput;
    m_mediaKind = kDeviceMediaAudioVideo;
    m_role = kDeviceRoleMain;
    m_export = 1;
    StandardVideoModeTable(&m_videoModes, 64);
    BuildAviFrameRates(m_frameRates);
}

void AviRecodeDevice::GetFileExtension(char* out) {
    if (out) std::strcpy(out, ".AVI");
}

int AviRecodeDevice::GetInfoText(char* out) {
    if (!out) return 0;
    const AviDeviceConfiguration& r = AviWorkingRecord();
    char levels[96];
    std::snprintf(levels, sizeof levels, "VideoL=%d  BlackL=%d  ChromaL=%d  \r\n", r.iVideoLevel,
                  r.iBlackLevel, r.iCromaLevel);
    // Both points become frames before the subtraction, so Duration is the difference of the two
    // positions shown. Points at 1000 and 3000 ms give frames 25 and 75, hence 50 frames or
    // 00:00:02:00.
    const int64_t in = Frames25(m_exportIn);
    const int64_t outFrame = Frames25(m_exportOut);
    const std::string line = std::string(levels) + "TcIn=" + Nominal25(in) +
        " TcOut=" + Nominal25(outFrame) + " Duration=" + Nominal25(outFrame - in) + "\r\n";
    std::strcpy(out, line.c_str());
    return 0;
}

int AviRecodeDevice::BuildGraph(void* hostValue, void* hostContext) {
    m_hostValue = hostValue;
    m_buildContext = hostContext;
    m_graphBuilt = kGraphBuilt;
    return 0;
}

int AviRecodeDevice::ShowExportSettings(DeviceWindow parent) {
    AviDeviceConfiguration& working = AviWorkingRecord();
    CopyPathText(working.outputPath, sizeof working.outputPath,
                 hx::GetText(m_folder) + hx::GetText(m_fileName) + ".AVI");
    AviRecodeDialog dialog(static_cast<QWidget*>(parent), &working, true,
                           static_cast<int32_t>(m_exportIn), static_cast<int32_t>(m_exportOut));
    const int result = dialog.exec();
    // Only an accepted dialog moves the trim points; any other result leaves the device's old
    // ones.
    if (result == 1) {
        m_exportIn = dialog.TcInMs();
        m_exportOut = dialog.TcOutMs();
    }
    return result;
}

Recode_MjpegAvi::~Recode_MjpegAvi() {
    // The dialog was given a pointer to m_settings, so it goes while that record still exists. The
    // devices must be released here, because the base destructor only clears its list.
    delete m_dialog.data();
    ReleaseDevices();
}

int Recode_MjpegAvi::Init(unsigned) {
    ReleaseDevices();
    LoadAviRecodeSettings(&m_settings);
    AddDevice(new AviRecodeDevice, kAviRecodeDeviceName, 0, 0);
    return 1;
}

int Recode_MjpegAvi::OpenSettingsDialog(DeviceWindow parent, int x, int y) {
    // Widgets need a QApplication; a host without one gets the settings loaded and no panel.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        LoadAviRecodeSettings(&m_settings);
        return 1;
    }
    // The QPointer turns null if the parent deletes the dialog, so the next opening creates a new
    // one.
    if (!m_dialog)
        m_dialog = new AviRecodeDialog(static_cast<QWidget*>(parent), &m_settings, false);
    m_dialog->move(x, y);
    m_dialog->show();
    LoadAviRecodeSettings(&m_settings);
    return 1;
}

int Recode_MjpegAvi::HideSettingsDialog() {
    if (m_dialog) m_dialog->hide();
    return 0;
}
