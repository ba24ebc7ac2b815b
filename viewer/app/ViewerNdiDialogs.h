// The viewer's NDI input dialogs: the source settings of one input (the
// source typed, or picked from the sources a search finds on the network)
// and the selection of both inputs with their enabled switches.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/kit/KitWindows.h"
#include "platform/core/Thread.h"
#include "platform/devices/ndi/NdiSourceSearch.h"
#include "viewer/render/NdiSourceReceiver.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "Source Settings": the source of one input. A search (one at a time in the
// process, about eight seconds) starts with the dialog; the dialog waits for
// it to end before it goes. Ok and a double click store and save; "Set
// Default" saves the default source at once.
class ViewerNdiSourceDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20182;
    // record is not owned; it is filled from the settings store. searchMs:
    // how long a search lists sources.
    ViewerNdiSourceDialog(QWidget* parent, NdiSourceSettings* record, int index,
                          int searchMs = kNdiSearchMs);
    ~ViewerNdiSourceDialog() override;  // ends a running search, saves the record

    // Starts a search unless one runs in the process; true when started.
    bool Rescan();
    bool Searching() const { return m_thread.running(); }
    // Refills the list from the sources the last search found.
    void FillList();
    void SetDefault();
    void Pick(int row);

    QLineEdit* SourceEdit() const { return m_edit; }
    QTreeWidget* SourceList() const { return m_list; }
    QLabel* Status() const { return m_status; }
    int Number() const { return m_number; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void Apply();
    void SearchEnded(std::vector<NdiFoundSource> found);

    NdiSourceSettings* m_record;
    int m_index;
    int m_nSearchMs;
    int m_number = 0;
    std::vector<NdiFoundSource> m_found;
    hx::Thread m_thread;
    QLineEdit* m_edit = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_rescan = nullptr;
};

// "Select NDI Inputs": both inputs' source names and enabled switches, each
// with its source settings. Start takes the edits into the records.
class ViewerNdiInputsDialog : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20247;
    // records: the two inputs' settings (not owned); searchMs: how long the
    // source dialogs' searches list sources.
    ViewerNdiInputsDialog(QWidget* parent, NdiSourceSettings* records, int searchMs = kNdiSearchMs);

    // The source dialog of input n; its record comes back as it was unless
    // the source dialog ended with Ok.
    void Setup(int input);

    QLineEdit* NameEdit(int input) const { return m_names[input]; }
    QCheckBox* EnabledCheck(int input) const { return m_enabled[input]; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    NdiSourceSettings* m_records;
    int m_nSearchMs;
    QLineEdit* m_names[kNdiInputs] = {};
    QCheckBox* m_enabled[kNdiInputs] = {};
};

// The main window's "NDI Video Inputs": both records read, edited in the
// inputs dialog; Start saves both and calls restart; Cancel writes back the
// records as they were. The dialog's result.
int RunNdiInputsCommand(QWidget* parent, const std::function<void()>& restart,
                        int searchMs = kNdiSearchMs);

// The viewer's NDI texts in Italian (once).
void RegisterViewerNdiStrings();
