/*
 * Runs a band with one clip row and a ruler, turning ruler clicks into position requests and mark
 * commands into clip edits. Removing selected marks and importing work on a copy of the row's
 * clip, which StoreRowClip puts back before kUpdateFromMark is posted. Positions pass through two
 * atomics: CursorX reads m_fCurrent, and RequestTimeAtX writes m_fRequested before it posts
 * kUpdateCursor. Shared().editState tells whether a mark drag is running.
 */
#include "app/trim/TrimObjEditBand.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/model/Project.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace {
constexpr int kMarkMoveState = 16;
}

CTrimObjEditBand::CTrimObjEditBand(QWidget* parent, const CTimeline* timeline)
    : CEditBandBase(140, parent, timeline, kRowHeight) {
    if (timeline) m_fOrigin = timeline->header.timecodeOffset;
    onCommand(kMarkStartMove, [this] {
        // A start during a running drag commits the earlier one first. EndMarkDrag clears the
        // state, so the new state must be set after it.
        if (Shared().editState == kMarkMoveState) EndMarkDrag();
        Shared().editState = kMarkMoveState;
        if (m_pRow) {
            m_pRow->GetClipAt(&m_Clip, 0);
            if (CProject* project = Project()) project->m_WorkingClip.CopyFrom(m_Clip);
        }
    });
    onCommand(kMarkUpdateMove, [this] {
        if (m_pRow && m_pRow->ClipViewAt(0)) m_pRow->ClipViewAt(0)->MoveSelectedMarkPoints();
    });
    onCommand(kMarkEndMove, [this] { EndMarkDrag(); });
    onCommand(kMarkRemovePoint, [this] { PostToSelf(kUpdateFromMark); });
    onCommand(kMarkRemoveSelected, [this] {
        Shared().editState = 0;
        CComponent clip;
        // The loop below runs from the end because removing an entry shifts those after it, and
        // these have been checked already.
        if (m_pRow && m_pRow->GetClipAt(&clip, 0) == 0) {
            // A mark is selected while its run-time byte is set.
            for (int i = clip.marks.GetSize() - 1; i >= 0; --i)
                if (clip.marks.GetAt(i)->reserved47[17]) clip.marks.RemoveAt(i);
            // The header carries its own count of the marks, so it must follow the list before the
            // clip is stored.
            clip.header.markCount = clip.marks.GetSize();
            StoreRowClip(clip);
        }
        PostToSelf(kUpdateFromMark);
    });
    onCommand(kExportMarkers, [this] { OnExportMarkers(); });
    onCommand(kImportMarkers, [this] { OnImportMarkers(); });
    onCommand(32878, [] {});
    onCommand(33606, [] {});
}

CTrimObjEditBand::~CTrimObjEditBand() = default;

std::unique_ptr<CTimelineBaseTrack> CTrimObjEditBand::MakeRow() {
    return std::make_unique<CTimelineVideoTrack>(this);
}

int CTrimObjEditBand::SetTimeline(const CTimeline* timeline) {
    if (!timeline) return -1;
    m_fOrigin = timeline->header.timecodeOffset;
    return SetTimelineValues(timeline);
}

int CTrimObjEditBand::TickX(int i) const {
    // The scroll offset and the added pixel are the same as in CursorX, and RequestTimeAtX takes
    // them out again, so ticks, cursor and clicks line up.
    return i * m_Scale.pixelsPerTick - m_nScroll + 1;
}

int CTrimObjEditBand::CursorX() const {
    CTimecode tc;
    tc.SetMs(m_fCurrent.load() - m_fTimeOffset);
    // The time goes through whole frames, so the cursor steps from frame to frame. At 2.5 pixels
    // per frame, unscrolled, frame 10 gives 25.499, cut to 25, and so x 26.
    return static_cast<int>(m_Scale.pixelsPerFrame * static_cast<double>(tc.GetFrame()) + 0.499 -
                            m_nScroll) +
        1;
}

