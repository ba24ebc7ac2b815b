// The program as a user sees it, on a real X server at 1280x800: the main
// window with its tool bar, every dialog and settings page in English and in
// Italian, the crash dialog, and the screen-saver inhibit while the program
// runs. Screenshots are left in the test's output folder.
#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QWindow>
#include <QTableWidget>
#include <QLineEdit>
#include <QRadioButton>
#include <QRect>
#include <QRegularExpression>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "app/clipui/AudioClipDialogs.h"
#include "app/clipui/ClipInfoDialog.h"
#include "app/clipui/ClipOptionDialogs.h"
#include "app/clipui/DmxValueDialogs.h"
#include "app/clipui/LevelDialogs.h"
#include "app/clipui/ClipTimingDialogs.h"
#include "app/trim/TrimObjEditBand.h"
#include "app/shell/MainFrame.h"
#include "app/fixtures/library/FixtureDialogs.h"
#include "app/fixtures/library/FixtureLibrary.h"
#include "app/fixtures/library/FixtureSelection.h"
#include "app/repository/RepositoryToolDialogs.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/ShellStrings.h"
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
#include "app/timeline/TimelineTool.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "app/timeline/ComponentBase.h"
#include "common/core/ProgramFolders.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineTabsView.h"
#include "common/kit/TraceWindow.h"
#include "app/setup/SequenceConfDialog.h"
#include "app/setup/SetupMainDialog.h"
#include "app/setup/SetupPageBase.h"
#include "app/setup/SetupKeyboard.h"
#include "app/setup/SetupTrimWin.h"
#include "app/model/Project.h"
#include "app/fixtures/FixtureLibraryPage.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/fixtures/FixtureManCtrlDialog.h"
#include "app/fixtures/FixtureTabs.h"
#include "common/model/FixtureKinds.h"
#include "platform/core/SingleInstance.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "plugins/Device_NdiReceive/NdiSourceDialog.h"
#include "plugins/Device_SdiCapture/CaptureConfigDialog.h"
#include "common/kit/Bars.h"
#include "common/kit/TextFit.h"
#include "common/kit/WindowPlacement.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/QtCommands.h"
#include "platform/ui/ScreenSaverInhibit.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "platform/registry/SettingsStore.h"
#include "tools/advanced-tuner/TunerDialog.h"
#include "tools/aux-common/WaitDialog.h"
#include "tools/mjpeg-pack/MjpegDialog.h"
#include "tools/throughput-bench/BenchDialog.h"
#include "tools/recode/RecodeDialog.h"
#include "viewer/app/ViewerDialogs.h"
#include "viewer/app/ViewerMainWindow.h"

#include "platform/ui/tests/XScreenSaverState.h"
#include "plugins/Export_PcmWave/WavSettingsDialog.h"
#include "plugins/Recode_MjpegAvi/AviRecodeDialog.h"

using namespace shelltest;

namespace {

fs::path outputFolder() {
    return fs::path(std::getenv("HALVEX_TEST_TMP"));
}

// The window as the X server shows it.
QImage grab(QWidget* w) {
    waitFor([&] { return w->isVisible(); });
    QImage shot;
    // Let the server catch up with the paint (a loaded machine may lag).
    waitFor([] { return false; }, std::chrono::milliseconds(300));
    shot = w->screen()->grabWindow(w->winId()).toImage();
    return shot;
}

// Into the test's output folder, and for people into $HALVEX_SHOT_DIR when
// it is set.
void save(const QImage& shot, const std::string& name) {
    EXPECT_FALSE(shot.isNull()) << name;
    EXPECT_TRUE(shot.save(QString::fromStdString((outputFolder() / name).string()), "PNG")) << name;
    if (const char* dir = std::getenv("HALVEX_SHOT_DIR"); dir != nullptr && *dir != 0) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        EXPECT_TRUE(shot.save(QString::fromStdString((fs::path(dir) / name).string()), "PNG"))
            << dir << "/" << name;
    }
}

CTimelineView* ActiveView() {
    TimelineDialog* d =
        timelineFrame() ? timelineFrame()->View()->GetActiveTimelineDialog() : nullptr;
    return d ? d->View() : nullptr;
}

// Places a video clip of 2 s on the active timeline's first video track and
// selects it there, in the timeline window the operator works in; 0 when
// there is no such track.
ObjectId PlaceSelectedClip(CProject* project) {
    CTimelineView* view = ActiveView();
    if (!view || !project) return 0;
    CTimeline t;
    t.header.id = view->timeline.header.id;
    project->FetchTimeline(&t);
    for (int i = 0; i < t.tracks.GetSize(); ++i) {
        if (t.tracks.GetAt(i)->header.kind != kTrackVideo) continue;
        auto* c = new CComponent();
        c->header.kind = kClipVideo;
        c->header.videoStreams = 1;
        c->header.timelineEnd = c->header.mediaLength = 2000;
        c->header.fileDuration = 600000;
        c->header.speed = 1.0f;
        std::snprintf(c->header.name, sizeof c->header.name, "Shot");
        c->trackIndex = i;
        c->EnsureDefaultLevels();
        const ObjectId id = c->header.id;
        t.tracks.GetAt(i)->clips.Add(c);
        project->StoreTimeline(&t);
        view->ReloadFromProject();
        view->SelectByIdOnAllTracks(id, 2);
        // The operator works in the timeline window.
        view->setFocus(Qt::MouseFocusReason);
        mainFrame()->SetActiveCommandWindow(timelineFrame());
        return id;
    }
    return 0;
}

// Places a video clip on the active timeline and deletes it there, as the
// Delete key does: the project has one undo step, "Delete".
bool DeleteAPlacedClip(CProject* project) {
    return PlaceSelectedClip(project) != 0 && hx::CommandBus::instance().send(ActiveView(), 32938);
}

// The stored clip of that id on the active timeline (a copy).
std::unique_ptr<CComponent> StoredClip(CProject* project, ObjectId id) {
    CTimelineView* view = ActiveView();
    if (!view || !project) return nullptr;
    CTimeline t;
    t.header.id = view->timeline.header.id;
    project->FetchTimeline(&t);
    for (CTrack* track : t.tracks.RawArray())
        for (CComponent* c : track->clips.RawArray())
            if (c->header.id == id) {
                auto copy = std::make_unique<CComponent>();
                copy->CopyFrom(*c);
                return copy;
            }
    return nullptr;
}

