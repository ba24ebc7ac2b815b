// The commands of one timeline view that are not mouse gestures: the
// arranging commands (paste, ripple, transitions, cuts, links, mark points),
// the timeline's markers and mark in/out, navigation and zoom, track
// heights, the active area and the export menu. Attached to the view: it
// registers its command ids on the view, so the tab view's forwarding and
// the clip menus reach it. The view's rows show the selection; each command
// takes it from them and gives it back after the view is rebuilt.
#pragma once

#include <QObject>
#include <atomic>
#include <vector>
#include <functional>
#include <memory>
#include <string>

#include "app/timelinecore/arrange/Arranger.h"
#include "app/timelinecore/arrange/SceneMarkers.h"
#include "platform/core/Thread.h"
#include "common/model/Timeline.h"
#include "platform/ui/CommandBus.h"

class CCustomDialog;
class CTimelineView;
class QWidget;

class CTimelineCommands : public QObject {
    Q_OBJECT
public:
    // tabs: the timeline tab view (notifications); ruler: repainted after
    // marker and area changes (may be null).
    CTimelineCommands(CTimelineView* view, hx::CommandTarget* tabs);
    ~CTimelineCommands() override;

    hx::tl::ClipEditor& Editor() { return *m_pEditor; }
    hx::tl::Arranger& Arranger() { return *m_pArranger; }

    // Runs an arranging step on the view's selection and shows its result.
    void Run(const std::function<void()>& step);

    // ---- navigation
    void GoToTimecode();
    // Jumps to the time of day less the configured lead; false (and a
    // warning) when that time lies outside the timeline.
    bool GoToTimeOfDay();
    void StepPage(int sign);
    void GoToMark(bool out);
    void SetMark(int which);  // 0 in, 1 out, 2 out with the mark-out offset

    // ---- the high-light range (the right-button sweep) and range plays;
    // frames are the drag record's cursor frame
    void StartHighLight();
    void UpdateHighLight();
    void EndHighLight();
    void ClearHighLight();
    void PlayInOut();
    void PlayToNextMark();

    // ---- timeline information (name, title, note, start, length)
    void EditTimelineInfo();

    // ---- heights
    void ApplyPreset(int command);

    // ---- active area and the clicked clip
    void EditActiveArea();
    // Runs change on a copy of the header: the area is stored when it
    // returns null, else the text is shown (nothing for an empty one).
    void ChangeArea(const std::function<const char*(CTimelineData&)>& change);
    void ShowClipInfo();
    void ExportClipMarks();
    // Runs the scene-change detector on the selected picture clips.
    void AddSceneMarkers();
    void ApplySceneMarkers(const std::vector<hx::tl::SceneJob>& jobs);
    // The detector and its time limit per clip (tests replace them).
    std::string sceneTool;
    uint32_t sceneToolLimitMs = 10 * 60 * 1000;
    int sceneRuns = 0;  // finished runs

    // ---- export menu
    void ExportTimeline(int lastExportDevice);

    // The clock the time-of-day jump reads (seconds since midnight); tests
    // replace it.
    std::function<int()> timeOfDay;
    // Runs a modal dialog (tests script it); DoModal without one.
    std::function<int(CCustomDialog&, const std::string& name)> runModal;

private:
    void Register();
    void Refresh();
    void Warn(const std::string& text, unsigned icon);
    int Modal(CCustomDialog& dialog, const std::string& name);
    bool AskTransition(int* ms, bool allowStored);

    CTimelineView* m_pView;
    hx::CommandTarget* m_pTabs;
    std::unique_ptr<hx::tl::ClipEditor> m_pEditor;
    std::unique_ptr<hx::tl::Arranger> m_pArranger;
    struct SceneRun {
        std::atomic<bool> cancel{false};
    };
    std::shared_ptr<SceneRun> m_pSceneRun;
    std::unique_ptr<hx::Thread> m_pSceneThread;
};

// Texts of the timeline commands in English and Italian (once).
void RegisterTimelineCommandTexts();
