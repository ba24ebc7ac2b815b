// File dialog filter memory, folder picker results, the log window's thread
// hand-over, and the smaller controls' edge rules.
#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/core/RegistryAccess.h"
#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/kit/CursorSet.h"
#include "common/kit/FileChoosers.h"
#include "common/kit/KitStyle.h"
#include "common/kit/TraceWindow.h"
#include "common/kit/tests/KitTestSupport.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/Dialogs.h"
#include "common/testing/WaitForEvents.h"

namespace {

// Exercises the kit's file and folder dialogs, log window, cursors and small controls on real Qt
// objects, with user answers supplied by code. File dialogs get theirs from a chooser lambda or
// from hx::ScriptedDialogs, both of which also record what was asked. The KitDialogs fixture calls
// kittest::app() before a test body runs, since Qt widgets need an application object. Some state
// outlives a single object: the remembered filter sits in the settings store, loaded cursors are
// reached through static CursorSet calls, and the log goes to disk. The folder for such files
// comes from HALVEX_TEST_TMP, or /tmp when that is unset.
std::string dialogTempDir() {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    return t != nullptr ? t : "/tmp";
}

class KitDialogs : public ::testing::Test {
protected:
    void SetUp() override { kittest::app(); }
};

// ---------------------------------------------------------------- file dialog

TEST_F(KitDialogs, FileDialogRemembersFilterAcrossKindsAndOnCancel) {
    std::vector<hx::FileDialogRequest> asked;
    std::vector<int> startIndex;
    int choose = 3;
    bool cancel = false;
    // Captures by reference, so changing choose and cancel later steers the second dialog through
    // the same lambda. The index is both input and output: it is recorded as it arrives, then
    // overwritten.
    const CXFileDialog::Chooser chooser =
        [&](const hx::FileDialogRequest& r, int& index) -> std::optional<std::vector<std::string>> {
        asked.push_back(r);
        startIndex.push_back(index);
        // Set before the cancel check, so a cancelled dialog still reports a filter. The final
        // stored value of 1 depends on this order.
        index = choose;
        if (cancel) return std::nullopt;
        return std::vector<std::string>{"/media/a.avi", "/media/b.avi"};
    };

    // A clean store: no filter remembered yet.
    hx::SettingsStore::instance().deleteKey(CXFileDialog::kRegistryKey);
    CXFileDialog first(nullptr, chooser);
    first.m_nFileKind = CXFileDialog::kAllMedia;
    first.SetFolder(dialogTempDir());
    ASSERT_EQ(first.DoModal(), hx::IDOK);
    first.SaveFilterIndex();
    EXPECT_EQ(first.GetPaths().size(), 2u);
    EXPECT_EQ(startIndex.at(0), 0);  // nothing stored yet
    EXPECT_EQ(asked.at(0).mode, hx::FileDialogRequest::Mode::OpenMultiple);
    EXPECT_EQ(asked.at(0).folder, dialogTempDir());
    // The table's entries, then every file.
    ASSERT_EQ(asked.at(0).filters.size(), 21u);
    EXPECT_EQ(asked.at(0).filters.at(14), "Wave Audio Files (.wav)|*.Wav;");
    // Index 20 is the last of 21 entries, so twenty come from the table.
    EXPECT_EQ(asked.at(0).filters.at(20), "All Files|*");
    // The fallback of 0 differs from the expected 3, so a value that was never written cannot
    // pass.
    EXPECT_EQ(
        CRegistryAccess().ReadDword(CXFileDialog::kRegistryKey, CXFileDialog::kRegistryValue, 0),
        3u);

    // Another kind starts with the third filter; a sequence allows one file.
    CXFileDialog seq(nullptr, chooser);
    seq.m_nFileKind = CXFileDialog::kImageSequence;
    choose = 1;
    cancel = true;
    EXPECT_EQ(seq.DoModal(), hx::IDCANCEL);
    seq.SaveFilterIndex();
    // This is the 3 saved by the first dialog, though the kind differs: the kinds tested here
    // share one stored value. The 1 chosen in this run replaces it only after it has been
    // recorded.
    EXPECT_EQ(startIndex.at(1), 3);
    EXPECT_EQ(asked.at(1).mode, hx::FileDialogRequest::Mode::Open);
    EXPECT_TRUE(asked.at(1).folder.empty());  // system default folder
    EXPECT_FALSE(seq.AllowedMultiple());
    // Cancelling still stores the filter that was showing.
    EXPECT_EQ(
        CRegistryAccess().ReadDword(CXFileDialog::kRegistryKey, CXFileDialog::kRegistryValue, 0),
        1u);
    EXPECT_EQ(hx::SettingsStore::instance().keyClass(CXFileDialog::kRegistryKey).value_or(""),
              "Clipfold Data");
}

TEST_F(KitDialogs, FileDialogFolderTextIsBounded) {
    CXFileDialog d;
    // 259 characters plus the terminator make 260, and that text is kept whole.
    d.SetFolder(std::string(259, 'a'));
    EXPECT_EQ(std::strlen(d.Folder()), 259u);
    d.SetFolder(std::string(400, 'b'));  // does not fit: not used at all
    // Zero also shows that the earlier 259 characters are gone: an oversized folder clears the old
    // one and is not cut to fit.
    EXPECT_EQ(std::strlen(d.Folder()), 0u);
    EXPECT_TRUE(CXFileDialog::DefaultFilters(3).empty());
}

TEST_F(KitDialogs, FileDialogGoesThroughTheDialogSeam) {
    // Must exist before DoModal runs. The dialog below is given no chooser, so its request reaches
    // this object, which returns the queued answer and keeps the request for inspection.
    hx::ScriptedDialogs scripted;
    scripted.answerFiles({"/x/one.Hxt"});
    CXFileDialog d;
    d.m_nFileKind = CXFileDialog::kTimeline;
    d.m_strCaption = "Import Timeline";
    EXPECT_EQ(d.DoModal(), hx::IDOK);
    // Stops the test if nothing was recorded, because indexing an empty vector with [0] is
    // undefined.
    ASSERT_EQ(scripted.fileRequests().size(), 1u);
    EXPECT_EQ(scripted.fileRequests()[0].title, "Import Timeline");
    EXPECT_EQ(d.GetPaths(), std::vector<std::string>{"/x/one.Hxt"});
}

// ---------------------------------------------------------------- folder picker

TEST_F(KitDialogs, BrowseForFolderResults) {
    const std::string existing = dialogTempDir();
    // The last case needs a folder that really exists to get a result of 1. The call does nothing
    // if it is already there.
    std::filesystem::create_directories(existing);
    hx::ScriptedDialogs scripted;
    // A marker text that tells a cleared result from an untouched one.
    std::string out = "keep";

    scripted.answerCancel();
    EXPECT_EQ(BrowseForFolder(out, "Project Directory", nullptr, "/", existing.c_str()), 0);
    // Cancelling empties the output, unlike the next case, where an unusable choice leaves it
    // alone. Both return 0, so the return value does not tell them apart.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(scripted.fileRequests().back().folder, existing);
    EXPECT_EQ(scripted.fileRequests().back().mode, hx::FileDialogRequest::Mode::Folder);

    out = "keep";
    scripted.answerFile(existing + "/no_such_folder");
    EXPECT_EQ(BrowseForFolder(out, "Export", nullptr, nullptr, "/no/such/start"), 0);
    EXPECT_EQ(out, "keep");  // a choice that is no folder changes nothing
    EXPECT_TRUE(scripted.fileRequests().back().folder.empty());  // missing start folder not used

    scripted.answerFile(existing);
    EXPECT_EQ(BrowseForFolder(out, "Import Directory", nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(out, existing);
}

// ---------------------------------------------------------------- log window

TEST_F(KitDialogs, LogWindowFollowsTheLogFromItsFlushThread) {
    const std::string logPath = dialogTempDir() + "/KitLog.log";
    TraceControl trace;
    trace.Open(logPath, 1);
    // Holds a pointer to trace, so trace is declared first and destroyed last.
    TraceWindow log(nullptr, &trace);
    log.CreateHidden(nullptr);
    // Traces from a second thread, so the text has to cross to the UI thread. Level 30 gets
    // through and level 40 is dropped, which matches the threshold of 30 that the Normal button
    // sets below.
    std::thread worker([&] {
        AddTrace(&trace, "abc\r\n", 0, 30);
        AddTrace(&trace, "dropped\r\n", 0, 40);
    });
    // Both lines have been handed over before the wait starts. A std::thread destroyed while still
    // joinable would also end the process.
    worker.join();
    // The flush thread moves the lines within about a second; the window
    // shows them once the UI thread runs its queue.
    hx::testing::WaitForEvents([&] { return log.Text().contains(QStringLiteral("abc")); });
    EXPECT_TRUE(log.Text().contains(QStringLiteral("Trace process started.")));
    // The level appears as a prefix and the trailing line break is not part of the shown text.
    EXPECT_TRUE(log.Text().endsWith(QStringLiteral("[30] # abc")));
    EXPECT_FALSE(log.Text().contains(QStringLiteral("dropped")));

    static_cast<QAbstractButton*>(log.GetDlgItem(TraceWindow::kIdTraceAll))->click();
    EXPECT_EQ(trace.GetLevelThreshold(), 40);
    static_cast<QAbstractButton*>(log.GetDlgItem(TraceWindow::kIdNormal))->click();
    EXPECT_EQ(trace.GetLevelThreshold(), 30);

    // Flush saves the text to the monthly file and empties the window.
    auto* flush = qobject_cast<GradientButton*>(log.GetDlgItem(TraceWindow::kIdFlush));
    ASSERT_NE(flush, nullptr);
    EXPECT_TRUE(flush->IsBitmapMode());
    flush->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.Text().isEmpty());
    EXPECT_TRUE(std::filesystem::exists(trace.CurrentMonthlyFile()));

    // Layout for a client of at least 300 x 200.
    log.ShowInParent(nullptr);
    log.resize(100, 100);
    QCoreApplication::processEvents();
    // The 100 x 100 window is laid out as if it were 300 x 200, which puts the button at (252,
    // 174).
    EXPECT_EQ(log.GetDlgItem(TraceWindow::kIdFlush)->pos(), QPoint(300 - 48, 200 - 26));
    EXPECT_EQ(log.GetDlgItem(TraceWindow::kIdEdit)->size(), QSize(285, 152));
    log.HidePanel();
}

// ---------------------------------------------------------------- style, cursors, controls

TEST_F(KitDialogs, VisualManagerGeometryAndColours) {
    const QRect ch = HlxVisualManager::SliderChannelRect(QRect(0, 0, 100, 30), true);
    EXPECT_EQ(ch.height(), 10);
    // The centre of a 30 pixel high rectangle is row 14 in integer arithmetic, so the 10 pixel
    // channel covers rows 10 to 19.
    EXPECT_EQ(ch.center().y(), QRect(0, 0, 100, 30).center().y());
    EXPECT_EQ(HlxVisualManager::SliderThumbColor(true, true), QColor(100, 150, 255));
    EXPECT_EQ(HlxVisualManager::SliderThumbColor(false, true), QColor(150, 200, 255));
    EXPECT_EQ(HlxVisualManager::SliderThumbColor(false, false), QColor(120, 120, 120));
    // The menu is centred on the point across, 200 - 80 / 2 = 160, and starts 2 pixels above it.
    EXPECT_EQ(hx::kit::PlainMenuPosition(QPoint(200, 100), QSize(80, 60)), QPoint(160, 98));
}

TEST_F(KitDialogs, CursorSetLoadsOnceAndEmptyHidesTheCursor) {
    QWidget w;
    {
        CursorSet set;
        // Creating the set loads nothing; until Load runs, Get returns null and Apply falls back
        // to a blank cursor.
        EXPECT_EQ(CursorSet::Get(KitCursor::Razor), nullptr);
        CursorSet::Apply(&w, KitCursor::Razor);
        EXPECT_EQ(w.cursor().shape(), Qt::BlankCursor);
        set.Load();
        const QCursor* razor = CursorSet::Get(KitCursor::Razor);
        ASSERT_NE(razor, nullptr);
        EXPECT_EQ(razor->hotSpot(), QPoint(15, 15));
        EXPECT_EQ(CursorSet::Get(KitCursor::InPoint)->hotSpot(), QPoint(24, 9));
        set.Load();
        // A second Load keeps the same cursor object, so pointers obtained earlier stay usable.
        EXPECT_EQ(CursorSet::Get(KitCursor::Razor), razor);
        EXPECT_EQ(CursorSet::LoadedCount(), static_cast<int>(KitCursor::Count));
        CursorSet::Apply(&w, KitCursor::Arrow);
        EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
    }
    // Leaving the block destroyed the set and emptied the shared cursors, so a pointer from Get
    // should not be kept beyond it.
    EXPECT_EQ(CursorSet::LoadedCount(), 0);
}

TEST_F(KitDialogs, ComboRowsAndSwatches) {
    CVisualComboBox combo;
    combo.addItems({"a", "b"});
    combo.SetRowHeight(0);
    EXPECT_EQ(combo.RowHeight(), 1);
    combo.SetImageWidth(-5);
    EXPECT_EQ(combo.ImageWidth(), 0);
    EXPECT_TRUE(CVisualComboBox::SwatchRect(QRect(0, 0, 100, 22), 0).isNull());
    EXPECT_EQ(CVisualComboBox::TextLeft(QRect(0, 0, 100, 22), 0), 3);
    // The swatch is inset 4 pixels at the sides and 2 at top and bottom: left 10 + 4, width 30 -
    // 8, height 22 - 4. An image width of 8 therefore leaves no room, and the next check expects a
    // null rectangle.
    EXPECT_EQ(CVisualComboBox::SwatchRect(QRect(10, 0, 100, 22), 30), QRect(14, 2, 22, 18));
    EXPECT_TRUE(CVisualComboBox::SwatchRect(QRect(0, 0, 100, 22), 8).isNull());
    combo.SetItemColor(1, hx::rgb(1, 2, 3), true);
    EXPECT_TRUE(combo.HasSwatch(1));
    combo.SetItemColor(1, 0, false);
    EXPECT_FALSE(combo.HasSwatch(1));
    // The combo has rows 0 and 1, so -1 and 5 are out of range. They are ignored and do not spill
    // over to row 0.
    combo.SetItemColor(-1, 0, true);
    combo.SetItemColor(5, 0, true);
    EXPECT_FALSE(combo.HasSwatch(0));
}

TEST_F(KitDialogs, TimecodeInPaintStateThreeLeavesTheOwnersDrawing) {
    QWidget owner;
    owner.resize(120, 40);
    CStaticTimecode tc(&owner);
    tc.setGeometry(0, 0, 120, 40);
    tc.m_strText = QStringLiteral("00:00:01:00");
    QImage img(120, 40, QImage::Format_RGB32);
    img.fill(Qt::red);
    tc.m_nPaintState = 3;
    // Empty render flags keep Qt from painting the widget background itself, so a change to the
    // red pixel must come from the control's own painting.
    tc.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(img.pixelColor(2, 2), QColor(Qt::red));
    tc.m_nPaintState = 0;
    tc.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(img.pixelColor(2, 2), hx::kit::theme(ThemeColor::COLOR_BK_TEXT));
    EXPECT_EQ(CStaticTimecode::AlignmentOf(37), Qt::AlignHCenter | Qt::AlignVCenter);
}

TEST_F(KitDialogs, ImageListStrips) {
    CTCImageList list;
    QImage strip(160, 16, QImage::Format_ARGB32);
    strip.fill(Qt::magenta);
    // The frame width is derived from the count: 160 / 10 = 16.
    EXPECT_EQ(list.LoadStrip(strip, 10, QColor(Qt::magenta)), 1);
    EXPECT_EQ(list.ImageWidth(), 16);
    EXPECT_EQ(list.Count(), 10);
    EXPECT_EQ(list.Image(0).toImage().pixelColor(3, 3).alpha(), 0);  // mask colour is transparent
    EXPECT_EQ(list.LoadStrip(strip, 0, QColor()), 0);
    EXPECT_EQ(list.LoadStrip(QImage(), 4, QColor()), 0);
    // Integer division gives 3 / 10 = 0 pixels per image, so the strip is refused.
    EXPECT_EQ(list.LoadStrip(QImage(3, 3, QImage::Format_RGB32), 10, QColor()),
              0);  // narrower than the count
}

TEST_F(KitDialogs, EditTreeKeysAndRightClick) {
    CEditTreeCtrl tree;
    // This value comes back below as the label editor's maximum length.
    tree.SetUserValue(100);
    auto* a = new QTreeWidgetItem(&tree, {"Backup 1"});
    auto* b = new QTreeWidgetItem(&tree, {"Backup 2"});
    // Tree items are not editable by default, and without this flag editItem would open no editor.
    a->setFlags(a->flags() | Qt::ItemIsEditable);
    tree.resize(200, 200);
    tree.show();
    tree.setCurrentItem(a);
    QTest::keyClick(tree.viewport(), Qt::Key_Delete);
    QTest::keyClick(&tree, Qt::Key_Space);
    // Neither Delete nor Space removes an item.
    EXPECT_EQ(tree.topLevelItemCount(), 2);

    QTest::mousePress(tree.viewport(), Qt::RightButton, {}, tree.visualItemRect(b).center());
    EXPECT_EQ(tree.currentItem(), b);
    // With two short rows in a 200 pixel high tree, this point lies below the items. A right press
    // there clears both the current item and the selection.
    QTest::mousePress(tree.viewport(), Qt::RightButton, {}, QPoint(100, 190));
    EXPECT_EQ(tree.currentItem(), nullptr);
    EXPECT_TRUE(tree.selectedItems().isEmpty());

    // Insert ends the label edit and keeps the text.
    tree.editItem(a);
    ASSERT_TRUE(tree.IsEditing());
    auto* editor = tree.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->maxLength(), 100);
    editor->setText(QStringLiteral("Renamed"));
    QTest::keyClick(editor, Qt::Key_Insert);
    // Lets events queued by closing the editor run before its state is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(tree.IsEditing());
    EXPECT_EQ(a->text(0), QStringLiteral("Renamed"));
}

}  // namespace