// Lets the window lay itself out and paint before it is judged.
// Lets a shown window finish its layout before its texts are measured: it is on the
// screen (exposed), then rounds of pending events run until a round moves or resizes no
// widget of it. Layouts, deferred set-up and the server's configure events all arrive as
// events, so this waits as long as they take and no longer.
void settle(QWidget& w) {
    waitFor([&] { return w.isVisible(); });
    QWidget* window = w.window();
    waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
    auto shape = [&] {
        std::vector<QRect> rects{window->geometry()};
        for (QWidget* child : window->findChildren<QWidget*>())
            rects.push_back(child->isVisible() ? child->geometry() : QRect());
        return rects;
    };
    for (int round = 0; round < 100; ++round) {
        const std::vector<QRect> before = shape();
        if (w.layout() != nullptr) w.layout()->activate();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (round > 0 && shape() == before) break;
    }
}

std::string join(const std::vector<QString>& faults) {
    std::string s;
    for (const QString& f : faults) s += f.toStdString() + "\n";
    return s;
}

void setLanguage(uint16_t id) {
    g_nUiLanguage.store(id);
    hx::installQtTranslations(id);
}

// Words that read the same in both languages, and names (keys, products).
const std::set<QString>& sameInBothLanguages() {
    static const std::set<QString> words = {
        "OK", "DMX", "Timeline", "Timelines", "Repository", "Auto", "Min", "Max", "Software",
        "Password", "X", "Y", "Fps", "Frame", "Cc", "...", "16:9", "4:3", "1.85:1", "2.35:1",
        "2.40:1", "Sequence", "Live", "Letterbox", "DmxHalvex", "Ok", "Num.", "7.5 IRE", "0 IRE",
        "AES-EBU",
        // The helper programs' technical labels.
        "CPU->CPU", "CPU->GPU->R->CPU", "CPU->GPU->CPU", "CPU->GPU->R", "GPU->CPU", "CPU->GPU",
        "CPU   YUV2->RGB32", "CPU   RGB32->YUV2", "SwapXY", "Proc Amp", "ThroughputBench 2.0",
        "File",
        // The meter panels' titles: output channels and audio tracks.
        "M 1-2", "A1",
        // Video terms the repository's columns keep in Italian too.
        "Trim In", "Trim Out", "Dim XY", "Interl.", "Progr.", "Bitrate",
        // Lighting words Italian takes as they are.
        "Dimmer", "RGB Par", "RGBW Par", "RGB", "RGBW", "CMY", "UV"};
    return words;
}

// A frame size ("1920x1080").
bool isDimension(const QString& s) {
    static const QRegularExpression size(QStringLiteral("^[0-9]+x[0-9]+$"));
    return size.match(s).hasMatch();
}

// Key names as a keyboard prints them: "Ctrl+Shift", "F5", "NUMPAD3", "SPACE".
bool isKeyName(const QString& s) {
    static const QRegularExpression key(
        QStringLiteral("^((Alt|Shift|Ctrl)(\\+(Alt|Shift|Ctrl))*|F[0-9]+|NUMPAD[0-9]|[A-Z]+|.)$"));
    return key.match(s).hasMatch();
}

bool hasLetters(const QString& s) {
    for (QChar c : s)
        if (c.isLetter()) return true;
    return false;
}

// A number with a unit symbol ("10ms"), or a picture size ("1920 x 1080").
bool isMeasure(const QString& s) {
    static const QRegularExpression measure(QStringLiteral("^[0-9.,]+ ?(ms|s|fps|%)$"));
    static const QRegularExpression size(QStringLiteral("^[0-9]+ x [0-9]+$"));
    return measure.match(s).hasMatch() || size.match(s).hasMatch();
}

// Controls that share a column start at one x and keep clear of their
// labels; the hot-key list fills its page.
void checkPlacedColumns(QWidget& w, const std::string& name) {
    auto* setup = dynamic_cast<SetupMainDialog*>(&w);
    if (setup == nullptr) return;
    if (SetupTrimWin* trim = setup->TrimPage(); trim != nullptr && trim->isVisible()) {
        QWidget* ar = trim->GetDlgItem(1004);
        QWidget* mode = trim->GetDlgItem(1003);
        ASSERT_NE(ar, nullptr);
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(ar->x(), mode->x()) << name;
        for (QLabel* l : trim->findChildren<QLabel*>()) {
            if (!l->isVisibleTo(trim)) continue;
            for (QWidget* list : {ar, mode})
                if (l->geometry().top() < list->geometry().bottom() &&
                    l->geometry().bottom() > list->geometry().top()) {
                    EXPECT_LT(l->geometry().right() + 4, list->x())
                        << name << ": \"" << l->text().toStdString() << "\" touches its list";
                }
        }
    }
    if (SetupKeyboard* keys = setup->KeyboardPage(); keys != nullptr && keys->isVisible()) {
        auto* table = qobject_cast<QTableWidget*>(keys->GetDlgItem(1005));
        ASSERT_NE(table, nullptr);
        EXPECT_GE(table->geometry().right(), keys->width() - 12)
            << name << ": the hot-key list ends at " << table->geometry().right() << " of "
            << keys->width();
        // The key columns are in view whole, however long the descriptions
        // are; a description cut to its column shows whole as its tip.
        const QFontMetrics m = table->fontMetrics();
        for (int c : {1, 2}) {
            int widest = 0;
            for (int r = 0; r < table->rowCount(); ++r)
                widest = std::max(widest, m.horizontalAdvance(table->item(r, c)->text()));
            const int left = table->columnViewportPosition(c);
            EXPECT_GE(left, 0) << name << ": key column " << c << " is scrolled away";
            EXPECT_LE(left + table->columnWidth(c), table->viewport()->width())
                << name << ": key column " << c << " ends out of view";
            EXPECT_GE(table->columnWidth(c), widest) << name << ": key column " << c << " cuts";
        }
        EXPECT_GT(table->columnWidth(0), table->viewport()->width() / 3) << name;
        for (int r = 0; r < table->rowCount(); ++r) {
            const QTableWidgetItem* d = table->item(r, 0);
            if (m.horizontalAdvance(d->text()) > table->columnWidth(0)) {
                EXPECT_EQ(d->toolTip(), d->text()) << name;
            }
        }
    }
}

