// STAND-IN windows; see Windows.h.
#include "app/standins/Windows.h"

#include "common/kit/WindowPlacement.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/Project.h"
#include "common/model/Component.h"
#include "common/kit/KitMessages.h"
#include "common/kit/KitTheme.h"

namespace {
// The themed, empty client of a stand-in frame.
class EmptyView : public QWidget {
public:
    explicit EmptyView(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
        setMinimumSize(40, 30);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), hx::kit::theme(ThemeColor::SFONDO_WINDOW));
        p.setPen(hx::kit::theme(ThemeColor::COLOR_GRAY_TEXT));
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};
}  // namespace

StandinFrame::StandinFrame(int slot, const QString& title, QWidget* parent)
    : CChildFrame(slot, title, parent) {
    setWidget(new EmptyView(title, this));
    QPixmap icon(16, 16);
    icon.fill(hx::kit::theme(ThemeColor::COLOR_BK_COMP_UNDEF));
    setWindowIcon(QIcon(icon));
    // Forwarded commands land here until the real views route them.
    onCommandRange(32700, 34000, [this](const hx::Command& c) {
        m_nLastForwarded = c.id;
        ++m_nForwardCount;
    });
    // ... and do nothing there: their menu items and buttons are greyed.
    onUpdateUiRange(32700, 34000, [](hx::CommandUi& ui) { ui.enabled = false; });
}

StandinDialog::StandinDialog(int templateId, const QString& title, const QString& text,
                             QWidget* parent)
    : CCustomDialog(templateId, parent), m_strTitle(title), m_strText(text) {
    setWindowTitle(title);
}

void StandinDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    auto* label = new QLabel(m_strText, this);
    label->setWordWrap(true);
    l->addWidget(label);
    auto* row = new QHBoxLayout;
    // A note: there is nothing to choose, so OK alone closes it.
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    hx::kit::SetControlId(ok, 1);
    row->addStretch();
    row->addWidget(ok);
    l->addLayout(row);
}
