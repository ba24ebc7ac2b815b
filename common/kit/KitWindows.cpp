#include "common/kit/KitWindows.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "common/kit/TextFit.h"
#include "common/kit/WindowPlacement.h"

using namespace hx::kit;

namespace {

// Keeps a replaced push button's enabled state on its gradient stand-in, so
// code that still holds the original pointer keeps working.
class EnabledForwarder : public QObject {
public:
    EnabledForwarder(QAbstractButton* original, GradientButton* standIn)
        : QObject(standIn), m_watched(original), m_original(original), m_standIn(standIn) {
        original->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Compare addresses only: during destruction the watched object is no
        // longer a button.
        if (watched == m_watched && e->type() == QEvent::EnabledChange && m_original && m_standIn)
            m_standIn->EnableButton(m_original->isEnabled());
        return false;
    }

private:
    const QObject* m_watched;
    QPointer<QAbstractButton> m_original;
    QPointer<GradientButton> m_standIn;
};

// The ids of root's controls, as FindControl sees them (not inside other
// top-level windows parented there).
void collectControlIds(const QWidget* root, std::vector<int>& ids) {
    for (QObject* child : root->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr) continue;
        if (const int id = ControlId(w); id != 0) ids.push_back(id);
        if (!w->isWindow()) collectControlIds(w, ids);
    }
}

bool replaceInLayout(QLayout* layout, QWidget* from, QWidget* to) {
    if (layout == nullptr) return false;
    QLayoutItem* old = layout->replaceWidget(from, to, Qt::FindChildrenRecursively);
    if (old == nullptr) return false;
    delete old;
    return true;
}

}  // namespace

namespace hx::kit {

GradientButton* attachGradientButton(QWidget* dialog,
                                     std::vector<QPointer<GradientButton>>& buttons, int id,
                                     const QImage* strip, const QString* tip) {
    QWidget* item = FindControl(dialog, id);
    if (item == nullptr) return nullptr;
    for (const auto& b : buttons)
        if (b && b->m_nControlId == id) return b;

    GradientButton* gb = qobject_cast<GradientButton*>(item);
    if (gb == nullptr) {
        auto* original = qobject_cast<QPushButton*>(item);
        if (original == nullptr) return nullptr;
        QWidget* host = original->parentWidget();
        gb = new GradientButton(original->text(), host);
        gb->setGeometry(original->geometry());
        gb->setSizePolicy(original->sizePolicy());
        gb->setMinimumSize(original->minimumSize());
        gb->setMaximumSize(original->maximumSize());
        gb->setDefault(original->isDefault());
        gb->setAutoDefault(original->autoDefault());
        if (!original->toolTip().isEmpty()) {
            const QString t = original->toolTip();
            gb->SetTooltipText(&t, true);
        }
        gb->EnableButton(original->isEnabled());
        if (host == nullptr || !replaceInLayout(host->layout(), original, gb)) {
            gb->setVisible(!original->isHidden());
        } else if (original->isHidden() &&
                   original->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
            // A button its dialog hid stays hidden in the layout too.
            gb->hide();
        }
        original->hide();
        SetControlId(original, 0);
        // Existing connections on the original keep working through its click.
        QObject::connect(gb, &QAbstractButton::clicked, original, &QAbstractButton::click);
        new EnabledForwarder(original, gb);
    }
    gb->m_nControlId = id;
    SetControlId(gb, id);
    if (strip != nullptr) gb->LoadStateBitmap(*strip);
    if (tip != nullptr && !tip->isEmpty()) gb->SetTooltipText(tip, true);
    buttons.emplace_back(gb);
    gb->update();
    return gb;
}

}  // namespace hx::kit

// ---------------------------------------------------------------- CChildDialog

CChildDialog::CChildDialog(int templateId, QWidget* parent)
    : QWidget(nullptr), m_pParent(parent), m_nTemplateId(templateId) {
    setAttribute(Qt::WA_StyledBackground, false);
    applyPolicy(this, themePolicy());
}

CChildDialog::~CChildDialog() {
    m_bShown = 0;
    m_Buttons.clear();
}

void CChildDialog::ensureCreated() {
    if (m_bCreated != 0) return;
    // Set before the attempt: a creation is never retried.
    m_bCreated = 1;
    setParent(m_pParent, m_pParent ? Qt::Widget : Qt::Window);
    applyPolicy(this, themePolicy());
    OnInitDialog();
    DoDataExchange();
    hx::kit::LocalizeAndFit(this);
    OnTextsFitted();
}

void CChildDialog::CreateHidden(QWidget* parent) {
    m_pParent = parent;
    ensureCreated();
    hide();
    m_bShown = 0;
}

