/*
 * Builds the dialog and moves the settings between three places: the controls, m_mirror and the
 * caller's record. Loading runs from the settings store into the record, then the mirror, then the
 * controls; an edit runs back from the controls through the mirror into the record. The store
 * itself is written only by Ok, Set Default and the destructor. Since the destructor still uses
 * the record, a non-null record must outlive the dialog.
 */
#include "plugins/Device_SdiCapture/CaptureConfigDialog.h"

#include <algorithm>

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/kit/TextFit.h"
#include "plugins/framework/DeviceStrings.h"

namespace {

// The language is looked up when a text is built, so an open dialog keeps the language it was
// created in.
QString Text(const char* english, const char* italian) {
    return QString::fromUtf8(DeviceUiItalian() ? italian : english);
}

// The row number is the delay in frames: row 0 is off and row 16 is 16 frames, 17 rows in all.
// That lets currentIndex() be stored directly as the delay.
QStringList DelayItems() {
    QStringList items{Text("Disabled", "Disabilitato"), Text("1 Frame", "1 frame")};
    for (int i = 2; i <= 16; ++i) items << Text("%1 Frames", "%1 frame").arg(i);
    return items;
}

// A value outside the list clears the selection instead of picking a wrong row: a stored 9 in the
// six-row video list shows an empty box.
void SetIndex(QComboBox* box, int value) {
    box->setCurrentIndex(value >= 0 && value < box->count() ? value : -1);
}

// An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
// buttons are set. An id that matches no button leaves them all unchecked, and checkedId() then
// gives -1.
void CheckOnly(QButtonGroup* group, int id) {
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(group->id(b) == id);
    group->setExclusive(true);
}

}  // namespace

CaptureConfigDialog::CaptureConfigDialog(QWidget* parent, CaptureInputSettings* record, int index)
    : QDialog(parent), m_record(record), m_index(index) {
    setWindowTitle(Text("Device Settings", "Impostazioni dispositivo"));

    auto* video = new QGroupBox(Text("Video Input Settings", "Impostazioni ingresso video"), this);
    auto* videoGrid = new QGridLayout(video);
    m_videoInput = new QComboBox(video);
    // The row number is the stored value and the index ConnectorFor uses, so reordering these rows
    // would change what saved settings mean.
    m_videoInput->addItems({Text("Composite", "Composito"),
                            Text("Component SMPTE", "Componenti SMPTE"),
                            Text("Component Betacam", "Componenti Betacam"),
                            Text("SVideo SMPTE", "S-Video SMPTE"), "SDI", "HDMI"});
    videoGrid->addWidget(new QLabel(Text("Input Source", "Sorgente ingresso"), video), 0, 0);
    videoGrid->addWidget(m_videoInput, 0, 1);
    auto* black = new QGroupBox(Text("Black Level", "Livello nero"), video);
    auto* blackRow = new QHBoxLayout(black);
    m_blackLevel = new QButtonGroup(this);
    const char* const levels[] = {"7.5 IRE", "0 IRE"};
    for (int i = 0; i < 2; ++i) {
        auto* b = new QRadioButton(levels[i], black);
        m_blackLevel->addButton(b, i);
        blackRow->addWidget(b);
    }
    videoGrid->addWidget(black, 1, 0, 1, 2);

    auto* audio = new QGroupBox(Text("Audio Input", "Ingresso audio"), this);
    auto* audioGrid = new QGridLayout(audio);
    m_audioInput = new QComboBox(audio);
    m_audioInput->addItems({Text("Analog", "Analogico"), "SDI", "AES-EBU", "HDMI"});
    audioGrid->addWidget(new QLabel(Text("Input Source", "Sorgente ingresso"), audio), 0, 0);
    audioGrid->addWidget(m_audioInput, 0, 1);

    // Loaded, saved and reset with the rest, never shown.
    auto* delays = new QGroupBox(Text("Preview Frames Delay  (For Preview Sink)",
                                      "Ritardo frame preview (per sink preview)"),
                                 this);
    auto* delayGrid = new QGridLayout(delays);
    m_audioDelay = new QComboBox(delays);
    m_videoDelay = new QComboBox(delays);
    m_audioDelay->addItems(DelayItems());
    m_videoDelay->addItems(DelayItems());
    delayGrid->addWidget(new QLabel(Text("Audio Delay", "Ritardo audio"), delays), 0, 0);
    delayGrid->addWidget(m_audioDelay, 0, 1);
    delayGrid->addWidget(new QLabel(Text("Video Delay", "Ritardo video"), delays), 1, 0);
    delayGrid->addWidget(m_videoDelay, 1, 1);
    delays->setEnabled(false);
    delays->hide();

    m_ok = new QPushButton("Ok", this);
    m_default = new QPushButton(Text("Set Default", "Imposta predefinito"), this);
    m_ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_default);
    buttons->addWidget(m_ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(video);
    layout->addWidget(audio);
    layout->addWidget(delays);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_default, &QPushButton::clicked, this, [this] { SetDefault(); });
    // An edit reaches the record at once but not the store. The guard ignores the signals that
    // ShowMirror causes while it fills the boxes.
    const auto changed = [this] {
        if (m_showing) return;
        TakeControls();
        if (m_record) *m_record = m_mirror;
    };
    connect(m_videoInput, &QComboBox::currentIndexChanged, this, changed);
    connect(m_audioInput, &QComboBox::currentIndexChanged, this, changed);
    // idClicked comes from user clicks and not from setChecked, so CheckOnly does not trigger the
    // handler.
    connect(m_blackLevel, &QButtonGroup::idClicked, this, changed);

    // This overwrites the caller's record with the stored values, so whatever the record held
    // before is lost.
    Reload();
    hx::kit::FitTexts(this);
}

