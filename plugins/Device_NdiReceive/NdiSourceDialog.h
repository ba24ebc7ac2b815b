// The NDI input's source settings: the source text of one device, typed or
// picked from the sources a search finds on the local network. The search
// runs on a thread of its own (one at a time in the process) for about
// eight seconds; the dialog waits for it to end before it goes. Ok (or a
// double click on a source) stores and saves; Escape and the close button
// cancel without storing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "platform/core/Thread.h"
#include "platform/devices/ndi/NdiSourceSearch.h"
#include "plugins/Device_NdiReceive/NdiSourceSettings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// One source a search found: its NDI name and its place in the runtime's
// list when first seen.
using NDIStream = NdiFoundSource;

class NdiSourceDialog : public QDialog {
public:
    static constexpr int kDefaultSearchMs = 8000;
    // record is not owned. searchMs: how long a search lists sources.
    NdiSourceDialog(QWidget* parent, NdiSourceSettings* record, int index,
                    int searchMs = kDefaultSearchMs);
    ~NdiSourceDialog() override;  // ends a running search first

    // Starts a search unless one runs in the process; true when started.
    bool Rescan();
    bool Searching() const;
    void accept() override;

    // True while a search of any dialog of the process runs.
    static bool AnySearchRunning();

    QLineEdit* SourceEdit() const { return m_edit; }
    QTreeWidget* SourceList() const { return m_list; }
    QLabel* Status() const { return m_status; }
    QPushButton* RescanButton() const { return m_rescan; }
    QPushButton* OkButton() const { return m_ok; }
    const std::string& SourceText() const { return m_source; }
    int SelectedNumber() const { return m_number; }

private:
    struct Search;
    void Pick(QTreeWidgetItem* item);
    void SearchEnded(const std::vector<NDIStream>& found);
    void SetStatus(const QString& text);

    NdiSourceSettings* m_record;
    int m_index;
    int m_nSearchMs;
    std::string m_source;
    int m_number = 0;
    std::vector<NDIStream> m_found;
    std::shared_ptr<Search> m_search;
    hx::Thread m_searchThread;
    QLineEdit* m_edit = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_rescan = nullptr;
    QPushButton* m_ok = nullptr;
};