// Opens every dialog of the shell and every settings page; calls check with
// each shown window and a name.
// The clip dialogs, each as its command opens it.
void walkClipDialogs(const std::function<void(QWidget&, const std::string&)>& check) {
    using namespace hx::clipui;
    auto run = [&](CCustomDialog& d, const std::string& name) {
        d.show();
        check(d, name);
        if (name == "clip-insert" || name == "clip-speed")
            save(grab(&d),
                 name + (g_nUiLanguage.load() == hx::kLangItalian ? "-it" : "-en") + ".png");
        d.hide();
    };
    for (int flags : {0, 1, 2}) {
        ClipFadeDialog d(nullptr);
        d.m_nVideo = flags == 1;
        d.m_nDmx = flags == 2;
        run(d, "clip-fade-" + std::to_string(flags));
    }
    {
        ClipSpeedDialog d(nullptr);
        d.m_fCurrentSpeed = 250;
        run(d, "clip-speed");
    }
    {
        ClipTransitionDurDialog d(nullptr);
        run(d, "clip-transition");
    }
    {
        GotoSelTcDialog d(nullptr);
        d.m_strTimecode = "00:01:02:03";
        run(d, "goto-timecode");
    }
    {
        MovieEditDialog d(nullptr);
        run(d, "active-area");
    }
    {
        MarkerEditorDialog d(nullptr);
        d.m_strTimecode = " 00:00:10:00";
        d.m_nSpecialPosition = 9;
        run(d, "marker-editor");
    }
    {
        ClipScaleDialog d(nullptr);
        run(d, "clip-scale");
    }
    {
        ClipSetDescDialog d(nullptr);
        run(d, "clip-description");
    }
    {
        ClipMuteDialog d(nullptr);
        run(d, "clip-enable");
    }
    {
        ClipReverseDialog d(nullptr);
        run(d, "clip-direction");
    }
    {
        ClipLevelLinkDialog d(nullptr);
        run(d, "clip-level-link");
    }
    {
        ClipInsertDialog d(nullptr);
        d.m_nAvailable[1] = 0;
        run(d, "clip-insert");
    }
    {
        ClipReplaceDialog d(nullptr);
        run(d, "clip-replace");
    }
    {
        ClipRestoreDialog d(nullptr);
        d.m_strCurrentPath = "/media/show/intro.mov";
        d.m_strFileName = "intro.mov";
        run(d, "clip-restore");
    }
    {
        CComponent clip;
        clip.header.kind = kClipVideo;
        std::snprintf(clip.header.mediaPath, sizeof clip.header.mediaPath, "%s",
                      "/media/show/intro.final.mov");
        std::snprintf(clip.header.name, sizeof clip.header.name, "%s", "Intro");
        clip.header.width = 1920;
        clip.header.height = 1080;
        clip.header.audioChannels = 2;
        clip.header.sampleRate = 48000;
        clip.header.audioBits = 16;
        clip.header.timelineEnd = 10000;
        clip.header.mediaLength = 10000;
        clip.header.speed = 1.0f;
        ClipInfoDialog d(nullptr, &clip);
        run(d, "clip-info");
        ClipFieldModeDialog f(nullptr);
        run(f, "clip-field-mode");
        ClipAspectRatioDialog a(nullptr);
        run(a, "clip-aspect-ratio");
    }
    {
        ClipUseLog d(nullptr);
        d.m_strText = "Timeline 1  00:00:10:00\r\n TOT FOUND :001";
        run(d, "clip-use");
    }
    {
        DmxSetChDialog d(nullptr);
        run(d, "dmx-channels");
    }
    {
        DmxSetValDialog d(nullptr);
        run(d, "dmx-value");
    }
    {
        DmxSetUniverseDialog d(nullptr);
        run(d, "dmx-universe");
    }
    {
        DmxSetMainDialog d(nullptr);
        run(d, "dmx-main-levels");
    }
    for (int channels : {1, 2, 16}) {
        AudioRoutingDialog d(nullptr);
        d.m_nSourceChannels = channels;
        d.m_nOutputChannels = 8;
        run(d, "audio-routing-" + std::to_string(channels));
    }
    {
        ClipPanningDialog d(nullptr);
        run(d, "audio-panning");
    }
    {
        ClipVolumeDialog d(nullptr);
        run(d, "clip-gain");
    }
    {
        PasteSpecialDialog d(nullptr);
        run(d, "paste-special");
    }
}

// The repository commands' dialogs and the fixture library.
void walkRepositoryCommandDialogs(const std::function<void(QWidget&, const std::string&)>& check) {
    {
        hx::repo::ExportToneDialog d(nullptr);
        d.m_strFolder = "/home/operator/Show/Media/Audio/";
        d.show();
        check(d, "tone-export");
    }
    {
        hx::repo::NewTitleDialog d(nullptr);
        d.m_strFolder = "/home/operator/Show/Media/Graphics/";
        d.show();
        check(d, "new-title");
    }
    {
        hx::repo::DmxSetChDialog d(nullptr);
        d.m_strChannels = "1,5,9";
        d.show();
        check(d, "dmx-base-channels");
    }
    {
        hx::repo::ImportFolderSettingsDialog d(nullptr);
        d.m_strFolder = "/home/operator/Show/Media/AV_In/";
        d.show();
        check(d, "import-folder-settings");
    }
    {
        hx::fixtures::FixtureNewDialog d(nullptr);
        d.m_strTabName = "Spot 1";
        d.show();
        check(d, "fixture-type");
    }
    {
        hx::fixtures::FixturePasteSpDialog d(nullptr);
        d.show();
        check(d, "fixture-paste-special");
        d.reject();
    }
    {
        hx::fixtures::FixtureSelectionDialog d(nullptr, nullptr);
        d.show();
        waitFor([&] { return !d.Panel()->GroupLoading(); });
        check(d, "fixture-selection");
        d.reject();
    }
}