// Writes the record, not the mirror; edits are already in it through the change handler. With a
// null record nothing is written.
CaptureConfigDialog::~CaptureConfigDialog() {
    WriteCaptureInputSettings(m_record, m_index);
}

// The clamp touches only the mirror. A stored delay of 40 becomes 32 there, shows as an empty box
// because the list ends at 16, and TakeControls then leaves the 32 alone.
void CaptureConfigDialog::Reload() {
    if (!m_record) return;
    ReadCaptureInputSettings(m_record, m_index);
    m_mirror = *m_record;
    m_mirror.iPreviewAudDelay = std::clamp(m_mirror.iPreviewAudDelay, 0, 32);
    m_mirror.iPreviewVidDelay = std::clamp(m_mirror.iPreviewVidDelay, 0, 32);
    ShowMirror();
}

void CaptureConfigDialog::ShowMirror() {
    // setCurrentIndex signals at once. Without the flag, setting the video box would read the
    // audio box's old row back into the mirror before the new audio value had been shown.
    m_showing = true;
    SetIndex(m_videoInput, m_mirror.iAnalogInputFormat);
    CheckOnly(m_blackLevel, m_mirror.iAnalogBlackLev);
    SetIndex(m_audioInput, m_mirror.iAudioInputFormat);
    SetIndex(m_audioDelay, m_mirror.iPreviewAudDelay);
    SetIndex(m_videoDelay, m_mirror.iPreviewVidDelay);
    m_showing = false;
}

// An empty video or audio box is taken as -1, while a black level with no button checked keeps its
// earlier value.
void CaptureConfigDialog::TakeControls() {
    m_mirror.iAnalogInputFormat = m_videoInput->currentIndex();
    if (m_blackLevel->checkedId() >= 0) m_mirror.iAnalogBlackLev = m_blackLevel->checkedId();
    m_mirror.iAudioInputFormat = m_audioInput->currentIndex();
    // A stored delay beyond the list's 17 entries stays as it was.
    if (m_mirror.iPreviewAudDelay < m_audioDelay->count())
        m_mirror.iPreviewAudDelay = std::max(m_audioDelay->currentIndex(), 0);
    if (m_mirror.iPreviewVidDelay < m_videoDelay->count())
        m_mirror.iPreviewVidDelay = std::max(m_videoDelay->currentIndex(), 0);
}

void CaptureConfigDialog::MirrorToRecord() {
    if (!m_record) return;
    *m_record = m_mirror;
    WriteCaptureInputSettings(m_record, m_index);
}

void CaptureConfigDialog::accept() {
    // Reads the controls once more, which also picks up the delay boxes, as these have no change
    // handler.
    TakeControls();
    MirrorToRecord();
    QDialog::accept();
}

// Resets nine fields and saves them without waiting for Ok; the dialog stays open. Output format,
// board type, key mode and the two preview disable flags keep their values too.
void CaptureConfigDialog::SetDefault() {
    m_mirror.iReferenceSource = 0;
    m_mirror.iReferenceSel = 0;
    m_mirror.iAnalogInputFormat = 0;
    m_mirror.iAudioInputFormat = 0;
    m_mirror.iVertOff = 0;
    m_mirror.iHOff = 0;
    m_mirror.iKBox = 0;
    m_mirror.iPreviewAudDelay = 0;
    m_mirror.iPreviewVidDelay = 0;
    ShowMirror();  // the black level keeps what it was
    MirrorToRecord();
}
