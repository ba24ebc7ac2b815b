// Look and texts of the output plug-ins' settings windows: light text on the
// dark theme, and each text in the user-interface language.
#pragma once

#include <QString>

class QWidget;

// English or Italian, as the user-interface language says.
QString PanelText(const char* english, const char* italian);
// The theme's colours on a settings window and its controls.
void ApplyPanelStyle(QWidget* panel);