// The Fixture Editor and the manual control on a clip with a fixture of
// every kind that has a panel: each tab is looked at.
void walkFixtureDialogs(const std::function<void(QWidget&, const std::string&)>& check) {
    // A few kinds per clip, so every tab shows; each fixture and channel
    // keeps the name its kind gave it (the program's text until the operator
    // renames it), and one of each is renamed (the operator's, shown as typed).
    const std::vector<std::vector<int>> groups = {
        {1, 2, 4, 15}, {16, 25, 11, 18}, {46, 22, 101, 102}, {103, 104, 110, 111}, {122, 126, 129}};
    // The editor's first tab: the library panel, as the program shows it.
    FixtureEditorServices editor;
    editor.libraryPage = hx::fix::MakeFixtureLibraryPageFactory(&editor);
    // And the fixtures of the library the program ships (a par's "Color",
    // a head's "Shutter"), as the operator adds them from it: their names
    // are the program's too.
    CComponentList shipped;
    for (const hx::fixtures::LibraryGroup& g : hx::fixtures::LibraryGroups(0))
        hx::fixtures::LoadLibraryGroup(g.folder, &shipped);
    EXPECT_GT(shipped.GetSize(), 0) << "no library fixtures in " << hx::fixtures::LibraryRoot(0);
    // Each name once, three to a clip.
    std::vector<std::vector<const CFixture*>> shippedClips;
    {
        std::set<std::string> names;
        for (CComponent* device : shipped.RawArray())
            for (const CFixture* f : device->fixtures.RawArray()) {
                if (!names.insert(std::string(f->name, strnlen(f->name, sizeof f->name))).second)
                    continue;
                if (shippedClips.empty() || shippedClips.back().size() == 3)
                    shippedClips.emplace_back();
                shippedClips.back().push_back(f);
            }
    }
    int group = 0;
    for (size_t round = 0; round < groups.size() + shippedClips.size(); ++round) {
        CComponent clip;
        clip.header.kind = kClipDmx;
        clip.header.timelineEnd = clip.header.mediaLength = clip.header.fileDuration = 8000;
        if (round < groups.size()) {
            for (int kind : groups[round]) {
                std::unique_ptr<CFixture> f = CreateFixtureOfKind(kind);
                f->CreateChannels(8000);
                clip.fixtures.Add(f.release());
            }
            CFixture* renamed = clip.fixtures.GetAt(0);
            CopyFixedText(renamed->name, sizeof renamed->name, "1");
            for (CKeyGroup* k : renamed->keyGroups.RawArray())
                CopyFixedText(k->name, sizeof k->name, "1");
        } else {
            for (const CFixture* f : shippedClips[round - groups.size()]) {
                auto* copy = new CFixture();
                copy->CopyFrom(*f);
                clip.fixtures.Add(copy);
            }
        }
        const std::string g = std::to_string(group++);
        for (int mode : {0, 2}) {
            FixtureMainDialog d(nullptr, &clip, &editor);
            d.m_nMode = mode;
            d.show();
            const int tabs = d.Tabs().FixtureTabCount() + d.Tabs().Offset();
            for (int tab = 0; tab < tabs; ++tab) {
                d.SelectTab(tab);
                check(d,
                      "fixture-editor-" + g + "-" + std::to_string(mode) + "-" +
                          std::to_string(tab));
            }
            d.done(2);
        }
        FixtureManCtrlDialog m(&clip, nullptr);
        m.ShowInParent(nullptr);
        for (int tab = 0; tab < m.Tabs().FixtureTabCount(); ++tab) {
            m.SelectTab(tab);
            check(m, "fixture-manual-" + g + "-" + std::to_string(tab));
        }
        m.CloseControl();
    }
}

// shown: the running program's project, which the meters show.
void walkDialogs(CProject* shown, const std::function<void(QWidget&, const std::string&)>& check) {
    {
        NewProjectDialog d(nullptr, nullptr);
        d.show();
        check(d, "new-project");
    }
    {
        CrashRecoverDialog d(nullptr);
        d.m_strSavedTime = "2026/12/13  10:02:24";
        d.m_strBackupTime = "2026/12/13  11:45:59";
        d.show();
        check(d, "crash-recover");
    }
    {
        ProjectRestoreDialog d(nullptr);
        d.show();
        check(d, "project-restore");
    }
    {
        SequenceConfDialog d(nullptr);
        d.show();
        check(d, "sequence-settings");
    }
    {
        ChangeDeviceDialog d(nullptr, nullptr);
        d.show();
        check(d, "change-device");
    }
    {
        ChangeLiveDeviceDialog d(nullptr, nullptr);
        d.show();
        check(d, "change-live-devices");
    }
    {
        ExportToFileDialog d(nullptr, nullptr);
        d.show();
        check(d, "export-to-file");
    }
    {
        ExportProgressDialog d(nullptr);
        d.ShowInside(nullptr);
        check(d, "export-progress");
        d.HidePanel();
    }
    {
        DmxWindowDlg d(nullptr);
        d.ShowInParent(nullptr);
        check(d, "dmx-window");
        d.HidePanel();
    }
    {
        // Built inside a main window and shown as windows of their own, as
        // the program does: the title follows the language too.
        QMainWindow main;
        main.setGeometry(0, 0, 1200, 800);
        main.show();
        {
            DmxWindowDlg d(&main);
            d.CreateHidden(&main);
            d.ShowInParent(nullptr);
            check(d, "dmx-window-of-main");
            d.HidePanel();
        }
        TraceWindow log(nullptr, nullptr);
        log.CreateHidden(&main);
        log.ShowInParent(nullptr);
        check(log, "log-window-of-main");
        log.HidePanel();
    }
    {
        NewTimelineDialog d(nullptr, 0);
        d.show();
        check(d, "new-timeline");
    }
    {
        // The timeline tabs, a timeline's zoom bar and the transport bar, over
        // a project of two timelines (named without words: names stay as typed).
        CProject project;
        const std::string base = (outputFolder() / "tabs").string() + "/";
        std::filesystem::create_directories(base);
        project.New(base.c_str(), "Tabs");
        project.m_pTimelines->RemoveAll();
        for (const char* name : {"01", "02"}) {
            auto* t = new CTimeline();
            std::snprintf(t->header.name, sizeof t->header.name, "%s", name);
            t->header.length = 600000;
            t->header.zoomLevel = 8;
            auto* track = new CTrack();
            track->header.kind = 1;
            t->tracks.Add(track);
            project.AddTimeline(t);
        }
        {
            hx::tl::TimelineLinks links;
            links.project = &project;
            CTimelineTabsView tabs(nullptr, nullptr, links);
            tabs.resize(1260, 420);
            tabs.OnInitialUpdate();
            tabs.show();
            check(tabs, "timeline-tabs");
        }
    }
    {
        // The input plug-ins' settings, in the language the plug-ins take
        // from the environment, over the window that asks for them (the
        // plug-ins are handed their caller's window).
        setenv("HALVEX_LANG", g_nUiLanguage.load() == hx::kLangItalian ? "it" : "en", 1);
        CaptureInputSettings capture;
        CaptureConfigDialog sdi(hx::kit::FindMainWindow(), &capture, 0);
        sdi.show();
        check(sdi, "sdi-capture-settings");
        NdiSourceSettings source;
        NdiSourceDialog ndi(hx::kit::FindMainWindow(), &source, 0);
        ndi.show();
        check(ndi, "ndi-source-settings");
    }
    {
        NewRepositoryDialog d(nullptr, 0);
        d.m_strName = "Repository2";
        d.show();
        check(d, "new-repository");
    }
    {
        // The running program's project and caches, when there is one.
        CRepositoryFrame frame(nullptr,
                               mainFrame() ? mainFrame()->RepositoryParts(mainFrame()->Project())
                                           : hx::repo::RepositoryParts{});
        frame.resize(700, 400);
        frame.show();
        check(frame, "repository-window");
    }
    {
        // The helper programs' windows.
        hx::tool::WaitDialog tone("  Wait...   Exporting ", "/2026/12/0001");
        tone.show();
        check(tone, "tone-wait");
        hx::tool::WaitDialog wave("  Wait...   Converting to Wave", "/2026/12/0002");
        wave.show();
        check(wave, "wave-wait");
        BenchDialog bench(nullptr);
        bench.show();
        check(bench, "throughput-bench");
        TunerDialog tuner(hx::SettingsStore::instance());
        tuner.Folder()->clear();
        tuner.show();
        check(tuner, "advanced-tuner");
        MjpegDialog mjpeg(MjpegCommandLine{}, "ffmpeg", "ffprobe", outputFolder().string());
        mjpeg.SetPaths("", "", "");
        mjpeg.show();
        check(mjpeg, "mjpeg-pack");
    }
    {
        // The recode tool's window (a program of its own, built from the
        // same kit).
        RecodeDialogSetup recode;
        recode.logFile.clear();
        recode.linkPort = 0;
        CHalvexRecodeDlg d(std::move(recode));
        d.show();
        check(d, "recode-tool");
        d.done(2);
    }
    {
        // The export and recode plug-ins' settings dialogs, modal from a
        // device, over the window that asks for them.
        WavDeviceConfiguration wav;
        WavSettingsDialog d(hx::kit::FindMainWindow(), &wav, true, "Exp_20261213_101500.WAV",
                            "/home/operator/Exports/", 1000, 61000);
        d.show();
        check(d, "wav-export-settings");
        d.reject();
    }
    {
        AviDeviceConfiguration avi;
        AviRecodeDialog d(hx::kit::FindMainWindow(), &avi, true);
        d.show();
        check(d, "avi-recode-settings");
        d.reject();
    }
    {
        // The 3D viewer's window and its two child windows (a program of
        // its own, built from the same kit), without its render worker.
        ViewerMainWindow::Options options;
        options.projectPath = (outputFolder() / "viewer-look.t3pj").string();
        options.startWorker = false;
        ViewerMainWindow viewer(options);
        viewer.show();
        check(viewer, "viewer-main");
        viewer.OnCommand(vcmd::kCursorSettings);
        check(*viewer.CursorDialog(), "viewer-cursor-settings");
        viewer.OnCommand(vcmd::kRotate);
        check(*viewer.RotationDialog(), "viewer-object-rotation");
    }
    {
        SetupMainDialog setup(nullptr);
        setup.ShowInParent(nullptr);
        for (int tab = 0; tab < SetupMainDialog::kPageCount; ++tab) {
            setup.ShowPage(tab);
            check(setup, "setup-tab-" + std::to_string(tab));
        }
        setup.HidePanel();
    }
    walkClipDialogs(check);
    walkFixtureDialogs(check);
    {
        // The trim window, the meters and the preview bar, made in the
        // language under test.
        TrimWindowDlg trim(nullptr, nullptr);
        trim.ShowInParent(nullptr);
        trim.resize(900, 620);
        check(trim, "trim-window");
        trim.CloseWindow();
        CVUMeterView meters(nullptr, shown);
        meters.resize(300, 240);
        meters.show();
        meters.OnInitialUpdate();
        check(meters, "vu-meters");
        meters.DestroyMeters();
        CPreviewTrimView preview(nullptr);
        preview.resize(480, 320);
        preview.show();
        preview.OnInitialUpdate();
        check(preview, "preview-window");
    }
    {
        // The handle value prompt of the edit bands.
        CComponent clip;
        CTimeline timeline;
        timeline.header.length = 10000;
        CTrimObjEditBand band(nullptr, &timeline);
        band.ShowInParent(nullptr);
        band.SetClip(&clip);
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<CCustomDialog*>(w);
                    d && d->isVisible() && d->TemplateId() == 161) {
                    check(*d, "handle-value");
                    d->reject();
                }
        });
        band.OnSetSelectedHandlesValue();
        band.HidePanel();
    }
    walkRepositoryCommandDialogs(check);
}

