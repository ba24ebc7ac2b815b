// The WAV export's settings dialog: timecode in, out and duration, the bit
// rate shown, the file name and the system path of the export. Modeless from
// the plug-in (on the plug-in's record, timecodes 0), modal from the device
// (on the working record, with the device's target).
#pragma once

#include <cstdint>
#include <string>

#include "plugins/ExportSettings/ExportSettingsDialog.h"
#include "plugins/Export_PcmWave/WavExportSettings.h"

class QLineEdit;
class QSpinBox;

class WavSettingsDialog : public ExportSettingsDialog {
    Q_OBJECT
public:
    // fileName is shown only; folder and the timecodes (ms) are edited.
    WavSettingsDialog(QWidget* parent, WavDeviceConfiguration* record, bool modal,
                      const std::string& fileName = {}, const std::string& folder = {},
                      int32_t tcInMs = 0, int32_t tcOutMs = 0);

    int32_t TcInMs() const { return m_tcIn; }
    int32_t TcOutMs() const { return m_tcOut; }
    const std::string& SystemPath() const { return m_systemPath; }

    QLineEdit* TcInEdit() const { return m_tcInEdit; }
    QLineEdit* TcOutEdit() const { return m_tcOutEdit; }
    QLineEdit* DurationEdit() const { return m_durationEdit; }
    QSpinBox* BitRate() const { return m_bitRate; }
    QLineEdit* PathEdit() const { return m_pathEdit; }

    void OnTcIn();
    void OnTcOut();
    void OnDuration();
    void OnBrowse();

protected:
    void LoadRecord() override { LoadWaveSettings(m_record); }
    void ClampRecord() override;
    void SaveRecord() override { SaveWaveSettings(m_record); }
    void Refresh() override;
    void Store() override;
    void ResetToDefaults() override;

private:
    WavDeviceConfiguration* m_record;
    int32_t m_tcIn;
    int32_t m_tcOut;
    std::string m_systemPath;
    QLineEdit* m_tcInEdit = nullptr;
    QLineEdit* m_tcOutEdit = nullptr;
    QLineEdit* m_durationEdit = nullptr;
    QSpinBox* m_bitRate = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_pathEdit = nullptr;
};