void CChildDialog::CreateHiddenWithFlag(int backgroundMode) {
    m_nBkMode = backgroundMode;
    ensureCreated();
    hide();
    m_bShown = 0;
}

void CChildDialog::ShowInParent(QWidget* parent) {
    ensureCreated();
    const bool moved = parentWidget() != parent || (parent == nullptr && !isWindow());
    if (moved) setParent(parent, parent ? Qt::Widget : Qt::Window);
    // A panel of its own over the main window (or, inside it, within its
    // client area): centred the first time, pulled back inside later.
    if (parent == nullptr || qobject_cast<QMainWindow*>(parent) != nullptr) {
        hx::kit::PlaceOverOwner(this, m_pParent ? m_pParent.data() : nullptr, !m_bPlaced || moved);
        m_bPlaced = true;
    }
    // A panel of its own stays above its owner: behind the main window it
    // would be out of reach.
    if (isWindow()) {
        hx::kit::KeepAboveOwner(this, m_pParent ? m_pParent.data() : nullptr);
        // Its title bar on the screen too, so it can always be moved.
        hx::kit::KeepFrameOnScreen(this, m_pParent ? m_pParent.data() : nullptr);
    }
    show();
    raise();
    m_bShown = 1;
}

void CChildDialog::HidePanel() {
    m_bShown = 0;
    if (m_bCreated != 0) hide();
}

void CChildDialog::DestroyPanel() {
    OnPanelClose();
    m_bShown = 0;
    hide();
}

QWidget* CChildDialog::GetDlgItem(int controlId) const {
    return FindControl(this, controlId);
}

GradientButton* CChildDialog::AttachGradientButton(int controlId) {
    return attachButton(controlId, nullptr, nullptr);
}

GradientButton* CChildDialog::AttachGradientButtonEx(int controlId, const QImage& stateStrip,
                                                     const QString* tooltip) {
    return attachButton(controlId, &stateStrip, tooltip);
}

// OK/Cancel are wired only when the button is attached now, never twice.
GradientButton* CChildDialog::attachButton(int controlId, const QImage* stateStrip,
                                           const QString* tooltip) {
    const size_t before = m_Buttons.size();
    GradientButton* b = attachGradientButton(this, m_Buttons, controlId, stateStrip, tooltip);
    if (b != nullptr && m_Buttons.size() > before && (controlId == kIdOk || controlId == kIdCancel))
        connect(b, &QAbstractButton::clicked, this,
                [this, controlId] { onButtonClicked(controlId); });
    return b;
}

void CChildDialog::onButtonClicked(int id) {
    if (id == kIdOk)
        OnOK();
    else
        OnCancel();
}

void CChildDialog::DoDataExchange() {
    // One walk over the controls instead of one per id asked for below.
    std::vector<int> ids;
    collectControlIds(this, ids);
    auto here = [&ids](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    if (here(kIdOk))
        AttachGradientButton(kIdOk);
    else if (here(kIdAbort))
        AttachGradientButton(kIdAbort);
    // The shared ids of the panels' Cancel, "Clear Efx", "Solo", "All",
    // "Clear Panel", "Load Efx", "Save Efx", "<< Undo", "Update" and
    // "Get Image" buttons.
    static const int kShared[] = {2,    1276, 1277, 1539, 1540, 1278, 1279,
                                  1281, 1282, 1283, 1273, 1274, 1275};
    for (int id : kShared)
        if (here(id)) AttachGradientButton(id);
}

void CChildDialog::OnOK() {
    OnPanelClose();
    if (m_bClosable != 0) {
        hide();
        m_bShown = 0;
    }
}

void CChildDialog::OnCancel() {
    OnOK();
}

void CChildDialog::OnKitMessage(unsigned, intptr_t, intptr_t) {}

bool CChildDialog::event(QEvent* e) {
    if (e->type() == KitMessageEvent::eventType()) {
        auto* m = static_cast<KitMessageEvent*>(e);
        OnKitMessage(m->message(), m->wParam(), m->lParam());
        return true;
    }
    return QWidget::event(e);
}

void CChildDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBackground(
        p, rect(),
        Background{m_nBkMode, theme(ThemeColor::SFONDO_WINDOW), kGradientStart, kGradientEnd});
}

void CChildDialog::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        e->accept();
        if (m_bClosable == 0) return;  // swallowed
        if (key == Qt::Key_Escape)
            OnCancel();
        else
            OnOK();
        return;
    }
    QWidget::keyPressEvent(e);
}

