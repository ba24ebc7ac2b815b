// The AVI recode target's settings dialog: encoding size, frame rate, thread
// count, video bit rate and output type, with the encoder controls kept
// below the visible area. Modeless from the plug-in, modal from the device
// (the recode tool's way).
#pragma once

#include <cstdint>

#include "plugins/ExportSettings/ExportSettingsDialog.h"
#include "plugins/Recode_MjpegAvi/AviRecodeSettings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;

class AviRecodeDialog : public ExportSettingsDialog {
    Q_OBJECT
public:
    AviRecodeDialog(QWidget* parent, AviDeviceConfiguration* record, bool modal, int32_t tcInMs = 0,
                    int32_t tcOutMs = 0);

    int32_t TcInMs() const { return m_tcIn; }
    int32_t TcOutMs() const { return m_tcOut; }

    QComboBox* SizeCombo() const { return m_size; }
    QLineEdit* DimX() const { return m_dimX; }
    QLineEdit* DimY() const { return m_dimY; }
    QComboBox* FpsCombo() const { return m_fps; }
    QComboBox* ThreadsCombo() const { return m_threads; }
    QLineEdit* BitRateEdit() const { return m_bitRate; }
    QButtonGroup* OutputType() const { return m_outputType; }

    // Handlers, as the controls call them.
    void OnSizeSelected();
    void Store() override;

protected:
    void LoadRecord() override { LoadAviRecodeSettings(m_record); }
    void ClampRecord() override;
    void SaveRecord() override { SaveAviRecodeSettings(m_record); }
    void Refresh() override;
    void ResetToDefaults() override;

private:
    AviDeviceConfiguration* m_record;
    int32_t m_tcIn;
    int32_t m_tcOut;
    double m_rates[kAviFrameRateCount] = {};
    QComboBox* m_size = nullptr;
    QLineEdit* m_dimX = nullptr;
    QLineEdit* m_dimY = nullptr;
    QComboBox* m_fps = nullptr;
    QComboBox* m_threads = nullptr;
    QLineEdit* m_bitRate = nullptr;
    QButtonGroup* m_outputType = nullptr;
    QCheckBox* m_deinterlace = nullptr;
    QComboBox* m_encoderType = nullptr;
    QComboBox* m_encoderLevel = nullptr;
    QComboBox* m_gopMode = nullptr;
    QLineEdit* m_gopSize = nullptr;
    QComboBox* m_cpuGpu = nullptr;
};
