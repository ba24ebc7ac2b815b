/*
 * Implements the WAV export's settings dialog, which edits the in and out times and the target
 * folder and shows the bit rate. The handlers check what was typed against the member values,
 * which are the valid state, and Refresh then rewrites the fields from those members. Store puts
 * the bit rate into the record and saves it. The times and the folder stay in the dialog, where
 * the caller collects them.
 */
#include "plugins/Export_PcmWave/WavSettingsDialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "platform/ui/Dialogs.h"

namespace {

QString TimecodeText(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    std::string text;
    tc.FormatNominal(&text);
    return QString::fromStdString(text);
}

QString FramesText(int64_t frames) {
    CTimecode tc;
    tc.SetFrame(static_cast<double>(frames));
    std::string text;
    tc.FormatNominal(&text);
    return QString::fromStdString(text);
}

// Whole milliseconds of a typed timecode ("hh:mm:ss:ff", '.' also separates).
int32_t ParsedMs(const QLineEdit* edit) {
    // The fraction is dropped, not rounded: 33.37 ms becomes 33.
    CTimecode tc;
    tc.Parse(edit->text().toStdString());
    return static_cast<int32_t>(std::trunc(tc.GetMs()));
}

}  // namespace

// Keeps the record pointer and edits through it, so the record must outlive the dialog.
WavSettingsDialog::WavSettingsDialog(QWidget* parent, WavDeviceConfiguration* record, bool modal,
                                     const std::string& fileName, const std::string& folder,
                                     int32_t tcInMs, int32_t tcOutMs)
    : ExportSettingsDialog(
          parent, {record, &kWavDefaults, sizeof *record, kWavPresetExtension, kWavExportKey},
          modal),
      m_record(record),
      m_tcIn(tcInMs),
      m_tcOut(tcOutMs),
      m_systemPath(folder) {
    setWindowTitle(ExportText(" Export To Wave Audio File", " Esporta in file audio Wave"));

    auto* box = new QVBoxLayout(this);
    auto* top = new QGridLayout;
    const QString heads[] = {ExportText("TC In", "TC iniziale"), ExportText("TC Out", "TC finale"),
                             ExportText("Duration", "Durata"),
                             ExportText("BitRate", "Velocità bit")};
    for (int i = 0; i < 4; ++i) top->addWidget(new QLabel(heads[i], this), 0, i);
    m_tcInEdit = new QLineEdit(this);
    m_tcOutEdit = new QLineEdit(this);
    m_durationEdit = new QLineEdit(this);
    for (QLineEdit* e : {m_tcInEdit, m_tcOutEdit, m_durationEdit})
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance("00:00:00:000"));
    m_bitRate = new QSpinBox(this);
    m_bitRate->setRange(kWavBitRateMin, kWavBitRateMax);
    m_bitRate->setEnabled(false);  // shown, not edited: defaults come from the menu
    top->addWidget(m_tcInEdit, 1, 0);
    top->addWidget(m_tcOutEdit, 1, 1);
    top->addWidget(m_durationEdit, 1, 2);
    top->addWidget(m_bitRate, 1, 3);
    box->addLayout(top);

    auto* nameGroup = new QGroupBox(ExportText("File Name", "Nome del file"), this);
    auto* nameRow = new QHBoxLayout(nameGroup);
    m_nameEdit = new QLineEdit(QString::fromStdString(fileName), nameGroup);
    m_nameEdit->setReadOnly(true);
    nameRow->addWidget(m_nameEdit);
    box->addWidget(nameGroup);

    auto* pathGroup = new QGroupBox(ExportText("System Path", "Percorso di sistema"), this);
    auto* pathRow = new QHBoxLayout(pathGroup);
    m_pathEdit = new QLineEdit(QString::fromStdString(folder), pathGroup);
    m_pathEdit->setReadOnly(true);
    m_pathEdit->setMinimumWidth(m_pathEdit->fontMetrics().averageCharWidth() * 32);
    auto* browse = new QPushButton("...", pathGroup);
    pathRow->addWidget(m_pathEdit, 1);
    pathRow->addWidget(browse);
    box->addWidget(pathGroup);
    box->addWidget(ButtonRow());
    DefaultButton()->setEnabled(false);

    connect(m_tcInEdit, &QLineEdit::editingFinished, this, [this] { OnTcIn(); });
    connect(m_tcOutEdit, &QLineEdit::editingFinished, this, [this] { OnTcOut(); });
    connect(m_durationEdit, &QLineEdit::editingFinished, this, [this] { OnDuration(); });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    // Comes last because Refresh and Store dereference the fields created above.
    Start();
}

