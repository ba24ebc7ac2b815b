/*
 * Tiles the main window's child frames and keeps their layouts in preset files. Three shared split
 * positions, rowSplit, colSplit1 and colSplit2, define the layout: Tile turns them into the slots
 * of the project header, and Relayout makes the frames place themselves from those slots. A frame
 * sized by the user goes the other way, through OnChildSized, which reads the splits from its
 * sides and then tiles and lays out again. Loading a preset derives the splits from its stored
 * rectangles and rewrites the slots, but the frames move only at a later Relayout or Show call.
 * Saving first gathers the present placements into the project and writes the slots from there.
 */
#include "app/shell/WinPresetManager.h"

#include <QMdiArea>
#include <QMenu>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/shell/MainFrame.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/TrimWindowDlg.h"
#include "app/vu/VUMeterFrame.h"
#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/devicemanager/DeviceDialogs.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "app/windows/ChildFrame.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"
#include "common/core/FileEntryList.h"
#include "common/core/ProgramFolders.h"
#include "common/kit/KitStyle.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace fs = std::filesystem;

namespace {
// Cuts toward zero, so 359.9 becomes 359 and -0.5 becomes 0.
int trunc(float v) {
    return static_cast<int>(v);
}

// A file name cut at its last dot, unless that dot is its first character.
std::string stripExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

WinPresetManager::WinPresetManager(CProject* project, CMainFrame* frame)
    : m_pProject(project), m_pFrame(frame) {}

WinPresetManager::~WinPresetManager() {
    // The linked handlers hold a plain pointer to this manager. A frame that outlives it would
    // otherwise call into a destroyed object.
    for (const QMetaObject::Connection& link : m_SizedLinks) QObject::disconnect(link);
    ClearPresets();
}

void WinPresetManager::FollowChild(CChildFrame* frame) {
    // The frame is also the connection's context, so the link ends by itself when the frame is
    // destroyed first.
    m_SizedLinks.push_back(QObject::connect(frame, &CChildFrame::UserSized, frame,
                                            [this](CChildFrame* f) { OnChildSized(f); }));
}

std::string WinPresetManager::DefaultPresetPath() {
    // The user's own; one shipped beside the program is its first value.
    return UserFileWithDefault(GetProgramFolders().userData, "default.Prst");
}
std::string WinPresetManager::PresetFolder() {
    return GetProgramFolders().winPresets;
}

QSize WinPresetManager::ClientSize() const {
    return m_pFrame ? m_pFrame->ClientSize() : QSize();
}

// Writes slots 0 to 4 from the splits and moves no frame. For a client area of 1203 x 846, W is
// 1200 and H is 800, so the default splits are row 360 and columns 240 and 750. Without a frame or
// project it returns -1 and leaves slots and splits alone.
int WinPresetManager::Tile(bool keepSplits) {
    if (!m_pFrame || !m_pProject) return -1;
    const QSize client = ClientSize();
    const float W = static_cast<float>(client.width()) - 3.0f;
    const float H = static_cast<float>(client.height()) - 46.0f;
    const float defRow = H * 0.45f, defCol1 = W * 0.2f, defCol2 = W * 0.625f;
    if (!keepSplits) {
        rowSplit = defRow;
        colSplit1 = defCol1;
        colSplit2 = defCol2;
    }
    // Covers a call that keeps the splits before any were set; each unset one gets its default
    // separately.
    if (rowSplit == kUnset) rowSplit = defRow;
    if (colSplit1 == kUnset) colSplit1 = defCol1;
    if (colSplit2 == kUnset) colSplit2 = defCol2;

    // Only the slot values are cut to whole numbers. The splits stay float, so repeated tiling
    // does not wear them down.
    const int w = trunc(W), h = trunc(H);
    const int row = trunc(rowSplit), c1 = trunc(colSplit1), c2 = trunc(colSplit2);
    ProjectFrameRect* t = m_pProject->m_Header.m_FrameRects;
    // The order is left, right, top, bottom. Slot 0 is the full-width strip below the row split;
    // slots 3, 1 and 2 share the upper row from left to right. Neighbours use the same split
    // value, which leaves no gap between them. ApplyRects reverses the w + 1 and h - 29 used here,
    // so both must change together.
    t[0] = {-2, w + 1, row, h - 29, 0};
    t[1] = {c1, c2, -2, row, 0};
    t[2] = {c2, w + 1, -2, row, 0};
    t[3] = {-2, c1, -2, row, 0};
    t[4] = {c1, c2, 0, row, 1};
    return 0;
}

// Scales a stored layout to the present client area. Of the stored rectangles only the right and
// bottom of slot 0 and the left, right and bottom of slot 1 count, because Tile rebuilds the slots
// from the splits. A null preset means the project's own slots.
void WinPresetManager::ApplyRects(const CWinPlacementFile* preset) {
    if (!m_pProject) return;
    ProjectFrameRect src[10];
    std::memcpy(src, preset ? preset->rects : m_pProject->m_Header.m_FrameRects, sizeof src);
    const float w = static_cast<float>(src[0].right - 1);
    const float h = static_cast<float>(src[0].bottom);
    // Slots that are all zero give a width of -1, so a layout never filled in gets the default
    // tiling and no division by zero happens.
    if (w <= 1.0f || h <= 1.0f) {
        Tile(false);
        return;
    }
    const QSize client = ClientSize();
    const float W = static_cast<float>(client.width()) - 3.0f;
    const float H = static_cast<float>(client.height()) - 46.0f;
    // A column at 240 of a stored width of 1200 lands at 180 when the present width is 900.
    colSplit1 = static_cast<float>(src[1].left) / w * W;
    colSplit2 = static_cast<float>(src[1].right) / w * W;
    // The stored row split came from a height whose timeline bottom is that
    // height less 29: rescale by the present height over that one, so an
    // unchanged height keeps the split where it is.
    const float storedH = h + 29.0f;
    // With a stored bottom of 771, storedH is 800; a split at 360 then becomes 270 for a present
    // height of 600.
    rowSplit = static_cast<float>(src[1].bottom) / storedH * H;
    Tile(true);
}

// Makes the existing frames take up their slots, and does nothing for a project without timelines.
// With bringBackClosed, a missing or hidden timeline or repository frame is shown again first; the
// preview and meter frames are only placed if they exist.
void WinPresetManager::Relayout(bool bringBackClosed) {
    if (!m_pProject || !m_pProject->m_pTimelines || m_pProject->m_pTimelines->GetCount() <= 0)
        return;
    if (bringBackClosed) {
        CTimelineFrame* timelines = m_pFrame ? m_pFrame->TimelineFrame() : nullptr;
        if (!timelines || timelines->isHidden()) ShowTimelineFrame(true);
        CRepositoryFrame* repository = m_pFrame ? m_pFrame->RepositoryFrame() : nullptr;
        if (!repository || repository->isHidden()) ShowRepositoryFrame(true);
    }
    if (CVUMeterFrame* f = m_pFrame ? m_pFrame->VuMeterFrame() : nullptr)
        f->PlaceFromSlot(m_pProject);
    if (CPreviewTrimFrame* f = m_pFrame ? m_pFrame->PreviewFrame() : nullptr)
        f->PlaceFromSlot(m_pProject);
    if (CRepositoryFrame* f = m_pFrame ? m_pFrame->RepositoryFrame() : nullptr)
        f->PlaceFromSlot(m_pProject);
    if (CTimelineFrame* f = m_pFrame ? m_pFrame->TimelineFrame() : nullptr)
        f->PlaceFromSlot(m_pProject);
}

// Each side of a frame carries a role that names the split it lies on, if any. A right side with
// role kColSplit1 dragged to 300 sets colSplit1 to 300, and Tile then moves the right of slot 3
// and the left of slot 1 together.
void WinPresetManager::OnChildSized(CChildFrame* frame) {
    if (!frame) return;
    ProjectFrameRect r{};
    frame->GetNormalRect(&r);
    bool any = false;
    // Left and right sides can set only column splits, top and bottom sides only the row split.
    // The comma keeps any = true under the same condition as the assignment.
    auto set = [&](int role, int value, bool vertical) {
        if (!vertical && role == CChildFrame::kColSplit1)
            colSplit1 = static_cast<float>(value), any = true;
        if (!vertical && role == CChildFrame::kColSplit2)
            colSplit2 = static_cast<float>(value), any = true;
        if (vertical && role == CChildFrame::kRowSplit)
            rowSplit = static_cast<float>(value), any = true;
    };
    set(frame->m_nLeftRole, r.left, false);
    set(frame->m_nRightRole, r.right, false);
    set(frame->m_nTopRole, r.top, true);
    set(frame->m_nBottomRole, r.bottom, true);
    // A frame with no side on a split leaves the others where they are.
    if (any) {
        Tile(true);
        Relayout();
    }
}

namespace {
// shown: the frame as it is (null: none yet); make: a new frame, placed
// in the document area here.
template <class Frame>
void showFrame(WinPresetManager* manager, CMainFrame* main, const CProject* project, Frame* shown,
               bool show, const std::function<Frame*()>& make) {
    // This test comes before make is called, which is why the callers' lambdas can use m_pFrame
    // unchecked. With show false no frame is made, and an existing one is left as it is.
    if (!main) return;
    if (!shown) {
        if (!show) return;
        shown = make();
        // Done once, when the frame is made; following it at each show would run OnChildSized
        // several times for one sizing.
        manager->FollowChild(shown);
        main->MdiArea()->addSubWindow(shown);
    }
    if (show) {
        shown->show();
        shown->PlaceFromSlot(project);
    }
}
}  // namespace

// Unlike the tiled frames, this window is not made here; an existing one gets its placement back
// from the project.
void WinPresetManager::ShowDmxWindow(bool show) {
    if (!m_pFrame || !m_pFrame->DmxWindow()) return;
    if (show) RestoreDmxWindowPlacement(m_pFrame->DmxWindow(), m_pProject);
}

void WinPresetManager::ShowPreviewFrame(bool show) {
    showFrame<CPreviewTrimFrame>(this, m_pFrame, m_pProject,
                                 m_pFrame ? m_pFrame->PreviewFrame() : nullptr, show,
                                 [this] { return m_pFrame->MakePreviewFrame(m_pProject); });
}
void WinPresetManager::ShowVuMeterFrame(bool show) {
    showFrame<CVUMeterFrame>(this, m_pFrame, m_pProject,
                             m_pFrame ? m_pFrame->VuMeterFrame() : nullptr, show,
                             [this] { return m_pFrame->MakeVuMeterFrame(m_pProject); });
}

void WinPresetManager::ShowRepositoryFrame(bool show) {
    showFrame<CRepositoryFrame>(this, m_pFrame, m_pProject,
                                m_pFrame ? m_pFrame->RepositoryFrame() : nullptr, show,
                                [this] { return m_pFrame->MakeRepositoryFrame(m_pProject); });
    // The frame is asked for again, because the call above may just have made it, and its content
    // is then refreshed.
    if (CRepositoryFrame* f = m_pFrame ? m_pFrame->RepositoryFrame() : nullptr; show && f)
        f->OnUpdate();
}

void WinPresetManager::ShowTimelineFrame(bool show) {
    showFrame<CTimelineFrame>(this, m_pFrame, m_pProject,
                              m_pFrame ? m_pFrame->TimelineFrame() : nullptr, show,
                              [this] { return m_pFrame->MakeTimelineFrame(); });
    if (CTimelineFrame* f = m_pFrame ? m_pFrame->TimelineFrame() : nullptr; show && f)
        f->OnUpdate();
}

// Brings the project's slots up to date with the windows on screen. SavePresetTo relies on this,
// since the file is written from those slots.
void WinPresetManager::StoreAllPlacements() {
    CChildFrame* preview = m_pFrame ? m_pFrame->PreviewFrame() : nullptr;
    CChildFrame* meters = m_pFrame ? m_pFrame->VuMeterFrame() : nullptr;
    CChildFrame* repository = m_pFrame ? m_pFrame->RepositoryFrame() : nullptr;
    CChildFrame* timelines = m_pFrame ? m_pFrame->TimelineFrame() : nullptr;
    for (CChildFrame* f :
         std::initializer_list<CChildFrame*>{timelines, repository, preview, meters})
        if (f) f->StorePlacement(m_pProject);
    SaveToolWindowPlacement(m_pFrame ? m_pFrame->DmxWindow() : nullptr, m_pProject,
                            DmxWindowDlg::kPresetSlot);
}

// Writes the record as raw bytes, so its layout in memory is the file format and a changed struct
// no longer fits old files. rects must point to at least as many entries as the record holds. The
// name stays zero in the file, as ReadPresetFile sets it from the path.
int WinPresetManager::WritePresetFile(const std::string& path, const ProjectFrameRect* rects) {
    CWinPlacementFile rec{};
    std::memcpy(rec.rects, rects, sizeof rec.rects);
    // Whole file or nothing: write beside it, then rename over it.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(reinterpret_cast<const char*>(&rec), sizeof rec) || !out.flush()) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return -1;
        }
    }
    // The stream has been closed by the end of its block, so the complete file is renamed. A
    // failure up to here leaves an earlier preset of that name untouched.
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return -1;
    }
    return 0;
}