void CChildDialog::closeEvent(QCloseEvent* e) {
    // A close always hides, closable or not; the window is kept.
    OnPanelClose();
    m_bShown = 0;
    e->accept();
}

// ---------------------------------------------------------------- CCustomDialog

CCustomDialog::CCustomDialog(int templateId, QWidget* parent)
    : QDialog(parent), m_nTemplateId(templateId) {
    setModal(true);
    applyPolicy(this, customDialogPolicy());
}

CCustomDialog::~CCustomDialog() {
    m_Buttons.clear();
}

void CCustomDialog::ensureCreated() {
    if (m_bInitDone) return;
    m_bInitDone = true;
    OnInitDialog();
    DoDataExchange();
    hx::kit::LocalizeAndFit(this);
    // Placed controls that grew with their texts: the window grows with
    // them, never cutting them off.
    if (layout() == nullptr) {
        QRect content;
        for (QObject* o : children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && w->isVisibleTo(this))
                content |= w->geometry();
        const QSize need(content.right() + 8, content.bottom() + 8);
        if (!content.isEmpty() && (need.width() > width() || need.height() > height())) {
            const QSize grown = size().expandedTo(need);
            if (minimumSize() == maximumSize())
                setFixedSize(grown);
            else
                resize(grown);
        }
    }
}

int CCustomDialog::DoModal() {
    ensureCreated();
    const int r = exec();
    return r == 1 ? 1 : (r == 0 ? 2 : r);
}

void CCustomDialog::setVisible(bool visible) {
    if (visible) {
        ensureCreated();
        // Above its owner, however it was made: one without a parent goes
        // above the dialog or main window it was opened from.
        if (isWindow()) hx::kit::KeepAboveOwner(this, parentWidget());
    }
    QDialog::setVisible(visible);
}

void CCustomDialog::showEvent(QShowEvent* e) {
    ensureCreated();
    QDialog::showEvent(e);
}

QWidget* CCustomDialog::GetDlgItem(int controlId) const {
    return FindControl(this, controlId);
}

GradientButton* CCustomDialog::AttachGradientButton(int controlId) {
    return attachButton(controlId, nullptr, nullptr);
}

GradientButton* CCustomDialog::AttachGradientButtonEx(int controlId, const QImage& stateStrip,
                                                      const QString* tooltip) {
    return attachButton(controlId, &stateStrip, tooltip);
}

// OK/Cancel are wired only when the button is attached now, never twice.
GradientButton* CCustomDialog::attachButton(int controlId, const QImage* stateStrip,
                                            const QString* tooltip) {
    const size_t before = m_Buttons.size();
    GradientButton* b = attachGradientButton(this, m_Buttons, controlId, stateStrip, tooltip);
    if (b != nullptr && m_Buttons.size() > before) {
        if (controlId == kIdOk) connect(b, &QAbstractButton::clicked, this, [this] { OnOK(); });
        if (controlId == kIdCancel)
            connect(b, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    }
    return b;
}

void CCustomDialog::DoDataExchange() {
    if (GetDlgItem(kIdOk) != nullptr)
        AttachGradientButton(kIdOk);
    else if (GetDlgItem(kIdAbort) != nullptr)
        AttachGradientButton(kIdAbort);
    if (GetDlgItem(kIdCancel) != nullptr) AttachGradientButton(kIdCancel);
}

void CCustomDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBackground(p, rect(),
                    Background{m_nBkMode, QColor(40, 40, 46), kGradientStart, kGradientEnd});
}

// ---------------------------------------------------------------- CCustomFormView

CCustomFormView::CCustomFormView(int templateId, QWidget* parent)
    : QWidget(parent), m_nTemplateId(templateId) {
    applyPolicy(this, themePolicy());
}

void CCustomFormView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBackground(
        p, rect(),
        Background{m_nBkMode, theme(ThemeColor::SFONDO_WINDOW), kGradientStart, kGradientEnd});
}

// ---------------------------------------------------------------- frame border

int ChildFrameHitTestBorder(const QRect& r, const QPoint& pt) {
    const int left = r.left();
    const int top = r.top();
    const int right = r.left() + r.width();  // exclusive, as window rectangles
    const int bottom = r.top() + r.height();
    auto near = [](int a, int b) { return std::abs(a - b) < 4; };
    const bool nl = near(pt.x(), left), nr = near(pt.x(), right);
    const bool nt = near(pt.y(), top), nb = near(pt.y(), bottom);
    if (nl) return nt ? 2 : (nb ? 6 : 4);
    if (nr) return nt ? 3 : (nb ? 7 : 5);
    if (nt) return 1;
    if (nb) return 8;
    return 0;
}

#include "moc_KitWindows.cpp"
