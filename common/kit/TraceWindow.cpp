#include "common/kit/TraceWindow.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "platform/ui/StringTable.h"

using namespace hx::kit;

TraceWindow::TraceWindow(QWidget* parent) : CChildDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral(" System Log"));
    m_bClosable = 1;
}

TraceWindow::~TraceWindow() {
    if (onDestroyed) onDestroyed();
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
        const QRectF r(i * w + 1.5, 1.5, w - 3, h - 3);
        p.setPen(QPen(theme(ThemeColor::BORDER_HILINE), 1));
        p.setBrush(fills[i]);
        p.drawRoundedRect(r, 6, 6);
        const QColor ink = theme(ThemeColor::COLOR_BK_TEXT_EDIT);
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::NoBrush);
        const qreal x = i * w + 10;
        p.drawRect(QRectF(x, 5, 10, 12));  // the page
        for (int l = 0; l < 3; ++l) p.drawLine(QPointF(x + 2, 8 + l * 3), QPointF(x + 8, 8 + l * 3));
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

    m_pNormal = new CCustomCheckButton(QStringLiteral("Normal"), CCustomCheckButton::RadioButton, this);
    SetControlId(m_pNormal, kIdNormal);
    m_pAll = new CCustomCheckButton(QStringLiteral("Trace All"), CCustomCheckButton::RadioButton, this);
    SetControlId(m_pAll, kIdTraceAll);
    m_pNormal->setChecked(true);
    for (auto* b : {m_pNormal, m_pAll}) b->resize(70, 16);

    auto* flush = new GradientButton(QStringLiteral("Flush"), this);
    SetControlId(flush, kIdFlush);
    const QString tip = QString::fromStdString(hx::loadString(hx::str::CLEAN_WINDOW_MESSAGES));
    m_pFlush = AttachGradientButtonEx(kIdFlush, FlushButtonStrip(), &tip);

    connect(m_pNormal, &QAbstractButton::toggled, this, [this](bool on) {
        if (!on) return;
        m_nThreshold = kThresholdNormal;
        if (onThresholdChanged) onThresholdChanged(m_nThreshold);
    });
    connect(m_pAll, &QAbstractButton::toggled, this, [this](bool on) {
        if (!on) return;
        m_nThreshold = kThresholdAll;
        if (onThresholdChanged) onThresholdChanged(m_nThreshold);
    });
    if (m_pFlush != nullptr)
        connect(m_pFlush, &QAbstractButton::clicked, this, [this] {
            if (onFlush) onFlush();
        });
    if (width() < 300 || height() < 200) resize(std::max(width(), 420), std::max(height(), 260));
    layoutControls();
}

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
    if (m_pEdit == nullptr) return;
    // The log's lines end in CR LF; the view wants plain line feeds.
    QString t = text;
    t.remove(QLatin1Char('\r'));
    if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
    m_pEdit->appendPlainText(t);
    m_pEdit->verticalScrollBar()->setValue(m_pEdit->verticalScrollBar()->maximum());
}

void TraceWindow::AppendLogText(const std::string& text) {
    const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QMetaObject::invokeMethod(this, [this, t] { appendNow(t); }, Qt::QueuedConnection);
}

void TraceWindow::ClearLogText() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_pEdit != nullptr) m_pEdit->clear();
        },
        Qt::QueuedConnection);
}

QString TraceWindow::Text() const { return m_pEdit != nullptr ? m_pEdit->toPlainText() : QString(); }
