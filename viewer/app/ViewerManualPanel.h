// The viewer's fixture manual control: one tab per fixture of a stage
// object, each with the fixture panel of its kind. Every change is copied
// into the main window's shared manual-control clip and the main window is
// told to lay its values over the received DMX, so the stage shows them at
// once. Save keeps the values in the stage object; Exit and closing drop the
// override; Escape only hides the panel.
#pragma once

#include <QPoint>
#include <memory>
#include <vector>

#include "common/core/LockObj.h"
#include "common/model/Component.h"
#include "viewer/app/ViewerLibraryPanels.h"

class QTabBar;
class QVBoxLayout;

namespace hx::fix {
class FixtureEfBase;
}

class ViewerManualPanel : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20225;
    static constexpr int kPanelUsage = 3;  // the panels' manual-control mode

    // The panel for a fixture kind, null for a kind the viewer offers none.
    static hx::fix::FixtureEfBase* CreatePanel(int kind, QWidget* parent);

    // shared: the main window's clip, copied now and written on every change.
    explicit ViewerManualPanel(CComponent* shared, QWidget* parent = nullptr);
    ~ViewerManualPanel() override;  // drops the override

    void SetOwner(PanelPost post) { m_post = std::move(post); }

    // -1 when a fixture of a kind without a panel ended the tabs.
    int BuildTabs();
    // -1 for an index above the number of tabs.
    int SelectTab(int index);
    int SyncPanels();
    // The edited clip into the shared one, then "UpdateMainFixtureEffect";
    // -1 without a shared clip.
    int PublishClip();
    int ClearTabs();
    void Save();
    void Exit();

    int TabCount() const;
    int CurrentTab() const { return m_current; }
    hx::fix::FixtureEfBase* Panel(int tab) const;
    QTabBar* TabBar() const { return m_bar; }
    const CComponent& EditedClip() const { return m_clip; }
    // Where the panel stood when it was last closed (or now).
    QPoint LastPosition() const;

protected:
    void OnInitDialog() override;
    void closeEvent(QCloseEvent* e) override;

private:
    struct Tab {
        int index = 0;
        hx::fix::FixtureEfBase* panel = nullptr;
    };
    void Post(int id);
    void StorePosition();

    CComponent m_clip;
    CComponent* m_shared = nullptr;
    mutable CLockObj m_tabLock;
    std::vector<Tab> m_tabs;
    int m_current = 0;
    QPoint m_position{10, 10};
    bool m_positionKnown = false;
    bool m_closed = false;  // Exit, Save or the close box ended it
    PanelPost m_post;
    QTabBar* m_bar = nullptr;
    QWidget* m_area = nullptr;
    QVBoxLayout* m_areaLayout = nullptr;
};
