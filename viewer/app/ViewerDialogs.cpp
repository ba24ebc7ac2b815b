/*
 * Two child windows that edit numbers and write them straight into shared state. The cursor dialog
 * moves values between its controls and a ViewerCursor: ShowValues fills the controls, Apply reads
 * them back, and Advance uses both around one step. The rotation dialog keeps three angles, and a
 * dragged thumb goes through ThumbMoved and ShowAndApply into the document's objects. Both build
 * their controls in OnInitDialog, so methods that may run earlier test for null controls first.
 */
#include "viewer/app/ViewerDialogs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/kit/TextFit.h"
#include "viewer/app/ViewerNavigation.h"
#include "viewer/document/StageProject.h"

namespace {
// Radio index and advance direction.
constexpr int kDirections[6] = {1, -1, 2, -2, 3, -3};

QString Number(float v) {
    return QString::asprintf("%2.2f", static_cast<double>(v));
}

// Text that is no number counts as 0. toFloat expects a decimal point whatever the user's locale,
// so "1,5" gives 0 as well.
float Parse(const QLineEdit* e) {
    bool ok = false;
    const float v = e->text().trimmed().toFloat(&ok);
    return ok ? v : 0.0f;
}
}  // namespace

Cursor3dSettingDialog::Cursor3dSettingDialog(QWidget* parent) : CChildDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("3D Cursor Settings"));
}

void Cursor3dSettingDialog::OnInitDialog() {
    auto* grid = new QGridLayout;
    const char* labels[6] = {"X Position",  "X Increment", "Y Position",
                             "Y Increment", "Z Position",  "Z Increment"};
    // Even indexes are positions, odd ones increments, and i / 2 is the axis: i = 3 is the y
    // increment, in row 1 with its edit in column 3.
    for (int i = 0; i < 6; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(labels[i]), this), i / 2, (i % 2) * 2);
        m_edits[static_cast<size_t>(i)] = new QLineEdit(this);
        m_edits[static_cast<size_t>(i)]->setMinimumWidth(70);
        grid->addWidget(m_edits[static_cast<size_t>(i)], i / 2, (i % 2) * 2 + 1);
    }
    auto* advance = new QGroupBox(QStringLiteral("Advance"), this);
    auto* radios = new QGridLayout(advance);
    const char* axes[3] = {"X", "Y", "Z"};
    for (int row = 0; row < 3; ++row) {
        radios->addWidget(new QLabel(QString::fromLatin1(axes[row]), advance), row, 0);
        for (int col = 0; col < 2; ++col) {
            auto* r =
                new QRadioButton(col == 0 ? QStringLiteral("+") : QStringLiteral("-"), advance);
            // The index has to match kDirections: the minus radio of Z is 2 * 2 + 1 = 5, direction
            // -3.
            m_radios[static_cast<size_t>(row * 2 + col)] = r;
            radios->addWidget(r, row, col + 1);
            // setChecked does not emit clicked, so ShowValues can set a radio without triggering
            // Apply.
            connect(r, &QRadioButton::clicked, this, [this] { Apply(); });
        }
    }
    auto* applyGo = new QPushButton(QStringLiteral("Go"), this);
    auto* advanceGo = new QPushButton(QStringLiteral("Go"), this);
    applyGo->setObjectName(QStringLiteral("apply"));
    advanceGo->setObjectName(QStringLiteral("advance"));
    connect(applyGo, &QPushButton::clicked, this, [this] { Apply(); });
    connect(advanceGo, &QPushButton::clicked, this, [this] { Advance(); });
    grid->addWidget(applyGo, 3, 3);
    radios->addWidget(advanceGo, 3, 1, 1, 2);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addWidget(advance);
    top->addLayout(buttons);
    ShowValues();
    hx::kit::LocalizeAndFit(this);
}

