/*
 * Shows a log's text in a read-only view and, when the window made the log itself, also opens,
 * publishes and closes it. New text arrives through OnTraceAppend on the log's flush thread, is
 * queued to the UI thread and ends in appendNow, so the widgets are touched there only. An empty
 * m_pOwnedLog marks a borrowed log, which is neither published nor closed here. StartLog has to
 * run before the sink is attached, and the destructor detaches the sink before anything else goes.
 */
#include "common/kit/TraceWindow.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <iterator>
#include <mutex>

#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "common/core/ProgramFolders.h"
#include "platform/core/Paths.h"
#include "platform/ui/StringTable.h"

using namespace hx::kit;

namespace {
// Both constructors come here, and the once_flag keeps a second window from registering the pair
// again.
void registerTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {{" System Log", " Log di sistema"}};
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}
}  // namespace

TraceWindow::TraceWindow(QWidget* parent) : CChildDialog(kTemplateId, parent) {
    registerTexts();
    setWindowTitle(QStringLiteral(" System Log"));
    m_pOwnedLog = std::make_unique<TraceControl>();
    m_pLog = m_pOwnedLog.get();
}

TraceWindow::TraceWindow(QWidget* parent, TraceControl* log)
    : CChildDialog(kTemplateId, parent), m_pLog(log) {
    registerTexts();
    setWindowTitle(QStringLiteral(" System Log"));
}

TraceWindow::~TraceWindow() {
    if (m_pLog == nullptr) return;
    // After this returns the flush thread never calls us again.
    m_pLog->SetWindowSink(nullptr);
    if (m_pOwnedLog) {
        TraceControl* mine = m_pOwnedLog.get();
        // Clears g_pTrace only if it still points to this log. When another log has been published
        // since, the exchange fails and overwrites just the local mine, so Close below goes
        // through m_pOwnedLog.
        g_pTrace.compare_exchange_strong(mine, nullptr);
        m_pOwnedLog->Close();
    }
}

QImage TraceWindow::FlushButtonStrip() {
    // Four images (normal, pressed, hover, disabled) of a page being swept.
    const int w = 40, h = 22;
    QImage strip(w * 4, h, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor fills[4] = {GradientButton::NormalColor(), GradientButton::PressedColor(),
                             GradientButton::HoverColor(), GradientButton::DisabledColor()};
    for (int i = 0; i < 4; ++i) {
        // The half-pixel inset puts the 1-pixel outline on whole pixels and keeps each image clear
        // of its neighbour: for i = 1 the box runs from 41.5 to 78.5 inside columns 40 to 79.
        const QRectF r(i * w + 1.5, 1.5, w - 3, h - 3);
        p.setPen(QPen(theme(ThemeColor::BORDER_HILINE), 1));
        p.setBrush(fills[i]);
        p.drawRoundedRect(r, 6, 6);
        const QColor ink = theme(ThemeColor::COLOR_BK_TEXT_EDIT);
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::NoBrush);
        const qreal x = i * w + 10;
        p.drawRect(QRectF(x, 5, 10, 12));  // the page
        for (int l = 0; l < 3; ++l)
            p.drawLine(QPointF(x + 2, 8 + l * 3), QPointF(x + 8, 8 + l * 3));
        p.setPen(QPen(ink, 2));  // the broom
        p.drawLine(QPointF(x + 23, 4), QPointF(x + 17, 15));
        p.drawLine(QPointF(x + 15, 15), QPointF(x + 21, 18));
    }
    return strip;
}

