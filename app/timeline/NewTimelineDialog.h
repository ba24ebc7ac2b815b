// NewTimelineDialog ("Timeline Edit/Info"): names a new timeline and sets
// its title, note, start time and duration (mode 0), or edits those of an
// open timeline (mode 1, the file name then read-only). The caller fills the
// texts before it runs the dialog and reads them after OK.
#pragma once

#include <string>

#include "common/kit/KitWindows.h"

class QLineEdit;
class QPlainTextEdit;

class NewTimelineDialog : public CCustomDialog {
    Q_OBJECT
public:
    NewTimelineDialog(QWidget* parent, int mode);

    std::string m_strName, m_strTitle, m_strNotes, m_strStart, m_strDuration, m_strInfo;
    // Where a new timeline's file would be made (the project's timeline
    // folder); empty: no file is looked for.
    std::string m_strFolder;
    int m_nMode;
    // The edits: 0 file name, 1 title, 3 start, 4 duration (2, the note, is
    // multi-line: Note()).
    QLineEdit* Edit(int i) const { return i >= 0 && i < 5 ? m_pEdits[i] : nullptr; }
    QPlainTextEdit* Note() const { return m_pNote; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    QLineEdit* m_pEdits[5] = {};
    QPlainTextEdit* m_pNote = nullptr;
    QPlainTextEdit* m_pInfo = nullptr;
};