// Texts the program shows in message boxes: the damaged project's message
// (through the real reading of a damaged file) and the second instance's
// warning; each line by itself.
std::map<std::string, std::vector<QString>> walkMessages(const fs::path& folder,
                                                         hx::ScriptedDialogs& dialogs) {
    std::map<std::string, std::vector<QString>> texts;
    auto lines = [](const std::string& text) {
        std::vector<QString> out;
        for (const QString& l : QString::fromStdString(text).split(QRegularExpression("[\\r\\n]+")))
            if (!l.trimmed().isEmpty()) out.push_back(l.trimmed());
        return out;
    };
    {
        // A project file that ends inside its header.
        const fs::path file = folder / "Damaged" / "Damaged.hxpj";
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        const int32_t headerSize = 1867;
        out.write(reinterpret_cast<const char*>(&headerSize), 4);
        out.write("0123456789", 10);
        out.close();
        CProject project;
        EXPECT_NE(project.Open(file.string().c_str()), 0);
        texts["damaged-project"] = lines(ProjectOpenFailedText(project.GetLastError()));
    }
    {
        hx::SingleInstanceLock other;
        EXPECT_TRUE(other.acquire("HalvexLookSecond"));
        const size_t before = dialogs.messages().size();
        EXPECT_EQ(CDmxHalvexApp::CheckSingleInstance("HalvexLookSecond", nullptr), -1);
        EXPECT_EQ(dialogs.messages().size(), before + 1);
        if (dialogs.messages().size() > before) {
            const auto& m = dialogs.messages().back();
            texts["second-instance"] = lines(m.caption + "\n" + m.text);
        }
    }
    return texts;
}

class ShellLookTest : public ShellTest {
protected:
    void TearDown() override {
        ShellTest::TearDown();
        unsetenv("HALVEX_LANG");
        setLanguage(hx::kLangEnglish);
    }
};

}  // namespace

