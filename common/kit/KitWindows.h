// Base windows of the kit, each painting the dark theme and giving its
// standard buttons the GradientButton look:
//   CChildDialog    modeless panel, created hidden once and later shown inside
//                   whatever parent needs it; hiding never destroys it.
//   CCustomDialog   modal dialog (DoModal returns IDOK 1 / IDCANCEL 2).
//   CCustomFormView the view base of document windows.
//
// Qt has no dialog templates: a derived class builds its controls in
// OnInitDialog (called once, when the window is first created), gives them
// their control ids with hx::kit::SetControlId, and attaches further buttons
// in DoDataExchange. Controls with id 1 (OK) and 2 (Cancel) end a modal
// dialog and hide a closable panel.
//
// Each base is also a command target of the bus: a panel routes what it does
// not handle to its owner target, else the application; dialogs and views
// chain with setNext (frames route to their active view).
#pragma once

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "common/kit/KitTheme.h"
#include "platform/ui/CommandBus.h"

class GradientButton;

namespace hx::kit {
class KitMessageEvent;
// Shared attach logic of the dialog bases (see AttachGradientButton).
GradientButton* attachGradientButton(QWidget* dialog,
                                     std::vector<QPointer<GradientButton>>& buttons, int id,
                                     const QImage* strip, const QString* tip);
}  // namespace hx::kit

class CChildDialog : public QWidget, public hx::CommandPanel {
    Q_OBJECT
public:
    // parent: the creation parent (may be null: a top-level panel).
    explicit CChildDialog(int templateId, QWidget* parent = nullptr);
    ~CChildDialog() override;

    // Creates the window under parent when it does not exist yet; hides it.
    void CreateHidden(QWidget* parent);
    // Same under the stored parent, with a background mode (-1, 0, 1, 2).
    void CreateHiddenWithFlag(int backgroundMode);
    // Creates when needed (under the stored parent), then moves the panel into
    // parent (null: a top-level window) and shows it. The stored parent is
    // kept.
    virtual void ShowInParent(QWidget* parent);
    void HidePanel();
    // Called whenever the panel is about to be hidden by OK, Cancel or close,
    // and by DestroyPanel.
    virtual void OnPanelClose() {}
    // Runs OnPanelClose and hides: owners call it before deleting a panel
    // whose OnPanelClose must run (a destructor reaches only the base one).
    void DestroyPanel();

    GradientButton* AttachGradientButton(int controlId);
    GradientButton* AttachGradientButtonEx(int controlId, const QImage& stateStrip,
                                           const QString* tooltip);
    QWidget* GetDlgItem(int controlId) const;

    // Runs the data exchange again (attaching buttons that appeared since).
    void UpdateData() { DoDataExchange(); }

    bool IsCreated() const { return m_bCreated != 0; }
    bool IsShown() const { return m_bShown != 0; }
    int TemplateId() const { return m_nTemplateId; }
    QWidget* StoredParent() const { return m_pParent; }
    int BackgroundMode() const { return m_nBkMode; }
    void SetBackgroundMode(int mode) {
        m_nBkMode = mode;
        update();
    }

    int m_bClosable = 1;  // whether Enter, Escape, OK and Cancel may hide the panel

protected:
    // Builds the panel's controls; runs once, at the first creation.
    virtual void OnInitDialog() {}
    // After the texts took the language in use and their widths: a page
    // with placed controls lines up what must share a column here.
    virtual void OnTextsFitted() {}
    // Attaches OK (or else id 3) and the panels' shared button ids.
    virtual void DoDataExchange();
    // OK and Cancel share one body: OnPanelClose, then hide when closable.
    virtual void OnOK();
    virtual void OnCancel();
    // Notifications posted by child controls (slider moves and releases).
    virtual void OnKitMessage(unsigned message, intptr_t wParam, intptr_t lParam);

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

    std::vector<QPointer<GradientButton>> m_Buttons;

private:
    void ensureCreated();
    void onButtonClicked(int id);
    // The body of AttachGradientButton / AttachGradientButtonEx (stateStrip null for the plain one).
    GradientButton* attachButton(int controlId, const QImage* stateStrip, const QString* tooltip);

    int m_bCreated = 0;
    bool m_bPlaced = false;  // placed over the main window once
    int m_bShown = 0;
    QPointer<QWidget> m_pParent;
    int m_nTemplateId;
    int m_nBkMode = hx::kit::kBkSolid;
};

class CCustomDialog : public QDialog, public hx::CommandTarget {
    Q_OBJECT
public:
    explicit CCustomDialog(int templateId, QWidget* parent = nullptr);
    ~CCustomDialog() override;

    // Builds the controls (first call), runs the data exchange and the modal
    // loop; IDOK (1) or IDCANCEL (2).
    int DoModal();
    // Ends the modal loop with a result.
    void EndDialog(int result) { done(result); }

    GradientButton* AttachGradientButton(int controlId);
    GradientButton* AttachGradientButtonEx(int controlId, const QImage& stateStrip,
                                           const QString* tooltip);
    QWidget* GetDlgItem(int controlId) const;
    void UpdateData() { DoDataExchange(); }

    int BackgroundMode() const { return m_nBkMode; }
    void SetBackgroundMode(int mode) {
        m_nBkMode = mode;
        update();
    }
    int TemplateId() const { return m_nTemplateId; }

    // Routes QDialog's own accept/reject (Enter, Escape, window close) through
    // OnOK/OnCancel.
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    // Builds the controls before the window first shows, however it is shown
    // (a modal run, show(), open()), so they show with it.
    void setVisible(bool visible) override;

protected:
    virtual void OnInitDialog() {}
    // Attaches control 1, or else 3, then 2.
    virtual void DoDataExchange();
    virtual void OnOK() { done(1); }
    virtual void OnCancel() { done(2); }

    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;

    std::vector<QPointer<GradientButton>> m_Buttons;

private:
    void ensureCreated();
    // The body of AttachGradientButton / AttachGradientButtonEx (stateStrip null for the plain one).
    GradientButton* attachButton(int controlId, const QImage* stateStrip, const QString* tooltip);

    bool m_bInitDone = false;
    int m_nTemplateId;
    int m_nBkMode = hx::kit::kBkSolid;
};

class CCustomFormView : public QWidget, public hx::CommandTarget {
    Q_OBJECT
public:
    explicit CCustomFormView(int templateId, QWidget* parent = nullptr);

    int BackgroundMode() const { return m_nBkMode; }
    void SetBackgroundMode(int mode) {
        m_nBkMode = mode;
        update();
    }
    int TemplateId() const { return m_nTemplateId; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_nTemplateId;
    int m_nBkMode = hx::kit::kBkSolid;
};

// The border band (4 pixels) of a frame that sizes itself: 0 none, 1 top,
// 2 top-left, 3 top-right, 4 left, 5 right, 6 bottom-left, 7 bottom-right,
// 8 bottom. The left edge wins over the right and the top over the bottom.
int ChildFrameHitTestBorder(const QRect& windowRect, const QPoint& screenPoint);
