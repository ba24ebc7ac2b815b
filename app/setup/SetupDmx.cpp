/*
 * Edits the DMX output settings by moving them between the controls, the page's members and
 * g_ConfigStore.mainConfig. LoadFromSettings goes from record to members to controls, and
 * SaveToSettings goes the other way. The handlers save first, then post Restart_DMX where the
 * change calls for it, and some then refill the node list. That order matters: FillArtnetNodes
 * ends by writing the members back into the controls, so an edit not yet saved would be lost.
 */
#include "app/setup/SetupDmx.h"
#include "platform/ui/StringTable.h"

#include <QApplication>
#include <QLabel>

#include "common/core/SerialPort.h"
#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/CommandIds.h"

namespace {

// These numbers are both the radio button ids and the values stored in iInterfaceType, so
// renumbering them would change the meaning of existing settings.
constexpr int kTypeUsb = 0;
constexpr int kTypeArtnet = 1;
constexpr int kTypeXdl = 2;
// The header sizes m_strUniverse and m_pUniverse with a literal 4. Raising this alone would make
// the loops run past both arrays.
constexpr int kMaxUniverses = 4;
// Address fields of the record hold 19 characters and the NUL.
constexpr int kAddressTextMax = sizeof(MainConfig::sRemoteAddress) - 1;

// A node's text field, never read past its end.
template <size_t N>
QString fieldText(const char (&field)[N]) {
    return QString::fromStdString(hx::GetText(field));
}

// Qt keeps override cursors on a stack, so each set needs one restore; the destructor provides it
// however the scope is left.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Shared by all instances and kept when the page is destroyed, so reopening the page and clicking
// the same type again posts no further restart.
int SetupDmx::s_nLastAppliedType = -1;

SetupDmx::SetupDmx(QWidget* parent, hx::setup::SetupServices& services)
    : CSetupPage(11108, parent, services), m_pAddresses(std::make_unique<LocalIpTable>()) {
    // Loops over the table and LocalAddressCount see an empty table until FillLocalInterfaces
    // succeeds.
    m_pAddresses->count = 0;
    for (QString& u : m_strUniverse) u = QString::fromStdString(hx::translateText("Disabled"));
}

// Defined here because the header only declares LocalIpTable, and unique_ptr needs the complete
// type to delete it.
SetupDmx::~SetupDmx() = default;

int SetupDmx::LocalAddressCount() const {
    return m_pAddresses->count;
}

void SetupDmx::OnInitDialog() {
    m_pType = new QButtonGroup(this);
    AddLabel(0, "USB OpenDMX Interface", Du(6, 4, 200, 10));
    AddRadio(m_pType, kTypeUsb, 1455, "Use external OpenDMX512 interface on USB",
             Du(12, 16, 200, 11));
    m_pRescanUsb = AddButton(1018, "Rescan", Du(240, 14, 50, 14));

    AddLabel(0, "Artnet Node", Du(6, 34, 200, 10));
    AddRadio(m_pType, kTypeArtnet, 1456, "Use Artnet DMX Node", Du(12, 46, 120, 11));
    m_pNode = AddList(1007, {}, Du(136, 44, 100, 14));
    m_pRescanArtnet = AddButton(1019, "Rescan", Du(240, 44, 50, 14));
    const int universeIds[kMaxUniverses] = {1537, 1538, 1116, 1117};
    for (int u = 0; u < kMaxUniverses; ++u) {
        // Two columns and two rows: universe 3 lands at x = 12 + 140 = 152 and y = 62 + 16 = 78.
        const int x = 12 + (u % 2) * 140;
        const int y = 62 + (u / 2) * 16;
        // Universes are numbered from 0 here, while the port in the field's text counts from 1.
        AddLabel(0, QString::fromStdString(hx::translateText("Universe %1")).arg(u),
                 Du(x, y + 2, 38, 10));
        m_pUniverse[u] = AddEdit(universeIds[u], Du(x + 40, y, 94, 13), 0);
        m_pUniverse[u]->setReadOnly(true);
    }

    AddLabel(0, "Network XDL Device", Du(6, 98, 200, 10));
    AddRadio(m_pType, kTypeXdl, 935, "Use external XDL device on selected network",
             Du(12, 110, 200, 11));
    AddLabel(0, "Local Network interface", Du(12, 126, 110, 10));
    m_pLocal = AddList(1003, {}, Du(126, 124, 100, 14));
    AddLabel(0, "Remote XDL Device Address", Du(12, 144, 110, 10));
    // The record's field holds 19 characters: longer input is not accepted.
    m_pRemote = AddEdit(1113, Du(126, 142, 100, 13), kAddressTextMax);
    m_pUsb = AddCheck(1261, "Enable External XDL USB device channels", Du(12, 160, 200, 11));

    AddLabel(0, "DMX Clear Channels Mode", Du(6, 182, 116, 10));
    m_pClear = AddList(1005, {"Auto Mode", "Clear All Unused Channels", "No Clear"},
                       Du(126, 180, 110, 14));
    QStringList delays = {"Disabled"};
    // Entry n reads n * 10 ms after "Disabled" at 0: entry 3 is "30ms" and the last, 25, is
    // "250ms".
    for (int ms = 10; ms <= 250; ms += 10) delays << QString("%1ms").arg(ms);
    AddLabel(0, "DMX Resync Delay", Du(6, 200, 116, 10));
    m_pDelay = AddList(1006, delays, Du(126, 198, 110, 14));

    // Qt emits buttonClicked, activated and clicked for user actions, not when code sets a
    // selection or check state, so Exchange(false) does not set off another save. The node list
    // has no handler, so choosing in it stores nothing.
    connect(m_pType, &QButtonGroup::buttonClicked, this, [this] { OnRadio(); });
    OnFocusOut(m_pRemote, [this] { OnRemoteAddressDone(); });
    for (QComboBox* l : {static_cast<QComboBox*>(m_pLocal), static_cast<QComboBox*>(m_pClear),
                         static_cast<QComboBox*>(m_pDelay)})
        connect(l, &QComboBox::activated, this, [this] { OnListChange(); });
    connect(m_pUsb, &QAbstractButton::clicked, this, [this] { SaveToSettings(); });
    connect(m_pRescanUsb, &QAbstractButton::clicked, this, [this] { OnRescan(); });
    connect(m_pRescanArtnet, &QAbstractButton::clicked, this, [this] { OnRescan(); });

    // The fill methods write to the controls, and FillArtnetNodes touches all those in Exchange,
    // so these calls have to follow their creation.
    FillLocalInterfaces();
    FillArtnetNodes();
    UpdateRescanButtons();
}

void SetupDmx::ShowInParent(QWidget* parent) {
    CChildDialog::ShowInParent(parent);
    // This shows the members as they were before loading; LoadFromSettings then replaces them. The
    // buttons come last because they depend on the interface type just loaded.
    FillArtnetNodes();
    LoadFromSettings();
    UpdateRescanButtons();
}

// The local address and node lists are not covered here. The former is matched in LoadFromSettings
// and stored in SaveToSettings, the latter is filled in FillArtnetNodes.
void SetupDmx::Exchange(bool save) {
    ExchangeRadio(save, m_pType, m_nInterfaceType);
    ExchangeText(save, m_pRemote, m_strRemoteAddress);
    ExchangeList(save, m_pClear, m_nClearUnusedChannel);
    ExchangeCheck(save, m_pUsb, m_bEnableExternalUsb);
    ExchangeList(save, m_pDelay, m_nDmxDelayShift);
    // The universe fields are shown only: saving leaves their strings as
    // they are.
    if (!save)
        for (int u = 0; u < kMaxUniverses; ++u) m_pUniverse[u]->setText(m_strUniverse[u]);
}

void SetupDmx::LoadFromSettings() {
    LoadStored();
    const MainConfig& c = g_ConfigStore.mainConfig;
    m_nInterfaceType = c.iInterfaceType;
    m_strRemoteAddress = QString::fromStdString(hx::GetText(c.sRemoteAddress));
    m_nClearUnusedChannel = c.iClearUnusedChannel;
    m_bEnableExternalUsb = c.iEnableExternalUsb;
    m_nDmxDelayShift = c.iDmxDelayShift;
    const std::string local = hx::GetText(c.sLocalAddress);
    // The stored address is matched by its text, so the order of the interfaces may change between
    // runs. Without a match the selection stays as it was.
    for (int i = 0; i < m_pAddresses->count; ++i) {
        if (hx::GetText(m_pAddresses->entries[i].address) == local) {
            m_pLocal->setCurrentIndex(i);
            break;
        }
    }
    Exchange(false);
}

void SetupDmx::SaveToSettings() {
    Exchange(true);
    MainConfig& c = g_ConfigStore.mainConfig;
    c.iInterfaceType = m_nInterfaceType;
    c.iClearUnusedChannel = static_cast<int8_t>(m_nClearUnusedChannel);
    c.iEnableExternalUsb = static_cast<int8_t>(m_bEnableExternalUsb);
    c.iDmxDelayShift = m_nDmxDelayShift;
    hx::SetText(c.sRemoteAddress, m_strRemoteAddress.toStdString());
    // With nothing selected the stored address is left alone, so an interface that is absent at
    // the moment does not erase the setting.
    const int sel = m_pLocal->currentIndex();
    if (sel >= 0 && sel < m_pAddresses->count)
        hx::SetText(c.sLocalAddress, hx::GetText(m_pAddresses->entries[sel].address));
    SaveStored();
}

void SetupDmx::FillLocalInterfaces() {
    m_pLocal->clear();
    LocalIpTable table{};
    // Zero means success. On any other result the previous table is kept and the list is rebuilt
    // from it.
    if (m_Services.GetLocalAddresses(&table) == 0) {
        // The table's count comes from elsewhere: never trust it past the room.
        if (table.count < 0) table.count = 0;
        if (table.count > LocalIpTable::kCapacity) table.count = LocalIpTable::kCapacity;
        *m_pAddresses = table;
    }
    // QComboBox makes the first item added to an empty list current, so the selection is set after
    // this loop.
    for (int i = 0; i < m_pAddresses->count; ++i)
        m_pLocal->addItem(QString::fromStdString(hx::GetText(m_pAddresses->entries[i].address)));
    // A single address is selected and locked, so the next save stores it even if another one was
    // stored before.
    if (m_pAddresses->count <= 1) {
        m_pLocal->setCurrentIndex(m_pAddresses->count == 1 ? 0 : -1);
        m_pLocal->setEnabled(false);
    } else {
        // No choice until the stored address selects one.
        m_pLocal->setCurrentIndex(-1);
        m_pLocal->setEnabled(true);
    }
}

void SetupDmx::FillArtnetNodes() {
    WaitCursor wait;
    m_pNode->clear();
    auto& s = m_Services;
    const int count = s.GetArtnetNodeCount();
    hx::setup::ArtnetNodeInfo node;
    // The list may shrink between the count and the lookup: a missing node
    // counts as none.
    const bool haveNode = count >= 1 && s.GetArtnetNode(0, &node);
    if (haveNode) {
        // Every node found, in the order they answered; the universes are
        // the first node's ports, where the output sends.
        m_pNode->addItem(fieldText(node.longName));
        hx::setup::ArtnetNodeInfo other;
        for (int i = 1; i < count && s.GetArtnetNode(i, &other); ++i)
            m_pNode->addItem(fieldText(other.longName));
        // Limits the reported port count to 0 to 4: 6 becomes 4 and -1 becomes 0. A node with 2
        // ports fills universes 0 and 1 with its short name and "Port:1" or "Port:2", and the
        // other two show "Disabled".
        const int ports =
            node.numPorts < 0 ? 0 : (node.numPorts > kMaxUniverses ? kMaxUniverses : node.numPorts);
        for (int u = 0; u < kMaxUniverses; ++u)
            m_strUniverse[u] = u < ports
                ? QString("%1  Port:%2").arg(fieldText(node.shortName)).arg(u + 1)
                : QString::fromStdString(hx::translateText("Disabled"));
    } else {
        m_pNode->addItem(QString::fromStdString(hx::translateText("Disabled")));
        for (QString& u : m_strUniverse) u = QString::fromStdString(hx::translateText("Disabled"));
    }
    // Writes every exchanged member to its control, not just the universe texts, so callers with
    // pending edits have to save them first.
    Exchange(false);
    // The first node is shown; "Disabled" without one.
    m_pNode->setCurrentIndex(0);
    m_pNode->setEnabled(haveNode && m_pNode->count() > 1);
}

void SetupDmx::UpdateRescanButtons() {
    m_pRescanUsb->EnableButton(m_nInterfaceType == kTypeUsb);
    m_pRescanArtnet->EnableButton(m_nInterfaceType == kTypeArtnet);
}

// Saving first brings the clicked type into m_nInterfaceType. From -1, a click on USB (0) restarts
// the output, a second click on it does not, and a click on Artnet (1) does.
void SetupDmx::OnRadio() {
    SaveToSettings();
    if (m_nInterfaceType != s_nLastAppliedType) PostToParent(hx::cmd::Restart_DMX);
    s_nLastAppliedType = m_nInterfaceType;
    UpdateRescanButtons();
}

void SetupDmx::OnRemoteAddressDone() {
    SaveToSettings();
    if (m_nInterfaceType == kTypeArtnet) PostToParent(hx::cmd::Restart_DMX);
}

void SetupDmx::OnListChange() {
    SaveToSettings();
    if (m_nInterfaceType == kTypeArtnet) PostToParent(hx::cmd::Restart_DMX);
    FillArtnetNodes();
}

// Serves both Rescan buttons without asking which was pressed, since UpdateRescanButtons enables
// just the one of the current type. The restart is posted even when no setting has changed.
void SetupDmx::OnRescan() {
    SaveToSettings();
    PostToParent(hx::cmd::Restart_DMX);
    FillArtnetNodes();
}

#include "moc_SetupDmx.cpp"
