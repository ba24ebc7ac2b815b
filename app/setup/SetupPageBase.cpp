/*
 * Gives the settings pages their common behaviour: loading when shown, access to the shared
 * settings record, control builders and two-way exchange between controls and members. A page
 * builds its controls with the Add helpers, then uses the Exchange helpers with save false to
 * display its members and save true to read them back. Numbers pass a check on the way back, and a
 * refused one leaves the member alone. Focus-out callbacks are held by filter objects that the
 * page removes before its fields are destroyed.
 */
#include "app/setup/SetupPageBase.h"
#include "app/setup/SetupTexts.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/kit/KitMessages.h"
#include "common/settings/ConfigStore.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

using hx::kit::SetControlId;

namespace hx::setup {

SpinArrows::SpinArrows(QLineEdit* buddy, int lo, int hi, QWidget* parent)
    : QWidget(parent), m_pBuddy(buddy), m_nLow(lo), m_nHigh(hi) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up, down}) {
        // A button held down keeps clicking, so Step runs and Stepped is emitted for each repeat.
        b->setAutoRepeat(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(b);
    }
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
}

// Text that is not a number counts as the low bound before the step: with a range of 1 to 512, an
// empty field becomes 2 on up and 1 on down. A typed 600 becomes 512 either way. Stepped is
// emitted even when the number stays the same.
void SpinArrows::Step(int delta) {
    bool ok = false;
    long long v = m_pBuddy->text().trimmed().toLongLong(&ok);
    if (!ok) v = m_nLow;
    v += delta;
    if (v < m_nLow) v = m_nLow;
    if (v > m_nHigh) v = m_nHigh;
    m_pBuddy->setText(QString::number(v));
    emit Stepped();
}

namespace {

// Calls fn before the watched widget handles its own focus-out event, and returns false so that
// the widget still receives it.
class FocusOutFilter : public QObject {
public:
    FocusOutFilter(QObject* parent, std::function<void()> fn)
        : QObject(parent), m_fn(std::move(fn)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusOut) m_fn();
        return false;
    }

private:
    std::function<void()> m_fn;
};

}  // namespace
}  // namespace hx::setup

CSetupPage::CSetupPage(int templateId, QWidget* parent, hx::setup::SetupServices& services)
    : CChildDialog(templateId, parent), m_Services(services) {
    hx::setup::RegisterSetupTexts();
}

// All pages share g_ConfigStore, so a load here also replaces the values that the other pages will
// read from the record.
int CSetupPage::LoadStored() {
    return g_ConfigStore.Load(hx::SettingsStore::instance(), m_Services.Keyring());
}
int CSetupPage::SaveStored() {
    return g_ConfigStore.Save(hx::SettingsStore::instance(), m_Services.Keyring());
}
int CSetupPage::SaveMainStored() {
    return g_ConfigStore.SaveMain(hx::SettingsStore::instance(), m_Services.Keyring());
}

// A filter is a child of its widget and may already be gone with it; the QPointer is then null and
// the delete does nothing.
CSetupPage::~CSetupPage() {
    for (QPointer<QObject>& f : m_FocusFilters) delete f.data();
}

// The base call comes first, as LoadFromSettings writes into controls that must exist by then.
void CSetupPage::ShowInParent(QWidget* parent) {
    CChildDialog::ShowInParent(parent);
    LoadFromSettings();
}

void CSetupPage::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        // An ignored key event is passed by Qt to the parent widget.
        e->ignore();
        return;
    }
    CChildDialog::keyPressEvent(e);
}

// Integer division drops the fraction of each value separately: Du(72, 40, 200, 13) gives 108, 65,
// 300, 21. Multiplying first keeps the loss below one pixel.
QRect CSetupPage::Du(int x, int y, int w, int h) {
    // Base units of the templates' font: 6 x 13 pixels per 4 x 8 units.
    return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8);
}

void CSetupPage::PostToParent(int commandId) {
    // The cast gives null when the parent is not a CommandTarget, and post is then called with
    // that null.
    auto* target = dynamic_cast<hx::CommandTarget*>(StoredParent());
    hx::CommandBus::instance().post(target, commandId);
}

QLabel* CSetupPage::AddLabel(int id, const QString& text, const QRect& r) {
    auto* l = new QLabel(text, this);
    l->setGeometry(r);
    // Id 0 marks a label that needs no control id.
    if (id != 0) SetControlId(l, id);
    return l;
}

CVisualComboBox* CSetupPage::AddList(int id, const QStringList& items, const QRect& r) {
    auto* c = new CVisualComboBox(this);
    c->SetImageWidth(0);
    c->addItems(items);
    c->setGeometry(r);
    SetControlId(c, id);
    return c;
}

CCustomCheckButton* CSetupPage::AddCheck(int id, const QString& text, const QRect& r) {
    auto* b = new CCustomCheckButton(text, CCustomCheckButton::CheckBox, this);
    b->setGeometry(r);
    SetControlId(b, id);
    return b;
}

