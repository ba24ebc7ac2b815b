// Texts that fit in either language. Dialogs and pages are built from their
// English wording; TranslateTexts puts the Italian of every text in place
// (through the text pairs of the string table), then FitTexts makes every
// label, button, check box, list and read-only field at least as wide as its
// text: in a layout by its minimum width, on a page with placed controls by
// widening the control and moving what lies to its right. The window grows
// with its content, never the other way round.
#pragma once

#include <QString>
#include <vector>

class QWidget;

namespace hx::kit {

// Replaces the English texts of root and its children (window title, labels,
// buttons, group titles, list items of fixed lists, tabs, tool tips) by the
// current language's.
void TranslateTexts(QWidget* root);
// The width w needs to show its whole text (0 for a widget without a text of
// its own, a word-wrapped label or an editable field).
int RequiredTextWidth(const QWidget* w);
// Widens what is narrower than its text, inside root.
void FitTexts(QWidget* root);
// Both, as a dialog does once it is built.
void LocalizeAndFit(QWidget* root);

// What a user would see cut: each visible widget under root that is
// narrower than its text, whose text runs under a sibling, which reaches out
// of its window, or a tab bar whose tabs do not all show. One line per fault,
// naming the widget and its text; empty when all is well.
std::vector<QString> FindCutTexts(const QWidget* root);
// Every visible text under root (titles, labels, buttons, tabs, fixed list
// items, tool tips), for checks of the language.
std::vector<QString> VisibleTexts(const QWidget* root);

}  // namespace hx::kit
