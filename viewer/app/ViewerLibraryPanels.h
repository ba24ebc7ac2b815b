// The viewer's two library panels: "3d Object Selection" (object groups
// and their objects; Add hands the clicked object to the main window) and
// "Stage Selection" (the prebuilt stages; Load has the main window load the
// clicked one). Both are modeless, made once and shown again on request.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/kit/KitWindows.h"
#include "viewer/app/ViewerLibrary.h"

class CComponent;
class QListWidget;

// Command ids the panels post to the main window.
namespace vpanel {
inline constexpr int kAdd3dFixture = 32825;
inline constexpr int kLoadDefStage = 32868;
inline constexpr int kSaveManualChange = 32874;
inline constexpr int kClearManualChange = 32872;
inline constexpr int kUpdateMainFixtureEffect = 33724;
}  // namespace vpanel

// Posts a command to the owner window (set after each show; none before).
using PanelPost = std::function<void(int id)>;

class ViewerObjectPanel : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20224;
    // root: the Fixtures3D folder.
    explicit ViewerObjectPanel(std::string root, QWidget* parent = nullptr);

    void SetOwner(PanelPost post) { m_post = std::move(post); }
    // Where the view's cells take their pictures (set before the panel is made).
    void SetPictureSource(ViewerLibraryView::PictureSource source) {
        m_pictures = std::move(source);
    }
    int FillGroupList();
    // Shows the objects of group index; -1 before the view exists.
    int SelectGroup(int index);
    // 1 and a copy of the clicked object (out may be null), else 0.
    int GetClickedObject(CComponent* out) const;
    void Add();
    void Exit();

    ViewerLibraryView* View() const { return m_view; }
    QListWidget* GroupList() const { return m_list; }
    const std::vector<vlib::Group>& Groups() const { return m_groups; }
    int CurrentGroup() const { return m_group; }

protected:
    void OnInitDialog() override;

private:
    std::string m_root;
    std::vector<vlib::Group> m_groups;
    int m_group = 0;
    PanelPost m_post;
    ViewerLibraryView::PictureSource m_pictures;
    QListWidget* m_list = nullptr;
    ViewerLibraryView* m_view = nullptr;
};

class ViewerStagePanel : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20248;
    // root: the Stage3D folder.
    explicit ViewerStagePanel(std::string root, QWidget* parent = nullptr);

    void SetOwner(PanelPost post) { m_post = std::move(post); }
    void SetPictureSource(ViewerLibraryView::PictureSource source) {
        m_pictures = std::move(source);
    }
    // Lists the stage files; -1 before the view exists.
    int FillStageList();
    // 1 and a copy of the clicked stage (out may be null), else 0.
    int GetClickedStage(CComponent* out) const;
    // Asks the owner to load the clicked stage, then hides.
    void Load();

    ViewerLibraryView* View() const { return m_view; }

protected:
    void OnInitDialog() override;

private:
    std::string m_root;
    PanelPost m_post;
    ViewerLibraryView::PictureSource m_pictures;
    ViewerLibraryView* m_view = nullptr;
};

// The panels' texts in Italian (once).
void RegisterViewerPanelStrings();
