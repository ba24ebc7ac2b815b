// "Trim Window" page of the settings window: the trim window's preview.
#pragma once

#include <QButtonGroup>

#include "app/setup/SetupPageBase.h"

class SetupTrimWin : public CSetupPage {
    Q_OBJECT
public:
    // services: what the page asks of the program; it must outlive the page.
    SetupTrimWin(QWidget* parent, hx::setup::SetupServices& services);

    // Loads the settings, then rebuilds the preview device list.
    void ShowInParent(QWidget* parent) override;
    void LoadFromSettings() override;
    void SaveToSettings() override;

    // Names of the secondary video outputs the list offers, in list order.
    const QStringList& DeviceNames() const { return m_Devices; }

protected:
    void OnInitDialog() override;
    // The two lists start at one x, clear of the wider of their labels.
    void OnTextsFitted() override;

private:
    void Exchange(bool save);
    // Members into the stored record (store) or the record into members.
    void CarryStored(bool store);
    void FillDeviceList();

    int m_nPreviewAR = 0;
    int m_nPreviewMode = 0;
    int m_nScaleMode = 0;
    int m_nArCorrMode = 0;
    int m_nPreviewDevice = 0;
    QStringList m_Devices;

    QLabel* m_pARLabel = nullptr;
    QLabel* m_pModeLabel = nullptr;
    CVisualComboBox* m_pAR = nullptr;
    CVisualComboBox* m_pMode = nullptr;
    CVisualComboBox* m_pDevice = nullptr;
    QButtonGroup* m_pScale = nullptr;
    QButtonGroup* m_pArCorr = nullptr;
};