TEST_F(ShellLookTest, EveryDialogFitsItsTextsAndSpeaksItalian) {
    RegisterShellStrings();
    // The folders a start finds, so the fixture windows list the library
    // the program ships.
    if (const char* bin = std::getenv("HALVEX_BIN_DIR")) InitProgramFolders(false, bin);
    std::map<std::string, std::set<QString>> english;
    auto leftOver = [&](const std::string& name, const QString& text) {
        // English left over: the same wording as in English, unless it is a
        // word both languages use or a name.
        const QString bare = QString(text).remove(QLatin1Char('&')).trimmed();
        // A program's title that names its file: "OrvaneViewer: /path".
        const bool programAndPath = bare.startsWith(QStringLiteral("OrvaneViewer: "));
        // A file's path (a library file's place): data, not wording.
        const bool path = bare.startsWith(QLatin1Char('/'));
        if (!hasLetters(bare) || sameInBothLanguages().count(bare) || isMeasure(bare) ||
            isKeyName(bare) || isDimension(bare) || programAndPath || path)
            return false;
        // A macro's numbered channels: the same word in both languages.
        static const QRegularExpression macro(QStringLiteral("^MACRO [0-9]+$"));
        if (macro.match(bare).hasMatch()) return false;
        return english[name].count(text) != 0;
    };
    // The window everything opens over, as the program's main window: each
    // dialog and panel opens above it (or above the window that opened it),
    // never as a window of its own that can fall behind. The helper
    // programs' windows and the frames shown by themselves have no owner.
    QMainWindow owner;
    owner.setGeometry(0, 0, 1200, 800);
    owner.show();
    ASSERT_TRUE(waitFor([&] { return owner.windowHandle() && owner.windowHandle()->isExposed(); }));
    static const std::set<std::string> ownWindows = {
        "tone-wait",  "wave-wait",   "throughput-bench", "advanced-tuner",
        "mjpeg-pack", "recode-tool", "viewer-main"};
    auto checkOwner = [&](QWidget& w, const std::string& name) {
        QWidget* window = w.window();
        const bool dialog = qobject_cast<QDialog*>(window) || dynamic_cast<CChildDialog*>(window);
        if (!dialog || ownWindows.count(name) || window == &owner) return;
        const QWindow* handle = window->windowHandle();
        ASSERT_NE(handle, nullptr) << name;
        const QWindow* above = handle->transientParent();
        EXPECT_TRUE(above != nullptr && above != handle && above->isVisible())
            << name << " opens above no shown window";
    };
    for (uint16_t lang : {hx::kLangEnglish, hx::kLangItalian}) {
        setLanguage(lang);
        for (const auto& [name, lines] :
             walkMessages(tmp / (lang == hx::kLangEnglish ? "en" : "it"), *dialogs))
            for (const QString& line : lines) {
                if (lang == hx::kLangEnglish)
                    english[name].insert(line);
                else
                    EXPECT_FALSE(leftOver(name, line))
                        << name << ": \"" << line.toStdString() << "\" is English";
            }
        walkDialogs(project(), [&](QWidget& w, const std::string& name) {
            settle(w);
            const std::vector<QString> cut = hx::kit::FindCutTexts(&w);
            EXPECT_TRUE(cut.empty())
                << name << (lang == hx::kLangItalian ? " (it)" : " (en)") << ":\n"
                << join(cut);
            for (const QString& text : hx::kit::VisibleTexts(&w)) {
                if (lang == hx::kLangEnglish) {
                    english[name].insert(text);
                    continue;
                }
                EXPECT_FALSE(leftOver(name, text))
                    << name << ": \"" << text.toStdString() << "\" is English";
            }
            checkPlacedColumns(w, name);
            checkOwner(w, name);
        });
    }
}

TEST_F(ShellLookTest, MainWindowShowsDrawnIconsThatFollowTheCommands) {
    ASSERT_TRUE(startWithGala());
    mainFrame()->showMaximized();
    CCustomToolBar* bar = mainFrame()->ToolBar();
    ASSERT_NE(bar, nullptr);
    waitFor([&] { return bar->isVisible(); });
    int buttons = 0;
    std::set<QString> names;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) continue;
        ++buttons;
        // A drawn icon, never the text: every button its own drawing.
        EXPECT_TRUE(a->icon().name().startsWith(QStringLiteral("halvex-")))
            << a->toolTip().toStdString();
        names.insert(a->icon().name());
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        // Sharp at 2x: drawn at twice the pixels, not scaled up.
        const QPixmap two = a->icon().pixmap(QSize(22, 22), 2.0);
        EXPECT_EQ(two.size(), QSize(44, 44));
    }
    EXPECT_EQ(static_cast<int>(names.size()), buttons);

    // Undo is greyed while nothing was done (the bar refreshes on idle, the
    // menu when it opens); it is offered once the timeline has an edit.
    QAction* undo = nullptr;
    for (QAction* a : bar->actions())
        if (hx::commandIdOf(a) == 57643) undo = a;
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(waitFor([&] { return !undo->isEnabled(); }));
    ASSERT_TRUE(DeleteAPlacedClip(project()));
    EXPECT_TRUE(waitFor([&] { return undo->isEnabled(); }));
    QMenu* edit = nullptr;
    QAction* undoItem = nullptr;
    for (QAction* top : mainFrame()->menuBar()->actions())
        if (QMenu* m = top->menu())
            for (QAction* a : m->actions())
                if (hx::commandIdOf(a) == 57643) {
                    edit = m;
                    undoItem = a;
                }
    ASSERT_NE(edit, nullptr);
    const QRect title = mainFrame()->menuBar()->actionGeometry(edit->menuAction());
    edit->popup(mainFrame()->menuBar()->mapToGlobal(title.bottomLeft()));
    ASSERT_TRUE(waitFor([&] { return edit->isVisible(); }));
    EXPECT_TRUE(undoItem->isEnabled());
    EXPECT_TRUE(undoItem->text().contains(QStringLiteral("Delete")))
        << undoItem->text().toStdString();
    {
        waitFor([] { return false; }, std::chrono::milliseconds(300));
        const QImage menuShot = mainFrame()->screen()->grabWindow(0).toImage();
        save(menuShot, "edit-menu-undo.png");
    }
    edit->hide();
    hx::CommandBus::instance().send(mainFrame(), 57643);
    EXPECT_TRUE(waitFor([&] { return !undo->isEnabled(); }));

    const QImage shot = grab(mainFrame());
    save(shot, "main-window.png");
    // The icons' accent colour is on the bar: pictures, not letters.
    const QRect barRect(bar->mapTo(mainFrame(), QPoint(0, 0)), bar->size());
    int accent = 0;
    for (int y = barRect.top(); y <= barRect.bottom(); ++y)
        for (int x = barRect.left(); x <= barRect.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 130 && c.green() < 215 && c.blue() < 110) ++accent;
        }
    EXPECT_GT(accent, 200);
    EXPECT_TRUE(hx::kit::FindCutTexts(mainFrame()).empty())
        << join(hx::kit::FindCutTexts(mainFrame()));
}

// The first screen in Italian: the main window with its timeline and
// transport bar under the start-up dialog; no text of either is cut.
TEST_F(ShellLookTest, ItalianStartScreenShowsEveryTextWhole) {
    setenv("HALVEX_LANG", "it", 1);
    std::vector<QString> cutMain, cutDialog;
    bool seen = false;
    expectDialog("StartupProjectDialog", [&](CCustomDialog& d) {
        waitFor([&] { return d.isVisible() && mainFrame()->isVisible(); });
        settle(*mainFrame());
        settle(d);
        seen = true;
        cutMain = hx::kit::FindCutTexts(mainFrame());
        cutDialog = hx::kit::FindCutTexts(&d);
        save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "start-screen-it.png");
        return chooseExit(d);
    });
    ASSERT_TRUE(start());
    ASSERT_TRUE(seen);
    EXPECT_TRUE(cutMain.empty()) << join(cutMain);
    EXPECT_TRUE(cutDialog.empty()) << join(cutDialog);
}

