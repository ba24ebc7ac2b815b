/*
 * Gives the settings windows their shared colours, their English or Italian texts and their
 * closing buttons. The functions keep no state of their own.
 */
#include "plugins/PreviewOutput/PanelStyle.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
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

QDialogButtonBox* OkCancelButtons(QDialog* dialog, QPushButton** ok, QPushButton** cancel) {
    // The dialog is the box's parent and deletes it, together with its buttons; callers must not
    // delete them.
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* accept = buttons->addButton("Ok", QDialogButtonBox::AcceptRole);
    QPushButton* reject =
        buttons->addButton(PanelText("Cancel", "Annulla"), QDialogButtonBox::RejectRole);
    // The lambdas call the virtual accept and reject, so a dialog's own override, such as one that
    // only hides, is what runs.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog] { dialog->accept(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [dialog] { dialog->reject(); });
    if (ok) *ok = accept;
    if (cancel) *cancel = reject;
    return buttons;
}
