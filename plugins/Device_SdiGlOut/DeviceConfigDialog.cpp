/*
 * Builds the settings window in code and moves values between the settings store, the caller's
 * record and the controls, with m_mirror as the working copy. Reload runs from store to record to
 * mirror to controls; Ok runs from controls to mirror to record to store. Set Default resets part
 * of the mirror and then leaves by the same path as Ok. The destructor saves the record once more,
 * so the record must outlive the dialog.
 */
#include "plugins/Device_SdiGlOut/DeviceConfigDialog.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "plugins/framework/DeviceStrings.h"

namespace {

// The language is looked up when the text is built, so an existing dialog keeps the language it
// was created in.
QString Text(const char* english, const char* italian) {
    return QString::fromUtf8(DeviceUiItalian() ? italian : english);
}

// The item index is the delay in frames: 0 is "Disabled", 1 is "1 Frame" and 16, the last, is "16
// Frames".
QStringList DelayItems() {
    QStringList items{"Disabled", "1 Frame"};
    for (int i = 2; i <= 16; ++i) items << QString("%1 Frames").arg(i);
    return items;
}

// A value outside the list clears the selection: 6 in the six-entry connector list gives index -1,
// which TakeControls reads back as -1.
void SetIndex(QComboBox* box, int value) {
    box->setCurrentIndex(value >= 0 && value < box->count() ? value : -1);
}

// An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
// states are set. An id that fits no button leaves none checked, and checkedId() then gives -1.
void CheckOnly(QButtonGroup* group, int id) {
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(group->id(b) == id);
    group->setExclusive(true);
}

}  // namespace

DeviceConfigDialog::DeviceConfigDialog(QWidget* parent, DeckLinkOutSettings* record, int index,
                                       bool modeless)
    : QDialog(parent), m_record(record), m_index(index), m_modeless(modeless) {
    setWindowTitle(Text("Device Settings", "Impostazioni dispositivo"));
    setStyleSheet("QDialog { background-color: rgb(40,40,46); color: rgb(245,245,245); }"
                  "QLabel, QGroupBox, QPushButton, QRadioButton, QCheckBox { background-color: "
                  "rgb(40,40,46); color: rgb(245,245,245); }"
                  "QComboBox { background-color: rgb(30,30,35); color: rgb(245,245,245); }");

    auto* video = new QGroupBox(Text("Video Output", "Uscita video"), this);
    auto* videoGrid = new QGridLayout(video);
    m_connector = new QComboBox(video);
    // The item order is the stored iAnalogOutFormat, and ConnectionFor in SdiGlOut.cpp indexes its
    // table with the same number, so both must change together.
    m_connector->addItems(
        {"SDI", "HDMI", "Composite", "Component SMPTE", "Component Betacam", "SVideo SMPTE"});
    videoGrid->addWidget(
        new QLabel(Text("Analog Output Format", "Formato uscita analogica"), video), 0, 0);
    videoGrid->addWidget(m_connector, 0, 1);

    auto* black = new QGroupBox(Text("Black Level", "Livello nero"), video);
    auto* blackRow = new QHBoxLayout(black);
    m_blackLevel = new QButtonGroup(this);
    const char* const levels[] = {"7.5 IRE", "0 IRE"};
    for (int i = 0; i < 2; ++i) {
        auto* b = new QRadioButton(levels[i], black);
        // The button id is the stored iAnalogBlackLev, so the order of the levels array must stay
        // as it is.
        m_blackLevel->addButton(b, i);
        blackRow->addWidget(b);
    }
    videoGrid->addWidget(black, 1, 0, 1, 2);

    auto* key = new QGroupBox(Text("Key Settings", "Impostazioni key"), this);
    auto* keyRow = new QHBoxLayout(key);
    m_keyMode = new QButtonGroup(this);
    const QString keys[] = {Text("Disabled", "Disabilitato"), Text("Internal Key", "Key interno"),
                            Text("External Key", "Key esterno")};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(keys[i], key);
        // Ids 0, 1 and 2 equal kKeyDisabled, kKeyInternal and kKeyExternal, which OpenDevice
        // compares the stored value with.
        m_keyMode->addButton(b, i);
        keyRow->addWidget(b);
    }

    auto* threeD =
        new QGroupBox(Text("3D Settings (optional)", "Impostazioni 3D (opzionale)"), this);
    auto* threeDRow = new QHBoxLayout(threeD);
    m_tile = new QCheckBox(
        Text("Use tile mode over side by side output", "Usa modo tile su uscita affiancata"),
        threeD);
    threeDRow->addWidget(m_tile);

    // Kept in the data exchange but never shown: the delays are loaded, saved
    // and reset with the rest.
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
    buttons->addWidget(m_ok);
    buttons->addWidget(m_default);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(video);
    layout->addWidget(key);
    layout->addWidget(threeD);
    layout->addWidget(delays);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_default, &QPushButton::clicked, this, [this] { SetDefault(); });

    // Comes last because ShowMirror uses the controls created above. It also overwrites the
    // caller's record with the stored values.
    Reload();
}

