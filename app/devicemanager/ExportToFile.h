// Export to file: ExportToFileDialog (export device, file name and folder),
// ExportProgressDialog (the progress window and its export thread, which
// plays the stretch through the play kernel and posts 33181
// "END_EXPORT_TOFILE" exactly once), the export block, and which export
// device the operator chose.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/devicemanager/DeviceDialogs.h"
#include "common/kit/KitWindows.h"

class QLabel;
class QLineEdit;
class QProgressBar;
namespace hx {
class Thread;
}

inline constexpr int kStartExportToFile = 33180;
inline constexpr int kEndExportToFile = 33181;

// The export-settings record of an export device: what to write and which stretch.
struct ExportBlock {
    char fileName[260] = {};
    char folder[260] = {};  // ends with '/'
    int64_t startMs = 0;
    int64_t endMs = 0;
    int32_t numbered = 0;  // the device writes a numbered sequence of files
};
void CopyBlockToDevice(const ExportBlock& block, MixDevice* device);
ExportBlock BlockFromDevice(const MixDevice* device);

// The play kernel as the export thread drives it; the shell installs a
// provider (the device library does not link the engine).
class ExportKernel {
public:
    virtual ~ExportKernel() = default;
    virtual int Play(int mode) = 0;
    virtual int RunOutputDevices() = 0;
    virtual int Pause() = 0;
    virtual int GetState() = 0;  // 4 while playing
    virtual double GetCurrentMs() = 0;
    virtual void SetEditState(int) {}  // the timelines' edit state (15: export running)
};
// Returns the kernel, or null when there is none.
using ExportKernelProvider = std::function<ExportKernel*()>;

// The export device the operator chose last among offered (the dialog's
// list): the one at the position lastExportDevice; past the list's end the
// one named lastExportDeviceName, else the first. Null for an empty list.
MixDevice* ChosenExportDevice(const MixDeviceList& offered);
// The export devices the dialog offers (media 2 or 3) of devices, in list
// order; none without a manager.
MixDeviceList OfferedExportDevices(DeviceManager* devices);

class ExportToFileDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11130;
    static constexpr int kIdFileName = 1079, kIdDir = 1081, kIdBrowse = 1020, kIdDevice = 1355,
                         kIdSettings = 1357, kIdInfo = 1358, kIdProgress = 1356;

    // devices: whose export devices it offers (none: an empty list); it must
    // outlive the dialog.
    ExportToFileDialog(QWidget* parent, DeviceManager* devices);
    ~ExportToFileDialog() override;

    std::string m_strFileName, m_strExportDir, m_strFolderA, m_strFolderB;
    int64_t m_nStartMs = 0, m_nEndMs = 0;
    int m_nDeviceChoice = -1;

    void SelectDevice(int choice);
    void UpdateSettingsText();
    void OnBrowse();
    void OnSettings();
    void OnDeviceChanged();
    const DevicePick& Pick() const { return m_Pick; }
    QString InfoText() const;
    // "Exp_YYYYMMDD_hhmmss" of the local time now.
    static std::string DefaultFileName();

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    int preselect();
    ExportBlock buildBlock();
    void takeValues();
    void showValues();

    DeviceManager* const m_pDevices;
    DevicePick m_Pick;
    QLineEdit* m_pName = nullptr;
    QLineEdit* m_pDir = nullptr;
    QComboBox* m_pDevice = nullptr;
    QLabel* m_pInfo = nullptr;
};

class ExportProgressDialog : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11131;
    // kernel: what the export thread drives, asked as each export starts
    // (none: an export fails at once).
    explicit ExportProgressDialog(QWidget* owner, ExportKernelProvider kernel = {});
    ~ExportProgressDialog() override;

    void SetBlock(const ExportBlock& block) { m_Block = block; }
    void ShowInside(QWidget* host) { ShowInParent(host); }
    int StartExport();
    void StopExport();
    bool IsExportDone() const { return m_nExportDone.load() != 0; }
    int Progress() const;

    ExportBlock m_Block;

protected:
    void OnInitDialog() override;
    void OnCancel() override;

private:
    int ExportRoutine(hx::Event& stop);
    void NotifyEnd();
    void SetProgress(int percent);

    const ExportKernelProvider m_Kernel;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pStatus = nullptr;
    std::unique_ptr<hx::Thread> m_pThread;
    std::atomic<int> m_nExportDone{0};
    std::atomic<int> m_nProgress{0};
};