void WavSettingsDialog::ClampRecord() {
    m_record->bitRate = std::clamp(m_record->bitRate, kWavBitRateMin, kWavBitRateMax);
}

// Setting text from code does not emit editingFinished, so the handlers can call this without
// being entered again. The bit rate is clamped for display only; a record holding 60000 shows
// 50000 and keeps 60000 until ClampRecord or Store runs.
void WavSettingsDialog::Refresh() {
    m_tcInEdit->setText(TimecodeText(m_tcIn));
    m_tcOutEdit->setText(TimecodeText(m_tcOut));
    m_durationEdit->setText(
        FramesText(CTimecode::FrameOfMs(m_tcOut) - CTimecode::FrameOfMs(m_tcIn)));
    m_bitRate->setValue(std::clamp(m_record->bitRate, kWavBitRateMin, kWavBitRateMax));
    m_pathEdit->setText(QString::fromStdString(m_systemPath));
}

void WavSettingsDialog::Store() {
    m_record->bitRate = m_bitRate->value();
    SaveRecord();
}

// Builds a default record aside and carries over the two paths before assigning it, so a reset
// changes the other fields, such as the reel name and preset name, but not where files go.
void WavSettingsDialog::ResetToDefaults() {
    WavDeviceConfiguration fresh;
    std::copy(std::begin(m_record->outputPath), std::end(m_record->outputPath),
              std::begin(fresh.outputPath));
    std::copy(std::begin(m_record->dpsPath), std::end(m_record->dpsPath),
              std::begin(fresh.dpsPath));
    *m_record = fresh;
}

// The start must stay before the end. With 1000 to 5000 ms set, typing 6000 brings 1000 back,
// while 2000 is accepted and shortens the duration; only an accepted change is stored.
void WavSettingsDialog::OnTcIn() {
    const int32_t in = ParsedMs(m_tcInEdit);
    if (in < m_tcOut && in != m_tcIn) {
        m_tcIn = in;
        Refresh();
        Store();
    } else {
        Refresh();
    }
}

// An end at or before the start is dropped, and Refresh puts the previous value back in the field.
void WavSettingsDialog::OnTcOut() {
    const int32_t out = ParsedMs(m_tcOutEdit);
    if (m_tcIn < out) m_tcOut = out;
    Refresh();
}

// Moves the end and leaves the start: a start of 1000 ms and a duration of 4000 ms give an end of
// 5000. A duration of zero would put the end on the start, so it is refused.
void WavSettingsDialog::OnDuration() {
    const int32_t out = ParsedMs(m_tcInEdit) + ParsedMs(m_durationEdit);
    if (m_tcIn < out) m_tcOut = out;
    Refresh();
}

void WavSettingsDialog::OnBrowse() {
    hx::FileDialogRequest req;
    req.mode = hx::FileDialogRequest::Mode::Folder;
    req.owner = this;
    req.title = ExportText(" System Path", " Percorso di sistema").toStdString();
    req.folder = MapDefaultLocation(m_systemPath);
    const std::optional<std::string> chosen = hx::chooseFolder(req);
    // Cancelling changes nothing. The empty check also protects back() below, which needs at least
    // one character.
    if (!chosen || chosen->empty()) return;
    m_systemPath = *chosen;
    // The device joins folder and file name without adding a separator, so the path must end in
    // one.
    if (m_systemPath.back() != '/') m_systemPath += '/';
    Refresh();
    Store();
}

#include "moc_WavSettingsDialog.cpp"