int Cursor3dSettingDialog::RadioIndex() const {
    for (int i = 0; i < 6; ++i)
        if (m_radios[static_cast<size_t>(i)] && m_radios[static_cast<size_t>(i)]->isChecked())
            return i;
    return -1;
}

void Cursor3dSettingDialog::ShowValues() {
    if (!m_cursor || !m_edits[0]) return;
    for (int a = 0; a < 3; ++a) {
        m_edits[static_cast<size_t>(a * 2)]->setText(Number(m_cursor->Position(a)));
        m_edits[static_cast<size_t>(a * 2 + 1)]->setText(Number(m_cursor->Increment(a)));
    }
    const int axis = m_cursor->Axis();
    // An axis that is in no entry, such as 0, leaves the radios as they are.
    for (int i = 0; i < 6; ++i)
        if (kDirections[i] == axis) m_radios[static_cast<size_t>(i)]->setChecked(true);
}

// Writes direction, positions and increments in one call; with no radio checked the direction is
// 0.
int Cursor3dSettingDialog::Apply() {
    if (!m_cursor || !m_edits[0]) return -1;
    const int index = RadioIndex();
    float pos[3], inc[3];
    for (int a = 0; a < 3; ++a) {
        pos[a] = Parse(m_edits[static_cast<size_t>(a * 2)]);
        inc[a] = Parse(m_edits[static_cast<size_t>(a * 2 + 1)]);
    }
    m_cursor->SetFromDialog(index >= 0 ? kDirections[index] : 0, pos, inc);
    return 0;
}

int Cursor3dSettingDialog::Advance() {
    // Takes over what was typed into the edits first, so the step starts from those values.
    if (Apply() != 0) return -1;
    float pos[3], inc[3];
    for (int a = 0; a < 3; ++a) pos[a] = m_cursor->Position(a), inc[a] = m_cursor->Increment(a);
    switch (RadioIndex()) {
    case 0: pos[0] += inc[0]; break;
    case 1: pos[0] -= inc[0]; break;
    case 2: pos[1] += inc[1]; break;
    case 3: pos[1] -= inc[1]; break;
    case 4: pos[2] -= inc[2]; break;  // the cursor's z arrow points to -z
    case 5: pos[2] += inc[2]; break;
    default: break;
    }
    // Keeps y from going below 0: from 0.20 a step of 0.50 down ends at 0.00, not at -0.30.
    pos[1] = std::max(0.0f, pos[1]);
    const int index = RadioIndex();
    m_cursor->SetFromDialog(index >= 0 ? kDirections[index] : 0, pos, inc);
    // Must come before the last Apply, which reads the edits: with the old text still in them it
    // would undo the step. The final position is therefore the one shown, rounded to two decimals.
    ShowValues();
    return Apply();
}

void Cursor3dSettingDialog::OnOK() {
    Apply();
    CChildDialog::OnOK();
}

Obj3dRotationDialog::Obj3dRotationDialog(QWidget* parent) : CChildDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Object Rotation"));
}

// Works before and after the controls exist; once they do, the objects turn at once. Every listed
// object gets the same absolute angles. With no thumb held, setValue does not emit sliderMoved, so
// a given angle of 88 is not snapped to 90.
void Obj3dRotationDialog::SetTarget(C3dProject* doc, std::vector<int32_t> ids, float a, float b,
                                    float c) {
    m_doc = doc;
    m_ids = std::move(ids);
    m_angles = {a, b, c};
    if (m_sliders[0]) {
        for (int i = 0; i < 3; ++i)
            m_sliders[static_cast<size_t>(i)]->setValue(
                static_cast<int>(m_angles[static_cast<size_t>(i)]));
        ShowAndApply();
    }
}

