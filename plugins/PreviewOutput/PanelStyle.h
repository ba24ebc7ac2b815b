// Look and texts of the output plug-ins' settings windows: light text on the
// dark theme, and each text in the user-interface language.
#pragma once

#include <QString>

class QDialog;
class QDialogButtonBox;
class QPushButton;
class QWidget;

// English or Italian, as the user-interface language says.
QString PanelText(const char* english, const char* italian);
// The theme's colours on a settings window and its controls.
void ApplyPanelStyle(QWidget* panel);
// "Ok" (accepts) and a second button labelled as what it does (rejects: a
// panel hides, a modal run ends), wired to the dialog; the buttons' box.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, QPushButton** ok, QPushButton** cancel);
