/*
 * Builds a settings page and moves its values through three places: the controls, the int members
 * and the byte fields of the stored main record. A user action on a connected list or radio group
 * saves at once: controls go into members, members into the record, and the record is written out.
 * Showing the page runs the other way, from the record to the members to the controls, and then
 * rebuilds the output device list. That list is built last because its selection comes from a
 * member that the load has just set.
 */
#include "app/setup/SetupTrimWin.h"

#include <QLabel>
#include <algorithm>

#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/settings/ConfigStore.h"

namespace {
// MixDevice::GetName hands out at most 200 bytes with the NUL.
constexpr int kDeviceNameMax = 199;
}  // namespace

SetupTrimWin::SetupTrimWin(QWidget* parent, hx::setup::SetupServices& services)
    : CSetupPage(20186, parent, services) {}

void SetupTrimWin::OnInitDialog() {
    m_pARLabel = AddLabel(0, "Aspect Ratio", Du(8, 8, 80, 10));
    m_pAR = AddList(1004, {"Auto", "16:9", "4:3", "Square Pixels", "1.85:1", "2.35:1", "2.40:1"},
                    Du(90, 6, 90, 14));
    m_pModeLabel = AddLabel(0, "Video preview type", Du(8, 26, 80, 10));
    m_pMode = AddList(1003, {"Auto", "Field 1", "Field 2"}, Du(90, 24, 90, 14));

    m_pScale = new QButtonGroup(this);
    AddLabel(0, "Clip Scale Mode", Du(8, 48, 100, 10));
    const char* scale[] = {"None", "Fast", "Linear", "Cubic"};
    // The group id is the stored mode and the control id is 1249 plus that mode, so mode 2 checks
    // control 1251, "Linear".
    for (int i = 0; i < 4; ++i)
        AddRadio(m_pScale, i, 1249 + i, scale[i], Du(14, 60 + i * 12, 80, 11));

    m_pArCorr = new QButtonGroup(this);
    AddLabel(0, "Clip AR Correction", Du(150, 48, 100, 10));
    const char* corr[] = {"None", "Crop", "Letter Box"};
    for (int i = 0; i < 3; ++i)
        AddRadio(m_pArCorr, i, 1254 + i, corr[i], Du(156, 60 + i * 12, 80, 11));

    // The preview output device: kept by the page, hidden as the template
    // has it.
    QLabel* label = AddLabel(0, "Preview Output Device", Du(8, 120, 90, 10));
    m_pDevice = AddList(1355, {}, Du(100, 118, 150, 14));
    label->hide();
    m_pDevice->hide();

    // Both signals fire on user actions and not on setCurrentIndex or setChecked, so filling the
    // controls during a load does not save them back.
    auto save = [this] { SaveToSettings(); };
    connect(m_pAR, &QComboBox::activated, this, save);
    connect(m_pMode, &QComboBox::activated, this, save);
    connect(m_pDevice, &QComboBox::activated, this, save);
    connect(m_pScale, &QButtonGroup::buttonClicked, this, save);
    connect(m_pArCorr, &QButtonGroup::buttonClicked, this, save);
}

void SetupTrimWin::OnTextsFitted() {
    const int gap = Du(0, 0, 4, 0).width();
    // QRect::right() is x + width - 1, hence the extra 1. The lists' own x goes in less gap + 1,
    // so it comes back unchanged and the lists never move left. With gap 6 and lists at 110, a
    // label ending at 120 gives 127, while labels ending at 90 leave 110.
    const int x = std::max({m_pARLabel->geometry().right(), m_pModeLabel->geometry().right(),
                            m_pAR->x() - gap - 1, m_pMode->x() - gap - 1}) +
        gap + 1;
    m_pAR->move(x, m_pAR->y());
    m_pMode->move(x, m_pMode->y());
}

void SetupTrimWin::ShowInParent(QWidget* parent) {
    CSetupPage::ShowInParent(parent);
    FillDeviceList();
}

void SetupTrimWin::FillDeviceList() {
    m_Devices.clear();
    m_pDevice->clear();
    auto& s = m_Services;
    if (s.HasDeviceManager()) {
        std::vector<hx::setup::OutputDeviceInfo> devices;
        if (s.GetSecondaryOutputDevices(&devices) == 0) {
            for (const auto& d : devices) {
                // Skipped devices make a list index differ from the index in devices; the stored
                // number is the list index.
                if (d.mediaKind != 2 && d.mediaKind != 3) continue;
                // At most the name's 199 bytes, never half a character.
                char buffer[kDeviceNameMax + 1];
                hx::SetText(buffer, sizeof(buffer), d.name);
                const QString name = QString::fromUtf8(buffer);
                m_Devices << name;
                m_pDevice->addItem(name);
            }
        }
    }
    // With no entry at this index nothing is selected, and the next save then stores -1.
    SetListIndex(m_pDevice, m_nPreviewDevice);
}

void SetupTrimWin::Exchange(bool save) {
    ExchangeList(save, m_pAR, m_nPreviewAR);
    ExchangeList(save, m_pMode, m_nPreviewMode);
    ExchangeRadio(save, m_pScale, m_nScaleMode);
    ExchangeRadio(save, m_pArCorr, m_nArCorrMode);
    ExchangeList(save, m_pDevice, m_nPreviewDevice);
}

void SetupTrimWin::CarryStored(bool store) {
    struct ByteField {
        int SetupTrimWin::*member;
        int8_t MainConfig::*field;
    };
    // The members are int and the fields int8_t, so a value must fit -128 to 127; -1 for no
    // selection does.
    static constexpr ByteField kBytes[] = {
        {&SetupTrimWin::m_nPreviewAR, &MainConfig::iTrimPreviewAR},
        {&SetupTrimWin::m_nPreviewMode, &MainConfig::iTrimPreviewMode},
        {&SetupTrimWin::m_nScaleMode, &MainConfig::iTrimScaleMode},
        {&SetupTrimWin::m_nArCorrMode, &MainConfig::iTrimArCorrMode},
        {&SetupTrimWin::m_nPreviewDevice, &MainConfig::iTrimPreviewDevice},
    };
    CarryBytes(this, g_ConfigStore.mainConfig, kBytes, store);
}

void SetupTrimWin::LoadFromSettings() {
    LoadStored();
    CarryStored(false);
    Exchange(false);
}

void SetupTrimWin::SaveToSettings() {
    // The controls must be read first, or the record would receive the members' previous values.
    Exchange(true);
    CarryStored(true);
    SaveMainStored();
}

#include "moc_SetupTrimWin.cpp"