CCustomCheckButton* CSetupPage::AddRadio(QButtonGroup* group, int value, int id,
                                         const QString& text, const QRect& r) {
    auto* b = new CCustomCheckButton(text, CCustomCheckButton::RadioButton, this);
    b->setGeometry(r);
    SetControlId(b, id);
    // The value becomes the button's id in the group, which RadioValue later returns. It must not
    // be -1, which Qt uses for "none checked" and for choosing an id itself.
    group->addButton(b, value);
    return b;
}

CCustomEdit* CSetupPage::AddEdit(int id, const QRect& r, int maxLength) {
    auto* e = new CCustomEdit(this);
    e->setGeometry(r);
    // A limit of 0 or less leaves the edit's own maximum length in place.
    if (maxLength > 0) e->setMaxLength(maxLength);
    SetControlId(e, id);
    return e;
}

hx::setup::SpinArrows* CSetupPage::AddSpin(int id, QLineEdit* buddy, int lo, int hi,
                                           const QRect& r) {
    auto* s = new hx::setup::SpinArrows(buddy, lo, hi, this);
    s->setGeometry(r);
    SetControlId(s, id);
    return s;
}

GradientButton* CSetupPage::AddButton(int id, const QString& text, const QRect& r) {
    auto* b = new GradientButton(text, this);
    b->setGeometry(r);
    b->m_nControlId = id;
    SetControlId(b, id);
    return b;
}

// The widget owns the filter and the page only tracks it, so whichever goes first ends the
// callback. What fn captures must live until then.
void CSetupPage::OnFocusOut(QWidget* w, std::function<void()> fn) {
    auto* filter = new hx::setup::FocusOutFilter(w, std::move(fn));
    w->installEventFilter(filter);
    m_FocusFilters.emplace_back(filter);
}

void CSetupPage::SetListIndex(QComboBox* list, int index) {
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

int CSetupPage::ListIndex(const QComboBox* list) {
    return list->currentIndex();
}

void CSetupPage::SetRadioValue(QButtonGroup* group, int value) {
    // An exclusive group cannot show "none checked": lift it for the reset.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(group->id(b) == value);
    group->setExclusive(true);
}

int CSetupPage::RadioValue(const QButtonGroup* group) {
    return group->checkedId();
}

// setChecked does not emit clicked, so filling the boxes on load does not set off a save connected
// to that signal.
void CSetupPage::SetCheck(CCustomCheckButton* box, int value) {
    box->setChecked(value != 0);
}
int CSetupPage::Check(const CCustomCheckButton* box) {
    return box->isChecked() ? 1 : 0;
}

// An index that the list lacks does not survive a round trip: 7 in a list of five shows nothing
// selected, and the next save sets the member to -1.
void CSetupPage::ExchangeList(bool save, QComboBox* list, int& member) {
    if (save)
        member = ListIndex(list);
    else
        SetListIndex(list, member);
}

void CSetupPage::ExchangeCheck(bool save, CCustomCheckButton* box, int& member) {
    if (save)
        member = Check(box);
    else
        SetCheck(box, member);
}

void CSetupPage::ExchangeRadio(bool save, QButtonGroup* group, int& member) {
    if (save)
        member = RadioValue(group);
    else
        SetRadioValue(group, member);
}

void CSetupPage::ExchangeText(bool save, QLineEdit* field, QString& member) {
    if (save)
        member = field->text();
    else
        field->setText(member);
}

// The range applies only when saving; loading shows the member as it is, even outside lo to hi.
void CSetupPage::ExchangeNumber(bool save, QLineEdit* field, int& member, int lo, int hi) {
    if (save)
        TakeNumber(field, member, lo, hi);
    else
        field->setText(QString::number(member));
}

bool CSetupPage::TakeNumber(QLineEdit* field, int& member, int lo, int hi) {
    bool ok = false;
    const long long v = field->text().trimmed().toLongLong(&ok);
    // Parsing as long long lets a number too large for int be recognised and refused instead of
    // wrapped: 3000000000 parses but exceeds INT32_MAX.
    const bool isInt = ok && v >= INT32_MIN && v <= INT32_MAX;
    const bool ranged = lo <= hi;
    if (isInt && (!ranged || (v >= lo && v <= hi))) {
        member = static_cast<int>(v);
        return true;
    }
    std::string text;
    if (ranged) {
        text = QString::fromStdString(hx::loadString(hx::setup::kStrEnterIntegerRange))
                   .arg(lo)
                   .arg(hi)
                   .toStdString();
    } else {
        text = hx::loadString(hx::setup::kStrEnterInteger);
    }
    // The old value goes back before the message appears. If the message box takes the focus and
    // so triggers the field's focus-out save, that save reads the old number, not the refused one.
    field->setText(QString::number(member));
    hx::messageBox(this, text, "DmxHalvex", hx::mb::OK | hx::mb::ICONWARNING);
    return false;
}

#include "moc_SetupPageBase.cpp"
