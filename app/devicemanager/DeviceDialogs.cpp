/*
 * Builds the dialogs that choose a project's output device and format and the devices of its live
 * input slots, and keeps the choices in the registry as list positions. Both work through
 * DevicePick: Fill lists the manager's video devices, Take makes one current and loads its modes,
 * and CopyMode hands out one of those modes, so the calls depend on that order. When the user
 * picks a device or format, the handler reads the controls, selects again and shows the result.
 * The chosen modes stay in the dialog for the caller, and applying closes it with 1.
 */
#include "app/devicemanager/DeviceDialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "common/core/RegistryAccess.h"
#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "platform/ui/StringTable.h"

namespace {

int ReadChoice(const char* name) {
    return static_cast<int>(DeviceChoiceRegistry().ReadDword(kDeviceChoiceKey, name, 0));
}

// A choice of -1 is stored as 0xFFFFFFFF, and the cast in ReadChoice turns it back into -1.
void WriteChoice(const char* name, int value) {
    DeviceChoiceRegistry().WriteDword(kDeviceChoiceKey, name, static_cast<uint32_t>(value));
}

QPushButton* AddButton(QWidget* parent, QBoxLayout* row, const QString& text, int id) {
    auto* b = new QPushButton(text, parent);
    hx::kit::SetControlId(b, id);
    row->addWidget(b);
    return b;
}

GradientButton* SettingsButton(QWidget* parent, int id) {
    auto* b = new GradientButton(QStringLiteral("Settings"), parent);
    hx::kit::SetControlId(b, id);
    b->setEnabled(false);  // until a device with a settings dialog is chosen
    return b;
}

// The box widens with its entries, and the minimum of 16 characters keeps an empty one from
// collapsing.
QComboBox* Combo(QWidget* parent, int id) {
    auto* c = new QComboBox(parent);
    hx::kit::SetControlId(c, id);
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    c->setMinimumContentsLength(16);
    return c;
}

// The position of the format in modes that shows the same picture as mode
// (size, rate, fields), its own name preferred; -1 when there is none.
int SameFormatIn(CDeviceModeList& modes, const CDeviceModeData& mode) {
    int same = -1;
    for (int i = 0; i < modes.GetCount(); ++i) {
        const CDeviceModeData& m = modes.GetAt(i)->data;
        // Frame durations up to 1 apart count as the same rate, so a rounding difference does not
        // separate equal formats.
        if (m.width != mode.width || m.height != mode.height || m.fieldOrder != mode.fieldOrder ||
            std::fabs(m.frameDurationB - mode.frameDurationB) > 1)
            continue;
        // An equal name ends the search at once; otherwise the first format with the same picture
        // is remembered and returned after the loop. The length limit keeps the comparison inside
        // the field.
        if (std::strncmp(m.displayName, mode.displayName, sizeof m.displayName) == 0) return i;
        if (same < 0) same = i;
    }
    return same;
}

}  // namespace

CRegistryAccess DeviceChoiceRegistry() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}

// ---- DevicePick ----------------------------------------------------------------

MixDevice* DevicePick::At(int position) const {
    // Covers the -1 of a combo box without a selection as well as a position left over from a
    // longer list.
    if (position < 0 || position >= Count()) return nullptr;
    return *std::next(devices.begin(), position);
}

// The getter is a pointer to a member function, so one routine serves both output and input
// devices. False means there is no manager; an empty list still gives true. The current device and
// modes are left as they were, so follow with Take.
bool DevicePick::Fill(DeviceManager* manager, int (DeviceManager::*getter)(MixDeviceList*)) {
    devices.clear();
    if (!manager) return false;
    MixDeviceList all;
    (manager->*getter)(&all);
    // Audio-only devices are left out. Positions used elsewhere, stored ones included, therefore
    // count in this shortened list and not in the manager's.
    for (MixDevice* d : all)
        if (d->m_mediaKind == kDeviceMediaVideo || d->m_mediaKind == kDeviceMediaAudioVideo)
            devices.push_back(d);
    return true;
}

// Makes the device at position current. If there is none it returns false before changing
// anything, so the earlier device, modes and format box remain.
bool DevicePick::Take(int position, QComboBox* formats) {
    MixDevice* d = At(position);
    if (!d) return false;
    currentDevice = position;
    modes.RemoveAll();
    d->CopyModeList(&modes, 0);
    d->GetIndex(&deviceIndex);
    // A mode keeps the device's name in every language, so a project opens
    // on its device whatever language the program speaks then.
    char name[kDeviceNameSize + 1] = {};
    d->GetKey(name);
    // At most one byte less than the field is copied, which leaves room for the terminating zero.
    // Bytes behind the zero may remain from the previous device, so read the field as a string.
    const size_t length = strnlen(name, sizeof deviceName - 1);
    std::memcpy(deviceName, name, length);
    deviceName[length] = '\0';
    // Entries are added in the order of modes, so an index in the box is also the position to give
    // CopyMode.
    if (formats) {
        formats->clear();
        for (int i = 0; i < modes.GetCount(); ++i)
            formats->addItem(QString::fromUtf8(modes.GetAt(i)->data.displayName));
    }
    return true;
}