TEST_F(ShellLookTest, ItalianSettingsWindowAndCrashDialogOnScreen) {
    setenv("HALVEX_LANG", "it", 1);
    ASSERT_TRUE(startWithGala());
    mainFrame()->showMaximized();
    ASSERT_NE(setupWindow(), nullptr);
    hx::CommandBus::instance().send(mainFrame(), 32810);  // Preferences
    waitFor([] { return setupWindow()->isVisible(); });
    ASSERT_TRUE(setupWindow()->isVisible());
    // Over the main window, inside its client area.
    const QRect client = hx::kit::ClientAreaOnScreen(mainFrame());
    const QRect setupRect(setupWindow()->mapToGlobal(QPoint(0, 0)), setupWindow()->size());
    EXPECT_TRUE(client.contains(setupRect)) << setupRect.x() << "," << setupRect.y();
    for (int tab = 0; tab < SetupMainDialog::kPageCount; ++tab) {
        setupWindow()->ShowPage(tab);
        settle(*setupWindow());
        EXPECT_TRUE(hx::kit::FindCutTexts(setupWindow()).empty())
            << join(hx::kit::FindCutTexts(setupWindow()));
        save(grab(setupWindow()), "setup-tab-" + std::to_string(tab) + "-it.png");
    }
    setupWindow()->HidePanel();

    CrashRecoverDialog crash(mainFrame());
    crash.m_strSavedTime = "2026/12/13  10:02:24";
    crash.m_strBackupTime = "2026/12/13  11:45:59";
    crash.show();
    settle(crash);
    EXPECT_TRUE(hx::kit::FindCutTexts(&crash).empty()) << join(hx::kit::FindCutTexts(&crash));
    auto* saved = qobject_cast<QLineEdit*>(crash.GetDlgItem(1113));
    ASSERT_NE(saved, nullptr);
    EXPECT_GE(saved->width(), saved->fontMetrics().horizontalAdvance(saved->text()));
    for (int i = 0; i < 2; ++i) {
        QRadioButton* radio = crash.Radio(i);
        EXPECT_GE(radio->width(), radio->sizeHint().width()) << radio->text().toStdString();
        EXPECT_FALSE(radio->geometry().intersects(saved->geometry()))
            << radio->geometry().right() << " " << saved->geometry().left();
    }
    save(grab(&crash), "crash-dialog-it.png");
}

TEST_F(ShellLookTest, ScreenSaverInhibitHeldWhileRunningAndReleasedAtExit) {
    const int before = xstate::screenSaverTimeout();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(startWithGala());  // "Disable Screen Saver" is on by default
    EXPECT_TRUE(hx::ScreenSaverInhibitor::instance().held());
    EXPECT_EQ(xstate::screenSaverTimeout(), 0);
    stop();
    EXPECT_FALSE(hx::ScreenSaverInhibitor::instance().held());
    EXPECT_EQ(xstate::screenSaverTimeout(), before);
}

