/*
 * Fills the clip editor's hooks with functions that open dialogs. Each ask hook copies the
 * editor's choice into a dialog, runs it through run, and copies the answers back only on IDOK, so
 * on another result the choice stays as it was. The result itself goes back to the editor either
 * way. The hooks keep owner as a plain pointer, so it has to outlive them.
 */
#include "app/clipui/ClipEditDialogs.h"

#include "app/clipui/ClipOptionDialogs.h"
#include "app/clipui/ClipTimingDialogs.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace hx::clipui {

void InstallClipDialogs(hx::tl::Hooks& hooks, QWidget* owner, DialogRunner run) {
    RegisterClipDialogTexts();
    // Has to come before the hooks are built, since each one captures its own copy of run.
    if (!run) run = [](CCustomDialog& d, const std::string&) { return d.DoModal(); };
    hooks.askInsert = [owner, run](hx::tl::InsertChoice& choice) {
        ClipInsertDialog d(owner);
        for (int i = 0; i < 4; ++i) d.m_nAvailable[i] = choice.available[i] ? 1 : 0;
        d.m_nMode = choice.mode;
        const int result = run(d, "ClipInsertDialog");
        if (result == hx::IDOK) choice.mode = d.m_nMode;
        return result;
    };
    hooks.askReplace = [owner, run](hx::tl::ReplaceChoice& choice) {
        ClipReplaceDialog d(owner);
        d.m_nSourceAvailable = choice.sourceDurationAllowed ? 1 : 0;
        d.m_nTargetAvailable = choice.targetDurationAllowed ? 1 : 0;
        const int result = run(d, "ClipReplaceDialog");
        if (result == hx::IDOK) {
            choice.durationMode = d.m_nDurationMode;
            choice.effectsOption = d.m_nEffectsOption;
        }
        return result;
    };
    // The speed enters as currentPercent but the new one leaves as percent, so the editor still
    // has both. The other three values use the same field in both directions.
    hooks.askSpeed = [owner, run](hx::tl::SpeedChoice& choice) {
        ClipSpeedDialog d(owner);
        d.m_fCurrentSpeed = choice.currentPercent;
        d.m_nFrameMode = choice.frameMode;
        d.m_nTrimValue = choice.trimValue;
        d.m_nKeepDuration = choice.keepDuration;
        const int result = run(d, "ClipSpeedDialog");
        if (result == hx::IDOK) {
            choice.percent = d.m_fNewSpeed;
            choice.frameMode = d.m_nFrameMode;
            choice.trimValue = d.m_nTrimValue;
            choice.keepDuration = d.m_nKeepDuration;
        }
        return result;
    };
    // The collision message is recognised by its text and replaced by string 133; other messages
    // are looked up in the translations.
    hooks.warn = [owner](const std::string& text) {
        const std::string shown =
            text == hx::tl::kObjectCollision ? hx::loadString(133) : hx::translateText(text);
        hx::messageBox(owner, shown, hx::translateText("Warning"),
                       hx::mb::OK | hx::mb::ICONWARNING);
    };
}

}  // namespace hx::clipui
