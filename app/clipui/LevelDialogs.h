// Connects the level commands of a timeline view to the program's dialogs:
// values and channels, fades, gain, pan, routing, the main level scale,
// descriptions, Paste Special, the effect and preset file choosers and the
// warnings, all over owner.
#pragma once

#include "app/clipui/ClipEditDialogs.h"
#include "app/clipui/ClipOptionDialogs.h"
#include "app/timelinecore/edit/FixtureSettings.h"

namespace hx::lv {
struct Prompts;
}

namespace hx::clipui {

// Texts of the level dialogs in both languages (idempotent).
void RegisterLevelDialogTexts();

class PasteSpecialDialog : public ClipChoiceDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 20245;
    explicit PasteSpecialDialog(QWidget* parent);
    int m_nChoice = 0;  // 0..8; kept between runs

protected:
    void OnInitDialog() override;
    void OnOK() override;
};

// fixtureEditor: the Fixture Editor the DMX dialogs open (empty: Cancel).
void InstallLevelDialogs(hx::lv::Prompts& prompts, QWidget* owner, DialogRunner run = {},
                         hx::tl::FixtureEditorRunner fixtureEditor = {});

}  // namespace hx::clipui
