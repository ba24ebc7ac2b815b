// Building blocks the clip dialogs share: labelled edits, radio groups,
// check boxes and the button row, each with its control id.
#pragma once

#include <QString>
#include <initializer_list>
#include <string>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class CRegistryAccess;

namespace hx::clipui {

struct RadioItem {
    const char* text;
    int id;
};

QLineEdit* AddEdit(QWidget* parent, QBoxLayout* layout, const char* label, int id,
                   const std::string& text);
// A group box of radio buttons, the checked one at index checked.
QGroupBox* AddRadios(QWidget* parent, QBoxLayout* layout, const char* title,
                     std::initializer_list<RadioItem> items, int checked,
                     std::vector<QRadioButton*>* out);
QCheckBox* AddCheck(QWidget* parent, QBoxLayout* layout, const char* text, int id, bool checked);
QPushButton* AddButton(QWidget* parent, QBoxLayout* layout, const char* text, int id);
// OK (1) and, unless withoutCancel, Cancel (2) at the end of a row.
void AddOkCancel(QWidget* parent, QBoxLayout* layout, bool withCancel = true);
int CheckedIndex(const std::vector<QRadioButton*>& radios);
std::string Text(const QLineEdit* edit);

CRegistryAccess Settings();

}  // namespace hx::clipui
