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

CVUMeterFrame* g_pVuMeterFrame = nullptr;
CPreviewTrimFrame* g_pPreviewTrimFrame = nullptr;
// Set and cleared together with g_pVuMeterFrame, so it is null while no meter frame is registered;
// test it before use.
CVUMeterView* g_pVuMeterView = nullptr;
// The TrimWindowDlg constructor does not set this pointer, so whoever creates the window must
// store it here; the destructor clears it.
TrimWindowDlg* g_pTrimWindow = nullptr;

namespace {
// The themed, empty client of a stand-in frame.
class EmptyView : public QWidget {
public:
    explicit EmptyView(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
        setMinimumSize(40, 30);
    }

protected:
    // Colours are looked up at each paint rather than stored, so a changed theme shows at the next
    // repaint.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), hx::kit::theme(ThemeColor::SFONDO_WINDOW));
        p.setPen(hx::kit::theme(ThemeColor::COLOR_GRAY_TEXT));
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// The single view object is static. Gains and the rebuild count therefore survive when a meter
// frame is closed and another opened; only g_pVuMeterView follows the frame.
CVUMeterView g_VuMeterViewObject;
}  // namespace

StandinFrame::StandinFrame(int slot, const QString& title, QWidget* parent)
    : CChildFrame(slot, title, parent) {
    setWidget(new EmptyView(title, this));
    QPixmap icon(16, 16);
    icon.fill(hx::kit::theme(ThemeColor::COLOR_BK_COMP_UNDEF));
    setWindowIcon(QIcon(icon));
    // Forwarded commands land here until the real views route them.
    onCommandRange(32700, 34000, [this](const hx::Command& c) {
        // Only the id and a running count are kept, so a repeated command shows in the count while
        // the id stays the same.
        m_nLastForwarded = c.id;
        ++m_nForwardCount;
    });
    // ... and do nothing there: their menu items and buttons are greyed.
    onUpdateUiRange(32700, 34000, [](hx::CommandUi& ui) { ui.enabled = false; });
}

CVUMeterFrame::CVUMeterFrame(QWidget* parent)
    : StandinFrame(3, QStringLiteral("VU Meters"), parent) {
    m_nRightRole = kColSplit1;
    m_nBottomRole = kRowSplit;
    g_pVuMeterFrame = this;
    g_pVuMeterView = &g_VuMeterViewObject;
}
CVUMeterFrame::~CVUMeterFrame() {
    // Clears the pointers only if they still belong to this frame. If frame B is created before
    // frame A is deleted, B has taken them over and A's destructor must leave them alone.
    if (g_pVuMeterFrame == this) {
        g_pVuMeterFrame = nullptr;
        g_pVuMeterView = nullptr;
    }
}

CPreviewTrimFrame::CPreviewTrimFrame(QWidget* parent)
    : StandinFrame(2, QStringLiteral("Preview"), parent) {
    m_nLeftRole = kColSplit2;
    m_nBottomRole = kRowSplit;
    g_pPreviewTrimFrame = this;
}
CPreviewTrimFrame::~CPreviewTrimFrame() {
    if (g_pPreviewTrimFrame == this) g_pPreviewTrimFrame = nullptr;
}

// The flag is ignored, and without an open project the call is not counted.
void CVUMeterView::RebuildMeters(bool) {
    if (g_pProject) ++m_nRebuilds;
}
int CVUMeterView::SetAllGains(float gain) {
    for (float& g : m_fGains) g = gain;
    RebuildMeters(false);
    return 0;
}
// Both arrays need at least 16 entries. The changed flags are input and output: each set one is
// consumed and cleared. With only changed[1] set and gains[1] at 0.5, channel 1 becomes 0.5, one
// rebuild follows, and a second call with the same arrays does nothing. A null array gives -1
// before anything is touched.
int CVUMeterView::SetChangedGains(const float* gains, int* changed) {
    if (!gains || !changed) return -1;
    bool any = false;
    for (int i = 0; i < 16; ++i)
        if (changed[i]) {
            m_fGains[i] = gains[i];
            changed[i] = 0;
            any = true;
        }
    if (any) RebuildMeters(false);
    return 0;
}

// The second argument is ignored, and the content is added later, in OnInitDialog.
TrimWindowDlg::TrimWindowDlg(QWidget* parent, void*) : CChildDialog(11160, parent) {
    setWindowTitle(QStringLiteral("Trim Window"));
}
TrimWindowDlg::~TrimWindowDlg() {
    if (g_pTrimWindow == this) g_pTrimWindow = nullptr;
}
void TrimWindowDlg::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new EmptyView(QStringLiteral("Trim Window"), this));
    resize(480, 320);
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
    // No click handler is connected here; id 1, which is IDOK by Windows convention, is what marks
    // the button as the OK button.
    hx::kit::SetControlId(ok, 1);
    row->addStretch();
    row->addWidget(ok);
    l->addLayout(row);
}
