// The keyboard shortcut table, the HotKey page and the key-list export.
#include <QAction>
#include <QHeaderView>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/setup/AcceleratorTable.h"
#include "app/setup/SetupKeyboard.h"
#include "app/setup/SetupPages.h"
#include "app/setup/tests/SetupTestSupport.h"
#include "common/core/ProgramFolders.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

using namespace setuptest;
using hx::accel::Entry;
namespace fs = std::filesystem;

namespace {

// Short names for the flags, so that a table row reads like the shortcut it describes; they are
// combined with |.
constexpr uint8_t V = hx::accel::kVirtKey;
constexpr uint8_t S = hx::accel::kShift;
constexpr uint8_t C = hx::accel::kControl;
constexpr uint8_t A = hx::accel::kAlt;

// Binary mode keeps the \r\n pairs that the export test counts. A file that cannot be opened gives
// an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AcceleratorTable, ModifierAndKeyTexts) {
    struct Case {
        Entry e;
        const char* mods;
        const char* key;
    };
    // Modifiers come out in the fixed order Alt, Shift, Ctrl, whatever order the flags are written
    // in. F keys count up from 112, so 135 is 112 + 23, or F24; keypad digits count from 96, so 99
    // is NUMPAD3. Code 187 prints as "+" but the keypad's 107 as "ADD", which keeps the two apart.
    // A code without a text is shown in decimal: 0x1234 is #4660.
    const Case cases[] = {
        {{V, 'Z', 1}, "None", "Z"},
        {{V | A, '8', 1}, "Alt", "8"},
        {{V | S | C, 'K', 1}, "Shift+Ctrl", "K"},
        {{V | A | C, 'V', 1}, "Alt+Ctrl", "V"},
        {{V | A | S, 'V', 1}, "Alt+Shift", "V"},
        {{V | A | S | C, 'V', 1}, "Alt+Shift+Ctrl", "V"},
        {{V, 112, 1}, "None", "F1"},
        {{V, 135, 1}, "None", "F24"},
        {{V, 8, 1}, "None", "BACKSPACE"},
        {{V, 99, 1}, "None", "NUMPAD3"},
        {{V, 187, 1}, "None", "+"},
        {{V, 189, 1}, "None", "-"},
        {{V, 107, 1}, "None", "ADD"},
        {{V, 34, 1}, "None", "NEXT"},
        {{V, 200, 1}, "None", "\xC3\x88"},  // a code past ASCII: its Latin-1 letter, as UTF-8
        {{V, 0x1234, 1}, "None", "#4660"},
        {{0, ':', 1}, "None", ":"},
        {{0, '.', 1}, "None", "."},  // a character entry, not the DELETE key
        {{V, 46, 1}, "None", "DELETE"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(hx::accel::ModifierText(k.e), k.mods) << k.e.key;
        EXPECT_EQ(hx::accel::KeyText(k.e), k.key) << k.e.key;
    }
}

TEST(AcceleratorTable, ProgramTableHoldsTheShortcuts) {
    const auto& t = hx::accel::ProgramTable();
    EXPECT_EQ(t.size(), 96u);
    // Alt+LEFT and Alt+RIGHT each appear twice, with different commands.
    int altLeft = 0, altRight = 0;
    for (const Entry& e : t) {
        EXPECT_NE(e.command, 0);
        // The flags are compared as a whole, so an entry with a further modifier would not count.
        // 37 is the LEFT key and 39 the RIGHT key.
        if (e.flags == (V | A) && e.key == 37) ++altLeft;
        if (e.flags == (V | A) && e.key == 39) ++altRight;
    }
    EXPECT_EQ(altLeft, 2);
    EXPECT_EQ(altRight, 2);
    // The first and last commands pin the order of the table, which the page and the duplicate
    // rule of InstallShortcuts both depend on.
    EXPECT_EQ(t.front().command, 33657);
    EXPECT_EQ(t.back().command, 33829);
}

TEST(AcceleratorTable, DescriptionsStopAtControlCharactersOnly) {
    setuptest::app();
    // The line break ends the first text and its full stop comes out as a blank. The two UTF-8
    // bytes of the accented letter are above 0x7F and must not be taken for control characters,
    // while the tab and 0x7F itself do end a text.
    const hx::StringEntry extra[] = {
        {60901, "Più veloce.\nTip", "Più veloce.\nTip"},
        {60902, "Tab\tstops here", nullptr},
        {60903, "Del\x7Fstops", nullptr},
    };
    // The 3 is the length of the array above and has to change with it.
    hx::registerStrings(extra, 3);
    EXPECT_EQ(hx::accel::DescriptionOf(60901), "Più veloce ");
    EXPECT_EQ(hx::accel::DescriptionOf(60902), "Tab");
    EXPECT_EQ(hx::accel::DescriptionOf(60903), "Del");
    EXPECT_EQ(hx::accel::DescriptionOf(57643), "Undo last operation ");
    // An id that has no string gives an empty description, not an error.
    EXPECT_EQ(hx::accel::DescriptionOf(60999), "");
}

class HotKeyTest : public SetupFixture {
protected:
    // The language is a global, so a test that switched to Italian would otherwise change the
    // texts seen by later tests.
    void TearDown() override {
        g_nUiLanguage = hx::kLangEnglish;
        SetupFixture::TearDown();
    }
    // Finds the first row whose three texts all match exactly, or -1. Descriptions may end in a
    // blank, as in "Undo last operation ", and the blank is part of the match.
    static int rowOf(QTableWidget* list, const QString& desc, const QString& mods,
                     const QString& key) {
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->item(r, 0)->text() == desc && list->item(r, 1)->text() == mods &&
                list->item(r, 2)->text() == key)
                return r;
        return -1;
    }
    fs::path tmp() const { return fs::path(std::getenv("HALVEX_TEST_TMP")); }
};

