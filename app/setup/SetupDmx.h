// "Dmx Device" page of the settings window: which interface carries the DMX
// output (USB OpenDMX, an Art-Net node on a local network interface, or the
// network XDL device) and how it runs. Changes that affect the running
// interface post "Restart DMX" (33700) to the settings window.
#pragma once

#include <QButtonGroup>
#include <memory>

#include "app/setup/SetupPageBase.h"

struct LocalIpTable;

class SetupDmx : public CSetupPage {
    Q_OBJECT
public:
    // services: what the page asks of the program; it must outlive the page.
    SetupDmx(QWidget* parent, hx::setup::SetupServices& services);
    ~SetupDmx() override;

    // Base operation, then the node list, the settings and the buttons.
    void ShowInParent(QWidget* parent) override;
    void LoadFromSettings() override;
    // Stores with ConfigStore::Save (record and project block).
    void SaveToSettings() override;

    void FillLocalInterfaces();
    void FillArtnetNodes();
    void UpdateRescanButtons();

    // The interface type last applied by a radio click in this run (-1 until
    // the first click), so the first click of a run always restarts the
    // output.
    static int LastAppliedInterfaceType() { return s_nLastAppliedType; }
    static void ResetLastAppliedInterfaceType() { s_nLastAppliedType = -1; }

    // Universe texts as shown (0 to 3).
    QString UniverseText(int u) const { return (u >= 0 && u < 4) ? m_strUniverse[u] : QString(); }
    // Entries of the local address table.
    int LocalAddressCount() const;

protected:
    void OnInitDialog() override;

private:
    void Exchange(bool save);
    void OnRadio();
    void OnRemoteAddressDone();
    void OnListChange();
    void OnRescan();

    static int s_nLastAppliedType;

    int m_nInterfaceType = 0;
    QString m_strRemoteAddress;
    int m_nClearUnusedChannel = 0;
    int m_bEnableExternalUsb = 0;
    int m_nDmxDelayShift = 0;
    QString m_strUniverse[4];
    std::unique_ptr<LocalIpTable> m_pAddresses;

    QButtonGroup* m_pType = nullptr;
    CCustomEdit* m_pRemote = nullptr;
    CVisualComboBox* m_pClear = nullptr;
    CCustomCheckButton* m_pUsb = nullptr;
    CVisualComboBox* m_pDelay = nullptr;
    CVisualComboBox* m_pLocal = nullptr;
    CVisualComboBox* m_pNode = nullptr;
    CCustomEdit* m_pUniverse[4] = {};
    GradientButton* m_pRescanUsb = nullptr;
    GradientButton* m_pRescanArtnet = nullptr;
};
