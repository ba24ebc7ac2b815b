// "Timeline" page of the settings window: timeline behaviour and defaults.
#pragma once

#include "app/setup/SetupPageBase.h"

class SetupTimeline : public CSetupPage {
    Q_OBJECT
public:
    // services: what the page asks of the program; it must outlive the page.
    SetupTimeline(QWidget* parent, hx::setup::SetupServices& services);

    void LoadFromSettings() override;
    void SaveToSettings() override;

    // Ranges of the number fields.
    static constexpr int kTrackSizeMin = 2;
    static constexpr int kTrackSizeMax = 200;
    static constexpr int kEffectTrackSizeMax = 50;
    static constexpr int kVideoTracksMax = 16;
    static constexpr int kAudioTracksMax = 32;
    static constexpr int kMinTracks = 2;

protected:
    void OnInitDialog() override;

private:
    void Exchange(bool save);

    struct CheckState {
        int id;
        CCustomCheckButton* box;
        int value;
    };
    // Check boxes by control id, in the order the table lists them.
    std::vector<CheckState> m_Checks;
    int& CheckValue(int id);

    int m_nAutoResizeClip = 0;
    int m_nAutoARResize = 0;
    int m_nDefTrackVideoSizeY = 0;
    int m_nDefTrackAudioSizeY = 0;
    int m_nDefTimeZoom = 0;
    int m_nMarkoutOffsetSec = 0;
    QString m_strDefaultTimelineLen;
    QString m_strDefaultImageSize;
    // Exchanged through controls this page keeps hidden: they pass through.
    int m_nDefTrackEffectSizeY = 0;
    int m_nNumVidTraks = 0;
    int m_nNumAudTraks = 0;
    int m_bAutoAudioDissolve = 0;
    int m_bEnableAutoDissolve = 0;

    CVisualComboBox* m_pAutoResizeClip = nullptr;
    CVisualComboBox* m_pAutoAR = nullptr;
    CVisualComboBox* m_pTimeZoom = nullptr;
    CVisualComboBox* m_pMarkout = nullptr;
    CCustomEdit* m_pVideoSize = nullptr;
    CCustomEdit* m_pAudioSize = nullptr;
    CCustomEdit* m_pTimelineLen = nullptr;
    CCustomEdit* m_pImageSize = nullptr;
};
