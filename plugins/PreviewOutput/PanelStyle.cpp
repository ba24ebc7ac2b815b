#include "plugins/PreviewOutput/PanelStyle.h"

#include <QWidget>

#include "plugins/framework/DeviceStrings.h"

QString PanelText(const char* english, const char* italian) {
    return QString::fromUtf8(DeviceUiItalian() ? italian : english);
}

void ApplyPanelStyle(QWidget* panel) {
    panel->setStyleSheet(
        "QDialog { background-color: rgb(40,40,46); color: rgb(245,245,245); }"
        "QLabel, QGroupBox, QPushButton, QCheckBox { background-color: rgb(40,40,46); color: "
        "rgb(245,245,245); }"
        "QComboBox, QLineEdit { background-color: rgb(30,30,35); color: rgb(245,245,245); }");
}
