/*
 * Helpers that each create a control, give it its id, append it to the caller's layout and return
 * it where the caller may need it. The Qt parent passed in owns what they create, so the returned
 * pointers must not be deleted by hand. CheckedIndex reads back the vector that AddRadios filled.
 */
#include "app/clipui/ClipDialogParts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/core/RegistryAccess.h"
#include "common/kit/KitMessages.h"

namespace hx::clipui {

// A null or empty label leaves the caption out. The edit has the row's only stretch and so takes
// the spare width.
QLineEdit* AddEdit(QWidget* parent, QBoxLayout* layout, const char* label, int id,
                   const std::string& text) {
    auto* row = new QHBoxLayout;
    if (label && *label) row->addWidget(new QLabel(QString::fromUtf8(label), parent));
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    hx::kit::SetControlId(edit, id);
    row->addWidget(edit, 1);
    layout->addLayout(row);
    return edit;
}

// Buttons are appended to out in item order without clearing it, so start with an empty vector if
// CheckedIndex is to match the items. A checked value outside the list ticks none, and out may be
// null.
QGroupBox* AddRadios(QWidget* parent, QBoxLayout* layout, const char* title,
                     std::initializer_list<RadioItem> items, int checked,
                     std::vector<QRadioButton*>* out) {
    auto* group = new QGroupBox(QString::fromUtf8(title ? title : ""), parent);
    auto* v = new QVBoxLayout(group);
    int i = 0;
    for (const RadioItem& item : items) {
        // Radio buttons exclude each other among siblings, so making the group box their parent
        // keeps several groups in one dialog independent.
        auto* r = new QRadioButton(QString::fromUtf8(item.text), group);
        hx::kit::SetControlId(r, item.id);
        r->setChecked(i == checked);
        v->addWidget(r);
        if (out) out->push_back(r);
        ++i;
    }
    layout->addWidget(group);
    return group;
}

QCheckBox* AddCheck(QWidget* parent, QBoxLayout* layout, const char* text, int id, bool checked) {
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    hx::kit::SetControlId(c, id);
    c->setChecked(checked);
    layout->addWidget(c);
    return c;
}

// Connects no signal; a button with an action of its own is connected by the caller through the
// returned pointer.
QPushButton* AddButton(QWidget* parent, QBoxLayout* layout, const char* text, int id) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    hx::kit::SetControlId(b, id);
    layout->addWidget(b);
    return b;
}

void AddOkCancel(QWidget* parent, QBoxLayout* layout, bool withCancel) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    AddButton(parent, row, "OK", 1)->setDefault(true);
    if (withCancel) AddButton(parent, row, "Cancel", 2);
    layout->addLayout(row);
}

// Gives 0 for an empty vector or when no button is ticked, which callers can't tell from the first
// choice.
int CheckedIndex(const std::vector<QRadioButton*>& radios) {
    for (size_t i = 0; i < radios.size(); ++i)
        if (radios[i]->isChecked()) return static_cast<int>(i);
    return 0;
}

std::string Text(const QLineEdit* edit) {
    return edit ? edit->text().toStdString() : std::string();
}

CRegistryAccess Settings() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}

}  // namespace hx::clipui
