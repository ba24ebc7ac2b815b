/*
 * Edits the texts of a timeline in a form with OK and Cancel. The constructor puts default start
 * and duration texts into the public members, which the caller may replace before the dialog runs.
 * OnInitDialog then copies the members into the fields, and OnOK copies the fields back. In mode
 * 0, OnOK also looks for an existing timeline file of that name and keeps the dialog open if it
 * finds one.
 */
#include "app/timeline/NewTimelineDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>

#include "app/timeline/TimelineStrings.h"
#include "common/core/Timecode.h"
#include "common/kit/KitMessages.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

NewTimelineDialog::NewTimelineDialog(QWidget* parent, int mode)
    : CCustomDialog(144, parent), m_nMode(mode) {
    RegisterTimelineStrings();
    setWindowTitle(QStringLiteral("Timeline Edit/Info"));
    CTimecode zero;
    zero.FormatNominal(&m_strStart);
    // An empty configured length falls back to ten minutes.
    m_strDuration = g_ConfigStore.mainConfig.sDefaultTimelineLen[0]
        ? std::string(g_ConfigStore.mainConfig.sDefaultTimelineLen)
        : std::string("00:10:00:00");
}

void NewTimelineDialog::OnInitDialog() {
    auto* form = new QFormLayout(this);
    const char* labels[5] = {"FileName", "Title", "Note", "Start Time", "Duration"};
    const std::string* values[5] = {&m_strName, &m_strTitle, &m_strNotes, &m_strStart,
                                    &m_strDuration};
    const int ids[5] = {1079, 1082, 1084, 1086, 1088};
    // The three arrays share one index, the same one Edit() takes, so a new field must keep their
    // order in step.
    for (int i = 0; i < 5; ++i) {
        QWidget* field;
        if (i == 2) {
            m_pNote = new QPlainTextEdit(QString::fromStdString(*values[i]), this);
            m_pNote->setMaximumHeight(m_pNote->fontMetrics().height() * 4);
            field = m_pNote;
        } else {
            m_pEdits[i] = new QLineEdit(QString::fromStdString(*values[i]), this);
            m_pEdits[i]->setMinimumWidth(
                m_pEdits[i]->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 20);
            field = m_pEdits[i];
        }
        hx::kit::SetControlId(field, ids[i]);
        form->addRow(QString::fromLatin1(labels[i]), field);
    }
    // With slot 2 null, OnOK's loop passes over the note, which it reads from m_pNote instead.
    m_pEdits[2] = nullptr;
    if (m_nMode == 1) m_pEdits[0]->setReadOnly(true);
    m_pInfo = new QPlainTextEdit(QString::fromStdString(m_strInfo), this);
    m_pInfo->setReadOnly(true);
    m_pInfo->setMaximumHeight(m_pInfo->fontMetrics().height() * 4);
    hx::kit::SetControlId(m_pInfo, 1085);
    form->addRow(QStringLiteral("Info"), m_pInfo);
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    hx::kit::SetControlId(ok, 1);
    hx::kit::SetControlId(cancel, 2);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    form->addRow(row);
}

void NewTimelineDialog::OnOK() {
    // The members take the typed texts before the file check, so they have changed even if that
    // check then refuses the OK.
    std::string* values[5] = {&m_strName, &m_strTitle, &m_strNotes, &m_strStart, &m_strDuration};
    for (int i = 0; i < 5; ++i)
        if (m_pEdits[i]) *values[i] = m_pEdits[i]->text().toStdString();
    if (m_pNote) m_strNotes = m_pNote->toPlainText().toStdString();
    if (m_nMode == 0) {
        // The file a new timeline would be saved to: in the project's
        // timeline folder, whatever the current directory is.
        std::string folder = m_strFolder;
        // Folder "/shows/tl" and name "Intro" give "/shows/tl/Intro.Hxt"; a folder that already
        // ends in a slash gets no second one.
        if (!folder.empty() && folder.back() != '/') folder += '/';
        std::error_code ec;
        // With the error code passed in, a lookup that fails counts as no file instead of
        // throwing.
        if (!folder.empty() && std::filesystem::exists(folder + m_strName + ".Hxt", ec)) {
            hx::messageBox(this, hx::translateText("File already Exist!"),
                           hx::translateText("Warning"), hx::mb::OK | hx::mb::ICONWARNING);
            // Leaving without the base OnOK keeps the dialog open for another name.
            return;
        }
    }
    CCustomDialog::OnOK();
}

#include "moc_NewTimelineDialog.cpp"