// Writes the record and not the controls, so edits dropped by reject() stay out of the store. A
// null record makes the save return -1 without writing.
DeviceConfigDialog::~DeviceConfigDialog() {
    SaveDeckLinkOutSettings(m_record, m_index);
}

void DeviceConfigDialog::Reload() {
    if (!m_record) return;
    LoadDeckLinkOutSettings(m_record, m_index);
    m_mirror = *m_record;
    // Only the mirror is limited: a loaded 40 becomes 32 here while the record keeps 40 until
    // MirrorToRecord copies the mirror over it.
    m_mirror.iPreviewAudDelay = std::clamp(m_mirror.iPreviewAudDelay, 0, 32);
    m_mirror.iPreviewVidDelay = std::clamp(m_mirror.iPreviewVidDelay, 0, 32);
    ShowMirror();
}

void DeviceConfigDialog::ShowMirror() {
    SetIndex(m_connector, m_mirror.iAnalogOutFormat);
    CheckOnly(m_blackLevel, m_mirror.iAnalogBlackLev);
    CheckOnly(m_keyMode, m_mirror.iKeyOutMode);
    m_tile->setChecked(m_mirror.iTileMode != 0);
    SetIndex(m_audioDelay, m_mirror.iPreviewAudDelay);
    SetIndex(m_videoDelay, m_mirror.iPreviewVidDelay);
}

// Covers just the six values that have controls. The others, such as iVertOff, keep what Reload or
// SetDefault put in the mirror.
void DeviceConfigDialog::TakeControls() {
    m_mirror.iAnalogOutFormat = m_connector->currentIndex();
    m_mirror.iAnalogBlackLev = m_blackLevel->checkedId();
    m_mirror.iKeyOutMode = m_keyMode->checkedId();
    m_mirror.iTileMode = m_tile->isChecked() ? 1 : 0;
    m_mirror.iPreviewAudDelay = m_audioDelay->currentIndex();
    m_mirror.iPreviewVidDelay = m_videoDelay->currentIndex();
}

void DeviceConfigDialog::MirrorToRecord() {
    if (!m_record) return;
    // The board type and the two preview switches are never edited here.
    const DeckLinkOutSettings keep = *m_record;
    *m_record = m_mirror;
    // The whole-record copy has just overwritten these three with the mirror's values from the
    // last Reload, so they are put back from the copy taken before it.
    m_record->iBoardType = keep.iBoardType;
    m_record->iDisableVidPreview = keep.iDisableVidPreview;
    m_record->iDisableAudPreview = keep.iDisableAudPreview;
    SaveDeckLinkOutSettings(m_record, m_index);
}

// The controls must reach the mirror before the mirror is stored, or the previous values would be
// saved. A modeless panel only hides, so it can be shown again.
void DeviceConfigDialog::accept() {
    TakeControls();
    MirrorToRecord();
    if (m_modeless)
        hide();
    else
        QDialog::accept();
}

// Record and mirror stay untouched, but a hidden panel keeps the abandoned edits in its controls
// until Reload shows the stored values again.
void DeviceConfigDialog::reject() {
    // Escape and the close button: nothing is stored.
    if (m_modeless)
        hide();
    else
        QDialog::reject();
}

void DeviceConfigDialog::SetDefault() {
    m_mirror.iPreviewAudDelay = 8;
    m_mirror.iPreviewVidDelay = 8;
    m_mirror.iReferenceSource = 0;
    m_mirror.iReferenceSel = 0;
    m_mirror.iAnalogOutFormat = 0;
    m_mirror.iVertOff = 0;
    m_mirror.iHOff = 0;
    m_mirror.iAnalogInputFormat = 0;
    m_mirror.iKBox = 0;
    // The three lists must show the defaults before TakeControls runs, because it reads them back
    // and would otherwise replace the defaults with the old selections.
    SetIndex(m_connector, m_mirror.iAnalogOutFormat);
    SetIndex(m_audioDelay, m_mirror.iPreviewAudDelay);
    SetIndex(m_videoDelay, m_mirror.iPreviewVidDelay);
    TakeControls();  // key mode, tile mode and black level keep what is shown
    MirrorToRecord();
}
