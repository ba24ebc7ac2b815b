/*
 * Sets up a level clip view for audio and picks its context menu by whether the clip is in the
 * repository.
 */
#include "app/timeline/AudioClipView.h"

#include "app/timeline/ClipMenus.h"
#include "app/timeline/levels/LevelCommands.h"

CComponentAudio::CComponentAudio(QWidget* o) : CLevelClipView(o) {
    bodyColour = ThemeColor::COLOR_BK_COMP_AUDIO;
    drawsWaveform = 1;
    decibelTexts = true;
}

void CComponentAudio::OnLButtonUp(unsigned flags, KitPoint pt) {
    // Runs before the reset, so the base handler can still see the flag.
    CLevelClipView::OnLButtonUp(flags, pt);
    // Select All Handles kept the selection for one click.
    hx::lv::KeepLevelSelection() = 0;
}

QMenu* CComponentAudio::CreateContextMenu(QWidget* parent) {
    return CreateLevelClipMenu(inRepository ? 175 : 179, parent);
}