void Obj3dRotationDialog::OnInitDialog() {
    auto* grid = new QGridLayout(this);
    const char* labels[3] = {"X Rotation", "Y Rotation", "Z Rotation"};
    for (int i = 0; i < 3; ++i) {
        const int row = i * 2;
        grid->addWidget(new QLabel(QString::fromLatin1(labels[i]), this), row, 0);
        auto* s = new QSlider(Qt::Horizontal, this);
        s->setRange(0, 360);
        s->setPageStep(1);
        s->setTickInterval(10);
        s->setTickPosition(QSlider::TicksBelow);
        s->setMinimumWidth(220);
        m_sliders[static_cast<size_t>(i)] = s;
        grid->addWidget(s, row, 1, 1, 3);
        auto* e = new QLineEdit(this);
        e->setReadOnly(true);
        e->setMaximumWidth(60);
        m_edits[static_cast<size_t>(i)] = e;
        grid->addWidget(e, row, 4);
        auto* scale = new QHBoxLayout;
        scale->addWidget(new QLabel(QStringLiteral("0"), this));
        scale->addStretch();
        scale->addWidget(new QLabel(QStringLiteral("180"), this));
        scale->addStretch();
        scale->addWidget(new QLabel(QStringLiteral("360"), this));
        grid->addLayout(scale, row + 1, 1, 1, 3);
        // Only dragging the thumb rotates; clicks on the track and keys do not.
        connect(s, &QSlider::sliderMoved, this, [this, i](int v) {
            ThumbMoved(i, v, QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
        });
        // Shows angles that SetTarget received before the window was built. The slider clamps
        // values outside 0 to 360, while m_angles keeps them as given.
        s->setValue(static_cast<int>(m_angles[static_cast<size_t>(i)]));
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    grid->addWidget(ok, 6, 3);
    grid->addWidget(cancel, 6, 4);
    // Opening the window already writes the angles into the objects, before a thumb is touched.
    ShowAndApply();
    hx::kit::LocalizeAndFit(this);
}

void Obj3dRotationDialog::ThumbMoved(int slider, int position, bool ctrl) {
    if (slider < 0 || slider > 2) return;
    int a = position;
    if (!ctrl) {
        // Snaps within 3 degrees: 87 to 93 become 90, while 86 and 94 stay. The ends, 0 and 360,
        // do not attract the thumb.
        for (int snap : {90, 180, 270})
            if (a > snap - 4 && a < snap + 4) a = snap;
    }
    m_angles[static_cast<size_t>(slider)] = static_cast<float>(a);
    QSlider* s = m_sliders[static_cast<size_t>(slider)];
    if (s && s->value() != a) s->setValue(a);
    ShowAndApply();
}

bool Obj3dRotationDialog::ShowAndApply() {
    for (int i = 0; i < 3; ++i)
        if (m_edits[static_cast<size_t>(i)])
            m_edits[static_cast<size_t>(i)]->setText(
                QString::asprintf("%03d", static_cast<int>(m_angles[static_cast<size_t>(i)])));
    if (!m_doc) return false;
    bool changed = false;
    // Fractions are dropped as in the edits, so 45.9 shows as 045 and turns the object to 45.
    const float a = std::trunc(m_angles[0]), b = std::trunc(m_angles[1]),
                c = std::trunc(m_angles[2]);
    for (int32_t id : m_ids) {
        // The lock is taken per identifier and released in between. An identifier with no object
        // is skipped.
        CLockGuard g(m_doc->objects.lock, 0);
        for (auto& o : m_doc->objects.items) {
            if (o->Id() != id) continue;
            // The "X" slider turns the object about its vertical axis, as
            // stage plans are read from above.
            o->place.rotX = b;
            o->place.rotY = a;
            o->place.rotZ = c;
            changed = true;
        }
    }
    // Raised once for the whole group and after the angles are written, so RenderTick, which
    // drains transformChanges, finds them in place. The flag means that an object was found, even
    // if its angles are the same as before.
    if (changed) {
        ++m_doc->transformChanges;
        ++m_doc->changeCounter;
    }
    return changed;
}

#include "moc_ViewerDialogs.cpp"