TEST_F(HotKeyTest, PageListsEveryShortcutInTableOrder) {
    // No table is passed, so the page takes the program's own; the 96 rows below are the size of
    // ProgramTable().
    SetupKeyboard page(nullptr, services);
    page.CreateHiddenWithFlag(0);
    page.ShowInParent(nullptr);
    QTableWidget* list = page.List();
    ASSERT_EQ(list->columnCount(), 3);
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Description");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Shift Key");
    EXPECT_EQ(list->horizontalHeaderItem(2)->text(), "Key");
    // The key columns as wide as their texts, the descriptions in the rest,
    // each whole in its tip.
    EXPECT_EQ(list->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(list->horizontalHeader()->sectionResizeMode(2), QHeaderView::ResizeToContents);
    EXPECT_EQ(list->item(0, 0)->toolTip(), list->item(0, 0)->text());
    ASSERT_EQ(list->rowCount(), 96);
    EXPECT_EQ(list->item(0, 0)->text(), "Move Repository Tab Left");
    EXPECT_EQ(list->item(0, 1)->text(), "Alt");
    EXPECT_EQ(list->item(0, 2)->text(), "LEFT");
    EXPECT_GE(rowOf(list, "Undo last operation ", "Ctrl", "Z"), 0);
    EXPECT_GE(rowOf(list, "Show context Help ", "Shift", "F1"), 0);
    EXPECT_GE(rowOf(list, "Zoom In", "None", "+"), 0);
    EXPECT_GE(rowOf(list, "Paste clip gain settings on selected clips", "Alt+Ctrl", "V"), 0);
    EXPECT_GE(rowOf(list, "Goto Next Marker", "None", ":"), 0);
    EXPECT_GE(rowOf(list, "Open preference", "None", "F5"), 0);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(HotKeyTest, PageSkipsEntriesWithoutCommandAndShowsNothingWithoutATable) {
    // Only the middle entry has a command. Command 0 marks an entry to leave out, whether it is a
    // virtual key or a character.
    const std::vector<Entry> table = {{V, 'Q', 0}, {V | C, 'Z', 57643}, {0, ';', 0}};
    // The table is passed by address and is declared before the page, so it is still there when
    // the page is destroyed.
    SetupKeyboard page(nullptr, services, &table);
    page.CreateHiddenWithFlag(0);
    ASSERT_EQ(page.List()->rowCount(), 1);
    EXPECT_EQ(page.List()->item(0, 0)->text(), "Undo last operation ");

    // An explicit null means no table, unlike the omitted argument, which means the program's
    // table.
    SetupKeyboard none(nullptr, services, nullptr);
    none.CreateHiddenWithFlag(0);
    EXPECT_EQ(none.List()->rowCount(), 0);
    // Filling again without a table must also leave the list empty.
    none.FillShortcutList();
    EXPECT_EQ(none.List()->rowCount(), 0);
}

TEST_F(HotKeyTest, ItalianDescriptionsKeepTheirAccentedLetters) {
    // The language is set before the page is created, because the descriptions are looked up while
    // the list is filled.
    g_nUiLanguage = hx::kLangItalian;
    const std::vector<Entry> table = {{V | C, 'Z', 57643}};
    SetupKeyboard page(nullptr, services, &table);
    page.CreateHiddenWithFlag(0);
    ASSERT_EQ(page.List()->rowCount(), 1);
    EXPECT_EQ(page.List()->item(0, 0)->text(), "Annulla l'ultima operazione ");
}

TEST_F(HotKeyTest, ExportWritesTheKeyListToTheChosenFile) {
    // Both the folder and the file name hold extra dots. Only what follows the last dot of the
    // file name may be replaced, so my.keys.txt becomes my.keys.Csv and export.dir stays as it is.
    const fs::path chosen = tmp() / "export.dir" / "my.keys.txt";
    fs::create_directories(chosen.parent_path());
    // The answer has to be set before the export asks its question.
    dialogs.answerFile(chosen.string());
    ASSERT_EQ(hx::setup::ExportHotKeyList(nullptr, &hx::accel::ProgramTable()), 0);

    ASSERT_EQ(dialogs.fileRequests().size(), 1u);
    const hx::FileDialogRequest& req = dialogs.fileRequests()[0];
    EXPECT_EQ(req.mode, hx::FileDialogRequest::Mode::Save);
    EXPECT_EQ(req.title, "Export HotKey Config to Csv File");
    ASSERT_EQ(req.filters.size(), 1u);
    EXPECT_NE(req.filters[0].find("*.Csv"), std::string::npos);
    char data[kPathBufferSize] = {};
    GetDataFolder(data, sizeof(data));
    EXPECT_EQ(req.folder, data);

    // The extension is replaced in the file name only.
    const fs::path written = chosen.parent_path() / "my.keys.Csv";
    ASSERT_TRUE(fs::exists(written));
    // The .tmp name must not be left behind once the export has succeeded.
    EXPECT_FALSE(fs::exists(chosen.parent_path() / "my.keys.Csv.tmp"));
    const std::string text = readFile(written);
    size_t lines = 0;
    // Stepping by 2 moves past the pair just found. The count equals the number of entries, so the
    // last line is ended by \r\n as well.
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
        ++lines;
    EXPECT_EQ(lines, 96u);
    // The description has 25 characters and is padded with 15 blanks to a width of 40; a separate
    // blank and two tabs follow.
    const std::string exportLine = std::string("Export HotKey to Txt File") + std::string(15, ' ') +
        " \t\tShift+Ctrl  \t\tK\r\n";
    EXPECT_NE(text.find(exportLine), std::string::npos);
    // Longer than 40: neither padded nor cut.
    EXPECT_NE(text.find("Send fixture channels to external midi controller \t\tNone  \t\tM\r\n"),
              std::string::npos);
    // With position 0, rfind can match only at the very start of the text. Together with the next
    // check this says that the entry is in the file but not on its first line.
    EXPECT_EQ(text.rfind("Move Timeline Left", 0), std::string::npos);
    EXPECT_NE(text.find("\r\nMove Timeline Left"), std::string::npos);
}

TEST_F(HotKeyTest, PageOffersTheExportInItsContextMenu) {
    SetupKeyboard page(nullptr, services);
    page.CreateHiddenWithFlag(0);
    ASSERT_NE(page.ExportAction(), nullptr);
    EXPECT_EQ(page.ExportAction()->text(), "Export HotKey to Txt File");
    // The chosen name has no extension, so .Csv is added instead of replacing one.
    const fs::path chosen = tmp() / "from-page";
    dialogs.answerFile(chosen.string());
    page.ExportAction()->trigger();
    EXPECT_TRUE(fs::exists(tmp() / "from-page.Csv"));
}

TEST_F(HotKeyTest, ExportCancelledOrUnwritableLeavesNothingBehind) {
    dialogs.answerCancel();
    // The result is 0 when the file was written, 1 when nothing was exported because of a cancel
    // or a missing table, and -1 when writing failed, which also shows a message naming the file.
    EXPECT_EQ(hx::setup::ExportHotKeyList(nullptr, &hx::accel::ProgramTable()), 1);

    // An existing file is kept when the new one cannot be written.
    const fs::path missingDir = tmp() / "no-such-folder" / "keys.Csv";
    dialogs.answerFile(missingDir.string());
    EXPECT_EQ(hx::setup::ExportHotKeyList(nullptr, &hx::accel::ProgramTable()), -1);
    EXPECT_FALSE(fs::exists(missingDir));
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_NE(dialogs.messages()[0].text.find("keys.Csv"), std::string::npos);

    EXPECT_EQ(hx::setup::ExportHotKeyList(nullptr, nullptr), 1);
    // The two requests are those of the cancelled and the failed export above.
    EXPECT_EQ(dialogs.fileRequests().size(), 2u);  // no question without a table
}

}  // namespace

