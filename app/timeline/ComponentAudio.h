// CComponentAudio: an audio clip's view. Over its waveform it draws the
// volume envelope, whose points the operator drags (Alt: the level only),
// adds and removes; changes spread to the clip's linked channels unless the
// clip's handles are unlinked.
#pragma once

#include "app/timeline/LevelClipView.h"

class CComponentAudio : public CLevelClipView {
public:
    explicit CComponentAudio(QWidget* owner = nullptr);
    void OnLButtonUp(unsigned flags, KitPoint pt) override;
    // On a level handle of a selected timeline clip: the handle menu (156)
    // for that handle, selected alone unless it already was; on the line
    // between handles no menu; elsewhere the clip's menu.
    void OnRButtonUp(unsigned flags, KitPoint pt) override;
    void ShowInfo() override;
    QMenu* CreateContextMenu(QWidget* parent) override;
};