// Returns 0, -1 if the file cannot be opened or -3 on a read error. A short file counts as
// success, with the remainder zero; an empty one therefore leads ApplyRects to the default tiling.
int WinPresetManager::ReadPresetFile(const std::string& path, CWinPlacementFile* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::memset(out, 0, sizeof *out);
    in.read(reinterpret_cast<char*>(out), sizeof *out);  // a short file fills what it holds
    if (in.bad()) return -3;
    // The name comes from the path and not from the stored bytes, so a renamed file is listed,
    // loaded and removed under its present name.
    std::memset(out->name, 0, sizeof out->name);
    CopyPathText(out->name, sizeof out->name, fileNameOf(path));
    return 0;
}

void WinPresetManager::SavePresetTo(const std::string& path) {
    if (!m_pProject) return;
    StoreAllPlacements();
    WritePresetFile(path, m_pProject->m_Header.m_FrameRects);
}

void WinPresetManager::SaveDefaultPreset() {
    SavePresetTo(DefaultPresetPath());
}

void WinPresetManager::SavePresetAs() {
    hx::FileDialogRequest req;
    req.mode = hx::FileDialogRequest::Mode::Save;
    req.owner = m_pFrame;
    req.title = "Win Preset File";
    req.folder = PresetFolder();
    req.fileName = "*.Prst";
    req.filters = {"*.Prst"};
    auto chosen = hx::chooseSaveFile(req);
    if (!chosen || chosen->empty()) return;
    std::string path = *chosen;
    const size_t slash = path.find_last_of('/');
    // The last dot may belong to a folder or start the name, and then nothing is cut: "/a.b/show"
    // becomes "/a.b/show.Prst". A dot inside the name is cut, so "night.v2" becomes "night.Prst".
    const size_t dot = path.rfind('.');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot != std::string::npos && dot > nameStart) path.resize(dot);
    path += ".Prst";
    SavePresetTo(path);
}