#include <QAction>
#include <QWidget>

#include "app/setup/AcceleratorKeys.h"

namespace {

TEST(AcceleratorKeys, KeySequencesOfTheTableEntries) {
    setuptest::app();
    struct Case {
        Entry e;
        QKeySequence seq;
    };
    // Keypad plus, code 107, and main plus, code 187, must give different sequences, or one would
    // take the other's shortcut. Code 34 is Page Down, although its text in the list is "NEXT". A
    // code without a Qt key gives an empty sequence.
    const Case cases[] = {
        {{V | S | C, 'K', 1}, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_K)},
        {{V, 116, 1}, QKeySequence(Qt::Key_F5)},
        {{V | A, 37, 1}, QKeySequence(Qt::ALT | Qt::Key_Left)},
        {{V, 107, 1}, QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)},
        {{V, 187, 1}, QKeySequence(Qt::Key_Plus)},
        {{V, 34, 1}, QKeySequence(Qt::Key_PageDown)},
        {{0, ':', 1}, QKeySequence(Qt::Key_Colon)},
        {{V, 0x1234, 1}, QKeySequence()},
    };
    for (const Case& k : cases) EXPECT_EQ(hx::accel::KeySequenceOf(k.e), k.seq) << k.e.key;
}

TEST(AcceleratorKeys, FirstEntryWinsForKeysNamedTwice) {
    setuptest::app();
    QWidget frame;
    // The target function returns null because no shortcut is triggered here; only the installed
    // actions are looked at.
    const int added =
        hx::accel::InstallShortcuts(&frame, hx::accel::ProgramTable(), [] { return nullptr; });
    // Alt+LEFT and Alt+RIGHT are named twice; every other entry has keys of its own.
    EXPECT_EQ(added, 94);
    int altLeftCommand = 0;
    for (QAction* a : frame.actions())
        if (a->shortcut() == QKeySequence(Qt::ALT | Qt::Key_Left))
            altLeftCommand = hx::commandIdOf(a);
    // This is also the command of the table's first entry, so the earlier of the two Alt+LEFT
    // entries was kept.
    EXPECT_EQ(altLeftCommand, 33657);
}

}  // namespace
