// CChildFrame: the document windows inside the main frame (timelines,
// repositories, VU meters, preview/trim). Each keeps one slot of the
// project's window table and names, per edge, which split of the window
// presets that edge follows, so the preset manager can tile the frames and
// follow the user when an edge is dragged.
#pragma once

#include <QMdiSubWindow>

#include "platform/ui/CommandBus.h"

class CProject;
struct ProjectFrameRect;

class CChildFrame : public QMdiSubWindow, public hx::CommandFrame {
    Q_OBJECT
public:
    // Edge roles: what an edge follows.
    static constexpr int kFixed = 0;
    static constexpr int kColSplit1 = 10;
    static constexpr int kColSplit2 = 11;
    static constexpr int kRowSplit = 20;

    CChildFrame(int slot, const QString& title, QWidget* parent = nullptr);
    ~CChildFrame() override;

    int Slot() const { return m_nSlot; }
    int m_nLeftRole = kFixed, m_nRightRole = kFixed, m_nTopRole = kFixed, m_nBottomRole = kFixed;

    // Places the frame from its slot of project's window table (nothing
    // when there is no project or the slot is not in use).
    void PlaceFromSlot(const CProject* project);
    // Stores the frame's present rectangle into its slot of project's
    // window table (visible frames).
    void StorePlacement(CProject* project);
    // The frame's rectangle as the slot table keeps it.
    void GetNormalRect(ProjectFrameRect* out) const;

signals:
    // The user resized the frame (the window presets follow).
    void UserSized(CChildFrame* frame);

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    int m_nSlot;
    bool m_bPlacing = false;
    bool m_bUserSized = false;
};