// Returns -2 when there is no default file, or passes on the code of ReadPresetFile; in both cases
// the slots stay as they were.
int WinPresetManager::LoadDefaultPreset() {
    const std::string path = DefaultPresetPath();
    std::error_code ec;
    if (!fs::exists(path, ec)) return -2;
    CWinPlacementFile rec{};
    const int r = ReadPresetFile(path, &rec);
    if (r != 0) return r;
    ApplyRects(&rec);
    return 0;
}

void WinPresetManager::ClearPresets() {
    CLockGuard g(m_ListLock, 0);
    m_Presets.clear();
}

int WinPresetManager::PresetCount() const {
    CLockGuard g(m_ListLock, 0);
    return static_cast<int>(m_Presets.size());
}

// Rebuilds the list in name order. Files that cannot be read are left out, so an index counts
// readable presets and not files. The index is also the offset in the menu's command ids, which
// are therefore valid only until the next rebuild.
void WinPresetManager::ListPresets() {
    ClearPresets();
    FileEntryObjList files;
    const std::string folder = PresetFolder();
    files.FillFromFolder(folder.c_str(), "*.prst", 0, 0);
    files.SortByName();
    CLockGuard g(m_ListLock, 0);
    for (int i = 0; i < files.GetCount(); ++i) {
        auto rec = std::make_unique<CWinPlacementFile>();
        if (ReadPresetFile(files.GetAt(i)->m_szFullPath, rec.get()) == 0)
            m_Presets.push_back(std::move(rec));
    }
}