// Copies a mode and stamps the current device's name and index into it. The result then identifies
// its device by itself, which is what ChangeDeviceDialog matches against when it opens.
bool DevicePick::CopyMode(int position, CDeviceMode* mode) {
    CDeviceMode* m = modes.GetAt(position);
    if (!m || !mode) return false;
    mode->data = m->data;
    std::memcpy(mode->data.deviceName, deviceName, sizeof mode->data.deviceName);
    mode->data.deviceName[sizeof mode->data.deviceName - 1] = '\0';
    mode->data.deviceIndex = deviceIndex;
    return true;
}

// ---- ChangeDeviceDialog --------------------------------------------------------

ChangeDeviceDialog::ChangeDeviceDialog(QWidget* parent, DeviceManager* devices)
    : CCustomDialog(kTemplateId, parent), m_pDevices(devices) {
    RegisterDeviceDialogTexts();
    setWindowTitle(QStringLiteral("Change Device"));
    // These are fallbacks: OnInitDialog replaces them when it finds the project's own device and
    // format.
    m_nDeviceChoice = ReadChoice("newPrjTargetDevice");
    m_nFormatChoice = ReadChoice("newPrjTargetFormat");
}

// Builds the controls, then selects what m_Mode describes. The caller must have filled m_Mode
// before the dialog is shown.
void ChangeDeviceDialog::OnInitDialog() {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Target Device"), this), 0, 0, 1, 2);
    m_pDevice = Combo(this, kIdDevice);
    grid->addWidget(m_pDevice, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Target Format"), this), 2, 0);
    grid->addWidget(new QLabel(QStringLiteral("Audio Channels"), this), 2, 1);
    m_pFormat = Combo(this, kIdFormat);
    grid->addWidget(m_pFormat, 3, 0);
    m_pChannels = Combo(this, kIdChannels);
    m_pChannels->setMinimumContentsLength(0);
    m_pChannels->addItems({QStringLiteral("2 Channels"), QStringLiteral("4 Channels"),
                           QStringLiteral("8 Channels"), QStringLiteral("16 Channels")});
    grid->addWidget(m_pChannels, 3, 1);
    grid->setColumnStretch(0, 3);
    auto* row = new QHBoxLayout;
    m_pSettings = SettingsButton(this, kIdSettings);
    row->addWidget(m_pSettings);
    auto* rescan = AddButton(this, row, QStringLiteral("Rescan Dev."), kIdRescan);
    row->addStretch();
    AddButton(this, row, QStringLiteral("Cancel"), 2);
    AddButton(this, row, QStringLiteral("Apply"), 1)->setDefault(true);
    grid->addLayout(row, 4, 0, 1, 2);

    // The activated signal comes from the user's choice and not from setCurrentIndex, so
    // SelectDevice and SelectFormat can set the boxes without calling these handlers again.
    connect(m_pDevice, &QComboBox::activated, this, [this] { OnDeviceChanged(); });
    connect(m_pFormat, &QComboBox::activated, this, [this] { OnFormatChanged(); });
    connect(static_cast<QAbstractButton*>(m_pSettings), &QAbstractButton::clicked, this,
            [this] { OnSettings(); });
    connect(rescan, &QAbstractButton::clicked, this, [this] { OnRescan(); });

    // Has to be read before SelectFormat, because CopyMode overwrites all of m_Mode.data, the
    // channel count included.
    m_nAudioChannels = m_Mode.data.audioChannels;
    fillDevices();
    // The project's own device and format are shown, not the last choices
    // of a new project: applying the dialog unchanged changes nothing.
    const CDeviceModeData current = m_Mode.data;
    for (int i = 0; i < m_Pick.Count(); ++i) {
        // Both name and index must match, which tells apart two devices that carry the same name.
        int index = -1;
        m_Pick.At(i)->GetIndex(&index);
        if (m_Pick.At(i)->IsNamed(current.deviceName, sizeof current.deviceName) &&
            index == current.deviceIndex) {
            m_nDeviceChoice = i;
            break;
        }
    }
    SelectDevice(m_nDeviceChoice);
    const int same = SameFormatIn(m_Pick.modes, current);
    if (same >= 0) m_nFormatChoice = same;
    SelectFormat(m_nFormatChoice);
    if (m_nAudioChannels < 1 || m_nAudioChannels > 16) m_nAudioChannels = 2;
    // The box offers 2, 4, 8 and 16 channels. Other counts that pass the range check, such as 6,
    // fall to position 0, which is 2 channels.
    m_nChannelChoice = m_nAudioChannels == 4 ? 1
        : m_nAudioChannels == 8              ? 2
        : m_nAudioChannels == 16             ? 3
                                             : 0;
    showValues();
}

// Refills the box in the order of m_Pick, so positions agree. Clearing loses the selection, so
// callers go on with SelectDevice.
void ChangeDeviceDialog::fillDevices() {
    m_Pick.Fill(m_pDevices, &DeviceManager::GetOutputDevices);
    m_pDevice->clear();
    for (MixDevice* d : m_Pick.devices) {
        char name[kDeviceNameSize + 1] = {};
        // The box shows GetName, whereas Take stores GetKey; a device is recognised by the key and
        // not by the text seen here.
        d->GetName(name);
        m_pDevice->addItem(QString::fromUtf8(name));
    }
}

void ChangeDeviceDialog::takeValues() {
    m_nDeviceChoice = m_pDevice->currentIndex();
    m_nFormatChoice = m_pFormat->currentIndex();
    m_nChannelChoice = m_pChannels->currentIndex();
}

// Device and format are shown by SelectDevice and SelectFormat, which leaves the channel box.
void ChangeDeviceDialog::showValues() {
    m_pChannels->setCurrentIndex(m_nChannelChoice);
}

void ChangeDeviceDialog::SelectDevice(int choice) {
    if (m_Pick.Take(choice, m_pFormat)) {
        m_pSettings->setEnabled(m_Pick.At(choice)->HasDeviceSettings() != 0);
        std::memcpy(m_szDeviceName, m_Pick.deviceName, sizeof m_szDeviceName);
    }
    // A position past the end empties the selection: choice 3 with two devices shows none.
    m_pDevice->setCurrentIndex(choice < m_Pick.Count() ? choice : -1);
}

// A position past the end, or any position while there are no modes, changes nothing. A negative
// one falls back to the first format. The box moves once the mode has been copied to m_Mode.
void ChangeDeviceDialog::SelectFormat(int choice) {
    if (choice >= m_Pick.modes.GetCount()) return;
    if (choice < 0) choice = 0;
    if (!m_Pick.CopyMode(choice, &m_Mode)) return;
    m_pFormat->setCurrentIndex(choice);
}

void ChangeDeviceDialog::OnDeviceChanged() {
    takeValues();
    if (m_nDeviceChoice >= 0) {
        // The format stays as it was when the new device offers it.
        const CDeviceModeData before = m_Mode.data;
        SelectDevice(m_nDeviceChoice);
        // SameFormatIn gives -1 when the new device lacks the format, and max turns that into 0,
        // its first format.
        m_nFormatChoice = std::max(SameFormatIn(m_Pick.modes, before), 0);
        SelectFormat(m_nFormatChoice);
    }
    showValues();
}

void ChangeDeviceDialog::OnFormatChanged() {
    takeValues();
    if (m_nFormatChoice >= 0) SelectFormat(m_nFormatChoice);
    showValues();
}

void ChangeDeviceDialog::OnSettings() {
    if (MixDevice* d = m_Pick.At(m_Pick.currentDevice)) d->ShowDeviceSettings(this);
}

void ChangeDeviceDialog::OnRescan() {
    if (!m_pDevices) return;
    fillDevices();
    SelectDevice(m_nDeviceChoice);
    SelectFormat(m_nFormatChoice);
}

void ChangeDeviceDialog::OnOK() {
    // The choices of the last selection change, before the controls are read.
    WriteChoice("newPrjTargetDevice", m_nDeviceChoice);
    WriteChoice("newPrjTargetFormat", m_nFormatChoice);
    takeValues();
    // Same order as the entries of the channel box: position 2 gives 8. An empty selection gives 2
    // channels.
    static constexpr int kChannels[] = {2, 4, 8, 16};
    m_nAudioChannels =
        m_nChannelChoice >= 0 && m_nChannelChoice < 4 ? kChannels[m_nChannelChoice] : 2;
    // Written at the end, since each successful SelectFormat has replaced the channel count in
    // m_Mode with that of the device's mode.
    m_Mode.data.audioChannels = static_cast<int8_t>(m_nAudioChannels);
    done(1);
}

// ---- ChangeLiveDeviceDialog ----------------------------------------------------

namespace {
// Slots count from 0 in the code and from 1 in the registry: slot 0 gives "newPrjLiveDevice1".
std::string SlotValue(const char* base, int slot) {
    return base + std::to_string(slot + 1);
}
}  // namespace

ChangeLiveDeviceDialog::ChangeLiveDeviceDialog(QWidget* parent, DeviceManager* devices)
    : CCustomDialog(kTemplateId, parent), m_pDevices(devices) {
    RegisterDeviceDialogTexts();
    setWindowTitle(QStringLiteral("Change Live input Devices"));
}

void ChangeLiveDeviceDialog::OnInitDialog() {
    auto* top = new QVBoxLayout(this);
    for (int n = 0; n < kSlots; ++n) {
        auto* box = new QGroupBox(this);
        auto* grid = new QGridLayout(box);
        const QString number = QString::number(n + 1);
        grid->addWidget(new QLabel(QStringLiteral("Source Device Live ") + number, box), 0, 0);
        grid->addWidget(new QLabel(QStringLiteral("Format Live ") + number, box), 0, 1);
        m_pDevice[n] = Combo(box, kIdDevice[n]);
        m_pFormat[n] = Combo(box, kIdFormat[n]);
        grid->addWidget(m_pDevice[n], 1, 0);
        grid->addWidget(m_pFormat[n], 1, 1);
        m_pSettings[n] = SettingsButton(box, kIdSettings[n]);
        grid->addWidget(m_pSettings[n], 1, 2);
        m_pEnable[n] =
            new CCustomCheckButton(QStringLiteral("Enable"), CCustomCheckButton::CheckBox, box);
        m_pEnable[n]->setCheckable(true);
        hx::kit::SetControlId(m_pEnable[n], kIdEnable[n]);
        grid->addWidget(m_pEnable[n], 1, 3);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        top->addWidget(box);
        // The lambdas take n by value, as the loop variable is gone when they run. The clicked
        // signal is not sent by setChecked, so showValues does not set off OnEnable.
        connect(m_pEnable[n], &QAbstractButton::clicked, this, [this, n] { OnEnable(n); });
        connect(m_pDevice[n], &QComboBox::activated, this, [this, n] { OnDeviceChanged(n); });
        connect(m_pFormat[n], &QComboBox::activated, this, [this, n] { OnFormatChanged(n); });
        connect(static_cast<QAbstractButton*>(m_pSettings[n]), &QAbstractButton::clicked, this,
                [this, n] { OnSettings(n); });
    }
    auto* row = new QHBoxLayout;
    auto* rescan = AddButton(this, row, QStringLiteral("Rescan Dev."), kIdRescan);
    row->addStretch();
    AddButton(this, row, QStringLiteral("Cancel"), 2);
    AddButton(this, row, QStringLiteral("Apply"), 1)->setDefault(true);
    top->addLayout(row);
    connect(rescan, &QAbstractButton::clicked, this, [this] { OnRescan(); });

    for (int n = 0; n < kSlots; ++n) {
        m_Pick[n].Fill(m_pDevices, &DeviceManager::GetInputDevices);
        readChoices(n);
    }
    // The check boxes must be set before UpdateSlot, because UpdateEnableBox looks at them to
    // decide whether a slot without sources may still be switched off.
    showValues();
    for (int n = 0; n < kSlots; ++n) UpdateSlot(n);
}

void ChangeLiveDeviceDialog::readChoices(int n) {
    m_nDeviceChoice[n] = ReadChoice(SlotValue("newPrjLiveDevice", n).c_str());
    m_nFormatChoice[n] = ReadChoice(SlotValue("newPrjLiveFormat", n).c_str());
}

void ChangeLiveDeviceDialog::takeValues() {
    for (int n = 0; n < kSlots; ++n) {
        m_bSlotEnabled[n] = m_pEnable[n]->isChecked() ? 1 : 0;
        // An emptied (disabled) slot keeps its last choices.
        if (m_pDevice[n]->count() > 0) {
            m_nDeviceChoice[n] = m_pDevice[n]->currentIndex();
            m_nFormatChoice[n] = m_pFormat[n]->currentIndex();
        }
    }
}

void ChangeLiveDeviceDialog::showValues() {
    for (int n = 0; n < kSlots; ++n) m_pEnable[n]->setChecked(m_bSlotEnabled[n] != 0);
}

void ChangeLiveDeviceDialog::UpdateEnableBox(int n) {
    // A slot can be turned on only when there is a source to give it (one
    // that is on can always be turned off).
    const bool any = !m_Pick[n].devices.empty();
    m_pEnable[n]->setEnabled(any || m_pEnable[n]->isChecked());
    m_pEnable[n]->setToolTip(
        any ? QString()
            : QString::fromStdString(hx::translateText("No live input device was found.")));
}

// Rebuilds a slot from m_bSlotEnabled. A slot that is off ends with empty, disabled boxes, which
// takeValues recognises by the count of 0.
void ChangeLiveDeviceDialog::UpdateSlot(int n) {
    UpdateEnableBox(n);
    if (!m_pDevices) return;
    m_pDevice[n]->clear();
    m_pFormat[n]->clear();
    const bool on = m_bSlotEnabled[n] != 0;
    m_pDevice[n]->setEnabled(on);
    m_pFormat[n]->setEnabled(on);
    // Provisional for a slot that is on: SelectDevice then sets it by whether the chosen device
    // has settings.
    m_pSettings[n]->setEnabled(on);
    if (!on) return;
    for (MixDevice* d : m_Pick[n].devices) {
        char name[kDeviceNameSize + 1] = {};
        d->GetName(name);
        m_pDevice[n]->addItem(QString::fromUtf8(name));
    }
    // Read from the registry again, so a slot switched off and on returns to the last applied
    // choice and not to one made since the dialog opened.
    readChoices(n);
    SelectDevice(n, m_nDeviceChoice[n]);
    SelectFormat(n, m_nFormatChoice[n]);
}

void ChangeLiveDeviceDialog::SelectDevice(int n, int choice) {
    if (!m_Pick[n].Take(choice, m_pFormat[n])) return;
    m_pSettings[n]->setEnabled(m_Pick[n].At(choice)->HasDeviceSettings() != 0);
    m_pDevice[n]->setCurrentIndex(choice);
}

// A position outside the list leaves the slot's mode as it was; unlike in ChangeDeviceDialog, a
// negative one does not become the first format.
void ChangeLiveDeviceDialog::SelectFormat(int n, int choice) {
    if (choice < 0 || choice >= m_Pick[n].modes.GetCount()) return;
    m_pFormat[n]->setCurrentIndex(choice);
    m_Pick[n].CopyMode(choice, &m_SlotMode[n]);
}

void ChangeLiveDeviceDialog::OnEnable(int n) {
    // Must come before UpdateSlot, which goes by the stored flag and not by the check box, and
    // which empties the boxes whose choices are saved here.
    takeValues();
    UpdateSlot(n);
}

void ChangeLiveDeviceDialog::OnDeviceChanged(int n) {
    takeValues();
    if (m_nDeviceChoice[n] >= 0) {
        SelectDevice(n, m_nDeviceChoice[n]);
        // A new device starts at its first format; the earlier format is not searched for, as it
        // is in ChangeDeviceDialog.
        m_nFormatChoice[n] = 0;
        SelectFormat(n, 0);
    }
    showValues();
}

void ChangeLiveDeviceDialog::OnFormatChanged(int n) {
    takeValues();
    if (m_nFormatChoice[n] >= 0) SelectFormat(n, m_nFormatChoice[n]);
    showValues();
}

void ChangeLiveDeviceDialog::OnSettings(int n) {
    if (MixDevice* d = m_Pick[n].At(m_Pick[n].currentDevice)) d->ShowDeviceSettings(this);
}

void ChangeLiveDeviceDialog::OnRescan() {
    if (!m_pDevices) return;
    for (int n = 0; n < kSlots; ++n) {
        m_Pick[n].Fill(m_pDevices, &DeviceManager::GetInputDevices);
        SelectDevice(n, m_nDeviceChoice[n]);
        SelectFormat(n, m_nFormatChoice[n]);
        // The rescan may have found a first source or lost the last one, which decides whether the
        // slot can be switched on.
        UpdateEnableBox(n);
    }
}

void ChangeLiveDeviceDialog::OnOK() {
    takeValues();
    for (int n = 0; n < kSlots; ++n) {
        // A -1 is not written, so the registry keeps the earlier choice. Slots that are off write
        // the choices they kept, while the on or off state itself is not stored here.
        if (m_nDeviceChoice[n] >= 0)
            WriteChoice(SlotValue("newPrjLiveDevice", n).c_str(), m_nDeviceChoice[n]);
        if (m_nFormatChoice[n] >= 0)
            WriteChoice(SlotValue("newPrjLiveFormat", n).c_str(), m_nFormatChoice[n]);
    }
    done(1);
}

#include "moc_DeviceDialogs.cpp"
