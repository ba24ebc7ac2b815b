/*
 * Keeps two small windows that any thread may ask for but only the UI thread touches. The closing
 * notice is a bare label built on its first showing, and its starts and stops are handed over with
 * a time limit. The warning is a child dialog that takes its text from m_strText at each data
 * exchange, and new warnings are posted. Each queued request first checks that its object still
 * exists.
 */
#include "app/shell/Notices.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/kit/KitMessages.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/UiThread.h"

// ---- closing notice -----------------------------------------------------------

ExitDialog::~ExitDialog() {
    // Its owner goes on the UI thread; with the Qt application object gone
    // no widget may be deleted any more, so the window is only forgotten.
    if (QCoreApplication::instance())
        Destroy();
    else
        m_pWindow = nullptr;
}

// Builds the label on the first call and reuses it until Destroy. Without an application object it
// returns early and leaves m_bShown as it was.
void ExitDialog::showNow(const QWidget* over) {
    if (!QApplication::instance()) return;
    if (!m_pWindow) {
        m_pWindow = new QLabel(QStringLiteral("Closing Application... Wait..."));
        m_pWindow->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_pWindow->setAttribute(Qt::WA_ShowWithoutActivating);
        auto* label = static_cast<QLabel*>(m_pWindow);
        label->setAlignment(Qt::AlignCenter);
        label->setFrameStyle(QFrame::Box);
        label->setAutoFillBackground(true);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, hx::kit::theme(ThemeColor::SFONDO_WINDOW));
        pal.setColor(QPalette::WindowText, hx::kit::theme(ThemeColor::COLOR_FG_TEXT));
        label->setPalette(pal);
        label->resize(220, 30);
    }
    // geometry() of a top-level window is in screen coordinates, as move() needs here. Over a 1000
    // by 600 window at 0,0 the centre is 499,299, so the 220 by 30 notice goes to 389,284.
    if (over)
        m_pWindow->move(over->geometry().center() -
                        QPoint(m_pWindow->width() / 2, m_pWindow->height() / 2));
    m_pWindow->show();
    m_pWindow->raise();
    m_pWindow->repaint();  // the UI thread is about to be busy shutting down
    m_bShown = true;
}

void ExitDialog::hideNow() {
    if (m_pWindow) m_pWindow->hide();
    m_bShown = false;
}

int ExitDialog::Start(const QWidget* over) {
    // A window gone by the time the UI thread runs this is not centred over.
    hx::runOnUiThread(
        [this, alive = std::weak_ptr<const bool>(m_pAlive),
         window = QPointer<const QWidget>(over)] {
            if (!alive.expired()) showNow(window);
        },
        2000);
    return 0;
}

int ExitDialog::Stop() {
    if (!m_bShown) return 0;
    hx::runOnUiThread(
        [this, alive = std::weak_ptr<const bool>(m_pAlive)] {
            if (!alive.expired()) hideNow();
        },
        2000);
    return 0;
}

void ExitDialog::Destroy() {
    delete m_pWindow;
    m_pWindow = nullptr;
    m_bShown = false;
}

bool ExitDialog::IsShown() const {
    return m_bShown;
}

// ---- warning window -------------------------------------------------------------

WarningDialog::WarningDialog(QWidget* parent) : CChildDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral(" Warning..."));
}

WarningDialog::~WarningDialog() = default;

void WarningDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    m_pText = new QLabel(this);
    m_pText->setAlignment(Qt::AlignCenter);
    m_pText->setWordWrap(true);
    hx::kit::SetControlId(m_pText, kIdText);
    l->addWidget(m_pText, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    hx::kit::SetControlId(line, 1001);
    l->addWidget(line);
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    hx::kit::SetControlId(ok, 1);
    row->addStretch();
    row->addWidget(ok);
    l->addLayout(row);
    resize(266, 116);
}

void WarningDialog::DoDataExchange() {
    CChildDialog::DoDataExchange();
    // The label exists only after OnInitDialog, so an earlier exchange skips it. Text goes one
    // way, from m_strText to the label.
    if (m_pText) m_pText->setText(m_strText);
}

QString WarningDialog::ShownText() const {
    return m_pText ? m_pText->text() : QString();
}

void WarningDialog::CreateHidden(QWidget* parent) {
    CChildDialog::CreateHidden(parent);
}

// The exchange follows the showing, so a label first made by the showing gets the current text
// too.
void WarningDialog::ShowIn(QWidget* parent) {
    ShowInParent(parent);
    UpdateData();
}

void WarningDialog::Hide() {
    if (IsCreated()) HidePanel();
}

void WarningDialog::ShowWarning(const QString& text) {
    // Playback and other worker threads warn too: the window is touched on
    // the UI thread only.
    QPointer<WarningDialog> self(this);
    // The lambda holds its own copy of the text and a guarded pointer, which turns null if the
    // dialog is deleted first. Warnings in quick succession share one window, so the later text
    // replaces the earlier.
    hx::postToUiThread([self, text] {
        if (!self) return;
        self->m_strText = text;
        self->UpdateData();
        self->ShowIn(self->StoredParent());
    });
}

#include "moc_Notices.cpp"