// The listed record supplies only the file name; the rectangles are read afresh. The lock is
// released before the layout is applied.
void WinPresetManager::LoadPreset(int commandId) {
    CWinPlacementFile rec{};
    {
        CLockGuard g(m_ListLock, 0);
        const int i = commandId - kLoadFirst;
        if (i < 0 || i >= static_cast<int>(m_Presets.size())) return;
        const std::string path = PresetFolder() + "/" + m_Presets[i]->name;
        if (ReadPresetFile(path, &rec) != 0) return;  // deleted since the menu was built
    }
    ApplyRects(&rec);
}

void WinPresetManager::RemovePreset(int commandId) {
    {
        CLockGuard g(m_ListLock, 0);
        const int i = commandId - kRemoveFirst;
        if (i < 0 || i >= static_cast<int>(m_Presets.size())) return;
        // With an error code, a file that is already gone throws nothing, and the list is rebuilt
        // all the same.
        std::error_code ec;
        fs::remove(PresetFolder() + "/" + m_Presets[i]->name, ec);
    }
    // Called after the guard's block has ended, because ListPresets takes the same lock itself.
    // Later presets move up: with three listed, removing index 1 turns index 2 into 1.
    ListPresets();
}

// Each action carries its command id as data. The presets are listed anew for each menu, so that
// position i stands for the same preset in the load and the remove menu; those past kMenuPresets
// are not offered.
QMenu* WinPresetManager::BuildPresetMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QString::fromStdString(hx::translateText("Auto Tile")))->setData(32772);
    menu->addSeparator();
    QMenu* load = menu->addMenu(QString::fromStdString(hx::translateText("Load Preset")));
    menu->addAction(QString::fromStdString(hx::translateText("Save Current As..")))->setData(33169);
    menu->addAction(QString::fromStdString(hx::translateText("Set Current as Default")))
        ->setData(33167);
    QMenu* remove = menu->addMenu(QString::fromStdString(hx::translateText("Remove Preset")));
    ListPresets();
    CLockGuard g(m_ListLock, 0);
    for (int i = 0; i < static_cast<int>(m_Presets.size()) && i < kMenuPresets; ++i) {
        const QString name = QString::fromStdString(stripExtension(m_Presets[i]->name));
        load->addAction(name)->setData(kLoadFirst + i);
        remove->addAction(name)->setData(kRemoveFirst + i);
    }
    return menu;
}

void WinPresetManager::ShowPresetMenu() {
    if (!m_pFrame) return;
    QMenu* menu = BuildPresetMenu(m_pFrame);
    // The menu deletes itself on closing; otherwise each call would leave one more child on the
    // main frame.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    hx::kit::TrackContextMenu(menu, m_pFrame);
}