TEST_F(ShellLookTest, ToolWindowsOpenInTheClientAreaAndClosedFramesComeBack) {
    ASSERT_TRUE(startWithGala());
    mainFrame()->showMaximized();
    waitFor([] { return mainFrame()->isVisible(); });
    settle(*mainFrame());
    const QRect client = hx::kit::ClientAreaOnScreen(mainFrame());
    ASSERT_GT(client.top(), mainFrame()->mapToGlobal(QPoint(0, 0)).y());  // below menu and tool bar
    struct Window {
        int command;
        std::function<QWidget*()> get;
    };
    const Window windows[] = {
        {32923, [this] { return static_cast<QWidget*>(shell->LogWindow()); }},
        {42773, [] { return static_cast<QWidget*>(mainFrame()->DmxWindow()); }},
        {32810, [] { return static_cast<QWidget*>(setupWindow()); }},
    };
    for (const Window& w : windows) {
        hx::CommandBus::instance().send(mainFrame(), w.command);
        QWidget* window = w.get();
        ASSERT_NE(window, nullptr) << w.command;
        waitFor([&] { return window->isVisible(); });
        const QRect r(window->mapToGlobal(QPoint(0, 0)), window->size());
        EXPECT_TRUE(client.contains(r)) << w.command << " at " << r.x() << "," << r.y() << " "
                                        << r.width() << "x" << r.height();
    }

    // Auto Tile and the current preset bring closed frames back.
    ASSERT_NE(timelineFrame(), nullptr);
    ASSERT_NE(repositoryFrame(), nullptr);
    timelineFrame()->close();
    repositoryFrame()->close();
    waitFor([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_TRUE(timelineFrame() == nullptr || timelineFrame()->isHidden());
    hx::CommandBus::instance().send(mainFrame(), 32772);  // Auto Tile
    ASSERT_NE(timelineFrame(), nullptr);
    ASSERT_NE(repositoryFrame(), nullptr);
    EXPECT_TRUE(timelineFrame()->isVisible());
    EXPECT_TRUE(repositoryFrame()->isVisible());
    repositoryFrame()->close();
    hx::CommandBus::instance().send(mainFrame(), 33115);  // Restore Current Windows Preset
    ASSERT_NE(repositoryFrame(), nullptr);
    EXPECT_TRUE(repositoryFrame()->isVisible());

    // A closed frame leaves the windows' colour, not a black hole, and the
    // Window menu brings each back by itself.
    const QRect place(repositoryFrame()->mapTo(mainFrame(), QPoint(0, 0)),
                      repositoryFrame()->size());
    repositoryFrame()->close();
    timelineFrame()->close();
    const QImage shot = grab(mainFrame());
    save(shot, "closed-frames.png");
    const QColor hole = shot.pixelColor(place.left() + 10, place.top() + 10);
    EXPECT_GT(hole.lightness(), 30) << hole.name().toStdString();
    hx::CommandBus::instance().send(mainFrame(), hx::cmd::SHOW_REPOSITORY_FRAME);
    EXPECT_TRUE(repositoryFrame()->isVisible());
    EXPECT_TRUE(timelineFrame()->isHidden());
    hx::CommandBus::instance().send(mainFrame(), hx::cmd::SHOW_TIMELINE_FRAME);
    EXPECT_TRUE(timelineFrame()->isVisible());
    // Both are items of the Window menu, enabled.
    int found = 0;
    for (QAction* menu : mainFrame()->menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (const int id = hx::commandIdOf(a);
                    id == hx::cmd::SHOW_TIMELINE_FRAME || id == hx::cmd::SHOW_REPOSITORY_FRAME) {
                    ++found;
                    EXPECT_TRUE(hx::CommandBus::instance().queryUi(mainFrame(), id).enabled);
                }
    EXPECT_EQ(found, 2);
}

// The timeline frame over the main window with a show on it: tabs, rows with
// clips, the transport bar; the picture is kept as timeline.png.
TEST_F(ShellLookTest, TimelineFrameShowsTheShowOverTheMainWindow) {
    ASSERT_TRUE(startWithGala());
    mainFrame()->showMaximized();
    waitFor([] { return mainFrame()->isVisible(); });
    ASSERT_NE(project(), nullptr);
    CTimeline* t = project()->m_pTimelines->GetAt(0);
    ASSERT_NE(t, nullptr);
    std::snprintf(t->header.title, sizeof t->header.title, "%s", "Gala Opening");
    int added = 0;
    for (CTrack* track : t->tracks.RawArray()) {
        const int kind = track->header.kind == 1 ? kClipVideo
            : track->header.kind == 2            ? kClipAudio
            : track->header.kind == 3            ? kClipGpuEffect
                                                 : kClipDmx;
        for (int i = 0; i < 4; ++i) {
            auto* c = new CComponent();
            c->header.kind = kind;
            c->header.speed = 1.0f;
            c->header.levelOffset = 20.0f;
            c->header.timelineStart = 2000.0 + i * 9000.0 + added * 700.0;
            c->header.timelineEnd = c->header.timelineStart + 7000.0;
            c->header.mediaLength = 7000.0;
            std::snprintf(c->header.name, sizeof c->header.name, "Cue %d.%d", added + 1, i + 1);
            track->clips.Add(c);
        }
        ++added;
    }
    ASSERT_GT(added, 0);
    hx::CommandBus::instance().send(timelineFrame(), 33211);
    ASSERT_NE(timelineFrame(), nullptr);
    settle(*timelineFrame());
    // Over the main window, in its client area: its slot, else full width and 60 %.
    const QRect client = hx::kit::ClientAreaOnScreen(mainFrame());
    const QRect frame(timelineFrame()->mapToGlobal(QPoint(0, 0)), timelineFrame()->size());
    EXPECT_TRUE(client.adjusted(-2, -2, 2, 2).contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    const ProjectFrameRect slot = project()->m_Header.m_FrameRects[0];
    if (slot.InUse()) {
        EXPECT_EQ(timelineFrame()->geometry().width(), slot.right - slot.left);
    }
    const QImage shot = grab(mainFrame());
    save(shot, "timeline.png");
    auto* tabs = timelineFrame()->View();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->TabTexts().value(0), QStringLiteral("Gala Opening"));
    EXPECT_NE(tabs->TransportBar(), nullptr);
}

// Video Fade on a selected clip, run as the program runs it (its own modal
// loop over the timeline window) and answered by one click of the mouse on
// OK: the clip takes the fade.
TEST_F(ShellLookTest, VideoFadeAppliesOnOneClickOfOk) {
    ASSERT_TRUE(startWithGala());
    mainFrame()->showMaximized();
    ASSERT_TRUE(waitFor([] { return mainFrame()->isVisible(); }));
    const ObjectId id = PlaceSelectedClip(project());
    ASSERT_NE(id, 0u);
    // The dialog runs its own modal loop: it is found and clicked from a
    // timer of that loop.
    bool clicked = false;
    QElapsedTimer since;
    since.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        hx::clipui::ClipFadeDialog* d = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<hx::clipui::ClipFadeDialog*>(w); f && f->isVisible()) d = f;
        if (d == nullptr) return;
        if (since.elapsed() > hx::testing::kHangLimitMs) {
            d->reject();  // a dialog that keeps open fails the test instead of hanging it
            return;
        }
        auto* ok = qobject_cast<QAbstractButton*>(d->GetDlgItem(1));
        if (clicked || !ok || !ok->isVisible() || !d->windowHandle() ||
            !d->windowHandle()->isExposed())
            return;
        clicked = true;
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    poll.start();
    hx::CommandBus::instance().send(ActiveView(), 33389);  // Video Fade In/Out
    EXPECT_TRUE(clicked);
    std::unique_ptr<CComponent> clip = StoredClip(project(), id);
    ASSERT_NE(clip, nullptr);
    const CEffect* dissolve = nullptr;
    for (const CEffect* e : clip->effects.RawArray())
        if (e->kind == 1) dissolve = e;
    ASSERT_NE(dissolve, nullptr) << "the fade was not applied";
    EXPECT_GE(const_cast<CEffect*>(dissolve)->keyGroups.GetAt(0)->levels.GetSize(), 3);
}

// What a user sees first, in both languages, left for people in
// $HALVEX_SHOT_DIR: the main window, the transport bar's status line over a
// selected clip, and Preferences.
class ShellLookLanguageTest : public ShellLookTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellLookLanguageTest, MainWindowStatusLineAndPreferences) {
    const std::string lang = GetParam();
    setenv("HALVEX_LANG", lang.c_str(), 1);
    ASSERT_TRUE(startWithGala());
    mainFrame()->showMaximized();
    ASSERT_TRUE(waitFor([] { return mainFrame()->isVisible(); }));
    settle(*mainFrame());
    const ObjectId id = PlaceSelectedClip(project());
    ASSERT_NE(id, 0u);
    CTimelineView* view = ActiveView();
    ASSERT_NE(view, nullptr);
    // The clip's view tells the status line about it, as a click on it does.
    bool shown = false;
    for (int r = 0; r < view->RowCount() && !shown; ++r)
        for (int i = 0; i < view->RowAt(r)->ClipViewCount(); ++i)
            if (CComponentBase* c = view->RowAt(r)->ClipViewAt(i); c->GetObjectId() == id) {
                c->ShowInfo();
                shown = true;
            }
    ASSERT_TRUE(shown);
    CTimelineTool* bar = timelineFrame()->View()->TransportBar();
    ASSERT_NE(bar, nullptr);
    const QString caption = bar->InfoCaption();
    for (const char* word : {"Clip Start", "Clip Stop", "Duration", "Timeline In", "Timeline Out"})
        EXPECT_EQ(caption.contains(QString::fromUtf8(word)), lang == "en")
            << word << " in \"" << caption.toStdString() << "\"";
    save(grab(mainFrame()), "main-window-" + lang + ".png");
    settle(*bar);
    save(grab(mainFrame()).copy(QRect(bar->mapTo(mainFrame(), QPoint(0, 0)), bar->size())),
         "status-line-clip-" + lang + ".png");
    EXPECT_TRUE(hx::kit::FindCutTexts(bar).empty()) << join(hx::kit::FindCutTexts(bar));

    hx::CommandBus::instance().send(mainFrame(), 32810);  // Preferences
    ASSERT_TRUE(waitFor([] { return setupWindow() && setupWindow()->isVisible(); }));
    setupWindow()->ShowPage(0);
    settle(*setupWindow());
    EXPECT_TRUE(hx::kit::FindCutTexts(setupWindow()).empty())
        << join(hx::kit::FindCutTexts(setupWindow()));
    save(grab(setupWindow()), "preferences-" + lang + ".png");
    setupWindow()->HidePanel();
}

INSTANTIATE_TEST_SUITE_P(Languages, ShellLookLanguageTest, ::testing::Values("en", "it"));
