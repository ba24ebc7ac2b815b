// CTrimObjEditBand: the strip under the trim window's picture: the window's
// clip as one video row (edges, mark points and level handles edited as on a
// timeline) over a time ruler with the play cursor. A click or drag on the
// ruler asks the trim window for a play position (the window's position
// thread seeks there); a middle-button drag asks for zoom steps.
#pragma once

#include <atomic>

#include "app/fixtures/keyframes/EditBand.h"

class CTrimObjEditBand : public CEditBandBase {
    Q_OBJECT
public:
    enum : int {
        kUpdateCursor = 32841,
        kUpdateFromMark = 33487,
        kSendZoomIn = 33494,
        kSendZoomOut = 33495,
        kMarkStartMove = 33257,
        kMarkUpdateMove = 33258,
        kMarkEndMove = 33259,
        kMarkRemovePoint = 33260,
        kMarkRemoveSelected = 33261,
        kExportMarkers = 33270,
        kImportMarkers = 33272,
    };
    static constexpr int kRowHeight = 33;

    CTrimObjEditBand(QWidget* parent, const CTimeline* timeline);
    ~CTrimObjEditBand() override;

    int SetTimeline(const CTimeline* timeline);
    int CursorX() const override;
    // The position (ms of media time) the trim window plays now, and the one
    // the operator asked for on the ruler. The window's position thread reads
    // and writes both.
    std::atomic<double> m_fCurrent{0}, m_fRequested{0};
    double m_fTimeOffset = 0;
    void RequestTimeAtX(int x, bool relative);
    int LastClickFrame() const { return m_nSeekFrame; }

    void OnExportMarkers();
    void OnImportMarkers();

protected:
    std::unique_ptr<CTimelineBaseTrack> MakeRow() override;
    int RowKind() const override { return 1; }
    int TickX(int i) const override;
    double LabelOriginMs() const override { return m_fOrigin; }
    void RulerSeek(int x) override { RequestTimeAtX(x, false); }
    void ZoomStep(int direction) override;
    int CursorThickTop() const override { return kRowHeight + 8; }
    int CursorLineX(int x) const override { return x; }
    void OnRulerButtonUp() override;

private:
    void EndMarkDrag();
    double m_fOrigin = 0;  // the clip's timecode origin (ms) for the labels
};