void TraceWindow::OnInitDialog() {
    QPixmap icon(32, 32);
    icon.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the icon.
        QPainter p(&icon);
        p.fillRect(QRect(4, 2, 24, 28), theme(ThemeColor::COLOR_BK_TEXT_EDIT));
        p.setPen(theme(ThemeColor::COLOR_FG_TEXT));
        for (int y = 7; y < 28; y += 5) p.drawLine(8, y, 24, y);
    }
    setWindowIcon(QIcon(icon));

    m_pLabel = new QLabel(QStringLiteral("Message Log"), this);
    m_pLabel->move(7, 4);
    m_pEdit = new QPlainTextEdit(this);
    SetControlId(m_pEdit, kIdEdit);
    m_pEdit->setReadOnly(true);
    m_pEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pEdit->move(7, 22);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(11);
    m_pEdit->setFont(mono);

    m_pNormal =
        new CCustomCheckButton(QStringLiteral("Normal"), CCustomCheckButton::RadioButton, this);
    SetControlId(m_pNormal, kIdNormal);
    m_pAll =
        new CCustomCheckButton(QStringLiteral("Trace All"), CCustomCheckButton::RadioButton, this);
    SetControlId(m_pAll, kIdTraceAll);
    // Checked before the toggled handlers are connected, so this sets no threshold; StartLog does
    // that.
    m_pNormal->setChecked(true);
    for (auto* b : {m_pNormal, m_pAll}) b->resize(70, 16);

    auto* flush = new GradientButton(QStringLiteral("Flush"), this);
    SetControlId(flush, kIdFlush);
    const QString tip = QString::fromStdString(hx::loadString(hx::str::CLEAN_WINDOW_MESSAGES));
    m_pFlush = AttachGradientButtonEx(kIdFlush, FlushButtonStrip(), &tip);

    // A change of choice toggles both radios; only the one going on sets the level.
    connect(m_pNormal, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) setThreshold(kThresholdNormal);
    });
    connect(m_pAll, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) setThreshold(kThresholdAll);
    });
    if (m_pFlush != nullptr)
        connect(m_pFlush, &QAbstractButton::clicked, this, [this] {
            if (m_pLog != nullptr) m_pLog->SaveToMonthlyFile();
        });

    if (m_pLog != nullptr) {
        // Does nothing if the log was started earlier, so a level set since then stays. Text the
        // flush thread sends after the attach is queued and lands behind the held text.
        StartLog();
        // Show what the log holds already, then follow it.
        appendNow(QString::fromStdString(m_pLog->AttachWindowSink(this)));
    }
    // One short side is enough to trigger this, and each side is then raised separately: 250 x 400
    // becomes 420 x 400.
    if (width() < 300 || height() < 200) resize(std::max(width(), 420), std::max(height(), 260));
    layoutControls();
}

// Resize events can come before OnInitDialog has made the controls, hence the null test. At 420 x
// 260 the view ends at y = 22 + 212 = 234, where the Flush button begins.
void TraceWindow::layoutControls() {
    if (m_pEdit == nullptr) return;
    const int w = std::max(width(), 300);
    const int h = std::max(height(), 200);
    m_pNormal->move(17, h - 20);
    m_pAll->move(90, h - 20);
    if (m_pFlush != nullptr) m_pFlush->move(w - 48, h - 26);
    m_pEdit->resize(w - 15, h - 48);
}

void TraceWindow::resizeEvent(QResizeEvent* e) {
    CChildDialog::resizeEvent(e);
    layoutControls();
}

void TraceWindow::appendNow(const QString& text) {
    if (m_pEdit == nullptr || text.isEmpty()) return;
    // The log's lines end in CR LF; the view wants plain line feeds.
    QString t = text;
    t.remove(QLatin1Char('\r'));
    // appendPlainText starts a new paragraph itself, so a kept final line feed would show as a
    // blank line: "a\r\nb\r\n" goes in as "a\nb".
    if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
    m_pEdit->appendPlainText(t);
    m_pEdit->verticalScrollBar()->setValue(m_pEdit->verticalScrollBar()->maximum());
}

void TraceWindow::setThreshold(int threshold) {
    m_nThreshold = threshold;
    if (m_pLog != nullptr) m_pLog->SetLevelThreshold(threshold);
}

void TraceWindow::OnTraceAppend(const std::string& text) {
    // Copies the text while the caller's string is still valid. With this as context object, a
    // call still queued when the window is destroyed is dropped.
    const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QMetaObject::invokeMethod(
        this, [this, t] { appendNow(t); }, Qt::QueuedConnection);
}

// Queued like the appends, so a clear keeps its place among the texts sent from the same thread.
void TraceWindow::OnTraceClear() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_pEdit != nullptr) m_pEdit->clear();
        },
        Qt::QueuedConnection);
}

void TraceWindow::StartLog() {
    if (m_pLog == nullptr || m_bLogStarted) return;
    m_bLogStarted = true;
    if (m_pOwnedLog) {
        g_pTrace.store(m_pOwnedLog.get());
        // The log is the user's own (every user and installation keeps its
        // own), never in the program folder or in whatever folder the
        // program happened to be started from.
        const std::string& state = GetProgramFolders().state;
        const bool ready = !state.empty() && hx::makeUserFolder(state);
        m_pOwnedLog->Open(ready ? state + "/" + kLogFileName : std::string(kLogFileName), 1);
    }
    // Applies to a borrowed log too: building a window over it sets its level back to 30.
    setThreshold(kThresholdNormal);
}

QString TraceWindow::Text() const {
    return m_pEdit != nullptr ? m_pEdit->toPlainText() : QString();
}

#include "moc_TraceWindow.cpp"