void CTrimObjEditBand::RequestTimeAtX(int x, bool relative) {
    // With relative set, x is a number of frames added to the last request, otherwise a pixel: at
    // 2.5 pixels per frame, unscrolled, x 26 is frame 10. A zero scale keeps the last frame and
    // avoids the division.
    if (m_Scale.pixelsPerFrame != 0.0f)
        m_nSeekFrame = relative ? m_nSeekFrame + x
                                : static_cast<int>((x + m_nScroll - 1) / m_Scale.pixelsPerFrame);
    const double frame = 1000.0 / DefaultFrameRate;
    // Frames before 0 are requested as 0. The offset that CursorX subtracts is added here, so the
    // request is in media time.
    m_fRequested = frame * std::max(0, m_nSeekFrame) + m_fTimeOffset;
    PostToSelf(kUpdateCursor);
}

void CTrimObjEditBand::ZoomStep(int direction) {
    PostToSelf(direction > 0 ? kSendZoomIn : kSendZoomOut);
}

void CTrimObjEditBand::EndMarkDrag() {
    Shared().editState = 0;
    if (m_pRow && m_pRow->ClipViewAt(0)) m_pRow->ClipViewAt(0)->CommitMarkPoints();
    PostToSelf(kUpdateFromMark);
}

void CTrimObjEditBand::OnRulerButtonUp() {
    // Releasing the button over the ruler also ends a mark drag, so the edit state does not stay
    // set.
    if (Shared().editState == kMarkMoveState) EndMarkDrag();
}

namespace {
std::string MarkerFileName(const CComponent& clip) {
    std::string name = std::filesystem::path(clip.header.mediaPath).filename().string();
    // Only the last dot counts: "a.b.mov" becomes "a.b.MRK". A name without a dot is returned as
    // it is.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot) + ".MRK";
    return name;
}
std::string MiscFolder(CProject& project) {
    char folder[1024] = {};
    project.GetMiscFolder(folder);
    return folder;
}
}  // namespace

void CTrimObjEditBand::OnExportMarkers() {
    Shared().editState = 0;
    CComponent clip;
    if (!Project() || !m_pRow || m_pRow->GetClipAt(&clip, 0) != 0) return;
    hx::FileDialogRequest r;
    r.owner = this;
    r.title = hx::translateText("Export MRK File");
    r.folder = MiscFolder(*Project());
    r.fileName = MarkerFileName(clip);
    r.filters = {hx::translateText("Markers File") + "|*.MRK"};
    r.defaultExtension = "MRK";
    auto path = hx::chooseSaveFile(r);
    // Cancelling the dialog skips the writing but still posts the update below; a file that can't
    // be opened returns before it.
    if (path) {
        FILE* f = OpenBinaryFile(path->c_str(), false);
        if (!f) {
            hx::messageBox(this, hx::translateText("The file could not be written:") + "\n" + *path,
                           r.title);
            return;
        }
        clip.marks.WriteMrkFile(f);
        CloseBinaryFile(f);
    }
    PostToSelf(kUpdateFromMark);
}

void CTrimObjEditBand::OnImportMarkers() {
    Shared().editState = 0;
    CComponent clip;
    if (!Project() || !m_pRow || m_pRow->GetClipAt(&clip, 0) != 0) return;
    hx::FileDialogRequest r;
    r.owner = this;
    r.title = hx::translateText("Markers File");
    r.folder = MiscFolder(*Project());
    r.fileName = "*.MRK";
    r.filters = {hx::translateText("Markers File") + "|*.MRK"};
    auto path = hx::chooseOpenFile(r);
    if (!path) return;
    // A folder or a missing path gives a null file too, and so ends in the same message.
    FILE* f =
        std::filesystem::is_regular_file(*path) ? OpenBinaryFile(path->c_str(), true) : nullptr;
    if (!f) {
        hx::messageBox(this,
                       hx::translateText("The file could not be read; the clip is unchanged:") +
                           "\n" + *path,
                       r.title);
        return;
    }
    // The file is read into a list of its own, which then replaces the clip's marks instead of
    // adding to them. Each early return above comes before StoreRowClip, so the row keeps its
    // clip.
    CMarkerPointList marks;
    marks.ReadMrkFile(f);
    CloseBinaryFile(f);
    clip.marks.CopyFrom(marks);
    clip.header.markCount = clip.marks.GetSize();
    StoreRowClip(clip);
    PostToSelf(kUpdateFromMark);
}

#include "moc_TrimObjEditBand.cpp"
