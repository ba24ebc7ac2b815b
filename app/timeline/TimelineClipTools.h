// The timeline view's clip tools that work on the rows and the pointer
// rather than on the arrangement alone: the track header drag (live height
// and its end), the razor and the variable-speed drag armed from the
// keyboard, Match Frame, the fixture-settings copies, the 3D viewer
// commands, Paste Transition, the key list and the segment steps. Attached
// to the view next to its arranging commands, whose selection hand-over it
// uses.
#pragma once

#include <QObject>
#include <cstdint>

#include "platform/ui/CommandBus.h"

class CComponent;
class CComponentList;
class CTimelineCommands;
class CTimelineView;

class CTimelineClipTools : public QObject {
    Q_OBJECT
public:
    CTimelineClipTools(CTimelineView* view, CTimelineCommands* commands, hx::CommandTarget* tabs);

    // ---- the header drag of a row (the drag record's resize fields)
    void MoveResizeTrack();
    void EndResizeTrack();

    // ---- keyboard tools on the first selected clip
    void Razor();
    void VariableSpeed();
    void MatchFrame();

    void CopyFixtureSettings(int command);
    // mode 1 update the objects the viewer has, 2 add or update all, 4 add
    // only the missing ones; through the view's viewer link.
    void SyncViewer(int mode);
    void PasteTransition();
    void ExportKeyList();
    void StepSegment(bool next);

private:
    void Warn(const char* text, const char* caption);
    // The first selected clip in row order; false without one.
    bool FirstSelected(CComponent* out);
    void PlacePointer(const CComponent& clip);

    CTimelineView* m_pView;
    CTimelineCommands* m_pCommands;
    hx::CommandTarget* m_pTabs;
};

// Texts of the clip tools in English and Italian (once).
void RegisterClipToolTexts();
