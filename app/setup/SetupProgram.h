// "Program" page of the settings window: preview, audio and overlay settings.
#pragma once

#include "app/setup/SetupPageBase.h"

class SetupProgram : public CSetupPage {
    Q_OBJECT
public:
    // services: what the page asks of the program; it must outlive the page.
    SetupProgram(QWidget* parent, hx::setup::SetupServices& services);

    void LoadFromSettings() override;
    void SaveToSettings() override;

protected:
    void OnInitDialog() override;

private:
    // Controls into members (save) or members into controls.
    void Exchange(bool save);
    // Members into the stored record (store) or the record into members.
    void CarryStored(bool store);
    void OnAudioPreviewSetup();
    void OnScreenSaver();
    void OnPrebuffer();

    int m_nPreviewAR = 0;
    int m_nPreviewMode = 0;
    int m_bDisableAudioPreview = 0;
    int m_bDisableScreenSaver = 0;
    int m_nTCOverlay = 0;
    int m_nOverlayPosX = 0;
    int m_nOverlayPosY = 0;
    int m_bEnableFrameInOverlay = 0;
    int m_bScrubEnabled = 0;
    int m_nPrebufferMode = 0;
    int m_nScrubSize = 0;
    int m_nPauseScrubMode = 0;

    CVisualComboBox* m_pPreviewAR = nullptr;
    CVisualComboBox* m_pPreviewMode = nullptr;
    CCustomCheckButton* m_pDisableAudioPreview = nullptr;
    CCustomCheckButton* m_pDisableScreenSaver = nullptr;
    CVisualComboBox* m_pTCOverlay = nullptr;
    CCustomEdit* m_pOverlayX = nullptr;
    CCustomEdit* m_pOverlayY = nullptr;
    CCustomCheckButton* m_pShowFrames = nullptr;
    CCustomCheckButton* m_pScrub = nullptr;
    CVisualComboBox* m_pPrebuffer = nullptr;
    CVisualComboBox* m_pScrubSize = nullptr;
    CVisualComboBox* m_pPauseMode = nullptr;
};
