#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/StringTableData.h"
#include "platform/ui/UiLanguage.h"

namespace fs = std::filesystem;

namespace {

class Language : public ::testing::Test {
protected:
    void SetUp() override {
        const char* t = std::getenv("HALVEX_TEST_TMP");
        dir = std::string(t != nullptr ? t : "/tmp") + "/lang-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        lang = {dir, {}};
        ::unsetenv("HALVEX_LANG");
        g_nUiLanguage = hx::kLangEnglish;
    }
    void TearDown() override {
        ::unsetenv("HALVEX_LANG");
        g_nUiLanguage = hx::kLangEnglish;
    }
    std::string file() const { return dir + "/HalvexLanguage.ini"; }
    void writeFile(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
    std::string readFile() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
    hx::LanguageFile lang;
};

TEST_F(Language, NamesAndCommandLineSwitches) {
    struct Case {
        const char* text;
        uint16_t id;
    } names[] = {{"it", 1040},      {" ITALIANO\t", 1040},
                 {"ita", 1040},     {"Italian", 1040},
                 {"en", 1033},      {"ENU", 1033},
                 {"english", 1033}, {"eng ", 1033},
                 {"fr", 0},         {"", 0},
                 {"itx", 0},        {"e n", 0}};
    for (const auto& c : names) EXPECT_EQ(ParseLanguageName(c.text), c.id) << '"' << c.text << '"';

    struct Line {
        const char* line;
        uint16_t id;
    } lines[] = {
        {"/usr/bin/DmxHalvex /LANG:IT", 1040},
        {"DmxHalvex -lang=english", 1033},
        {"DmxHalvex /lang: it", 0},  // the value ends at the blank
        {"DmxHalvex /lang:fr -italian", 1040},  // fr is skipped, the word counts
        {"DmxHalvex -italiano", 1040},
        {"DmxHalvex /lang:\"it\"", 0},  // the value ends at the quote
        {"DmxHalvex -lang:en /lang:it", 1040},  // "/lang:" is tried before "-lang:"
        {"DmxHalvex /lang=en -italian", 1033},  // a valid switch beats the word
        {"DmxHalvex", 0},
    };
    for (const auto& c : lines) EXPECT_EQ(LanguageFromCommandLine(c.line), c.id) << c.line;
}

TEST_F(Language, PrecedenceCommandLineEnvironmentFileDefault) {
    // Nothing given and no language file: English.
    EXPECT_EQ(hx::chooseUiLanguage(lang, "DmxHalvex"), 1033);
    EXPECT_FALSE(fs::exists(file()));

    writeFile("[Localization]\r\nLanguage=it\r\n");
    EXPECT_EQ(hx::chooseUiLanguage(lang, "DmxHalvex"), 1040);

    ::setenv("HALVEX_LANG", " en ", 1);
    EXPECT_EQ(hx::chooseUiLanguage(lang, "DmxHalvex"), 1033);  // environment beats the file
    ::setenv("HALVEX_LANG", " ita ", 1);
    EXPECT_EQ(LanguageFromEnvironment(), 1040);
    EXPECT_EQ(hx::chooseUiLanguage(lang, "DmxHalvex -lang:en"), 1033);  // command line beats both

    // 40 characters: ignored, even though it trims to a language name.
    ::setenv("HALVEX_LANG", (std::string("en") + std::string(38, ' ')).c_str(), 1);
    EXPECT_EQ(LanguageFromEnvironment(), 0);
    EXPECT_EQ(hx::chooseUiLanguage(lang, "DmxHalvex"), 1040);  // falls through to the file
    ::setenv("HALVEX_LANG", "klingon", 1);
    EXPECT_EQ(hx::chooseUiLanguage(lang, "DmxHalvex"), 1040);

    // The key and section are found whatever their case; junk is no language.
    writeFile("; comment\n[other]\nLanguage=it\n[LOCALIZATION]\nlanguage = EN \n");
    EXPECT_EQ(LanguageFromFile(lang), 1033);
    writeFile("[Localization]\nLanguage=german\n");
    EXPECT_EQ(LanguageFromFile(lang), 0);
}

TEST_F(Language, SaveWritesTheFileKeepsOtherLinesAndAppliesAtOnce) {
    writeFile("[Window]\r\nx=1\r\n[Localization]\r\nLanguage=en\r\nOther=5\r\n");
    EXPECT_NE(SaveUiLanguage(lang, 1040), 0);
    EXPECT_EQ(g_nUiLanguage.load(), 1040);
    std::string text = readFile();
    EXPECT_NE(text.find("Language=it"), std::string::npos) << text;
    EXPECT_NE(text.find("x=1"), std::string::npos) << text;
    EXPECT_NE(text.find("Other=5"), std::string::npos) << text;
    EXPECT_EQ(text.find("Language=en"), std::string::npos) << text;
    EXPECT_EQ(LanguageFromFile(lang), 1040);

    // Any language but Italian is stored as English.
    EXPECT_NE(SaveUiLanguage(lang, 1031), 0);
    EXPECT_EQ(g_nUiLanguage.load(), 1033);
    EXPECT_EQ(LanguageFromFile(lang), 1033);

    // A file that cannot be written stays as it was; the language changes anyway.
    fs::remove(file());
    ::chmod(dir.c_str(), 0500);
    if (::access((dir + "/.").c_str(), W_OK) != 0) {  // root can write anyway
        EXPECT_EQ(SaveUiLanguage(lang, 1040), 0);
        EXPECT_EQ(g_nUiLanguage.load(), 1040);
        EXPECT_FALSE(fs::exists(file()));
    }
    ::chmod(dir.c_str(), 0700);
}

TEST_F(Language, InstalledFileStandsInUntilTheUserChooses) {
    const std::string installed = dir + "/installed";
    fs::create_directories(installed);
    std::ofstream(installed + "/HalvexLanguage.ini") << "[Localization]\nLanguage=it\n";
    const hx::LanguageFile user{dir + "/user", installed};

    EXPECT_EQ(LanguageFromFile(user), 1040);
    EXPECT_EQ(hx::chooseUiLanguage(user, "DmxHalvex"), 1040);
    EXPECT_EQ(LanguageFromFile(lang), 0);  // no stand-in named: none read

    // The choice goes to the user's folder (made for it); the installed file
    // stays as it was and no longer counts.
    EXPECT_NE(SaveUiLanguage(user, 1033), 0);
    EXPECT_EQ(LanguageFromFile(user), 1033);
    std::ifstream in(installed + "/HalvexLanguage.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[Localization]\nLanguage=it\n");
}

TEST_F(Language, StringTablesFollowTheLanguage) {
    EXPECT_EQ(hx::loadString(hx::str::LANGUAGE_CAPTION), "Language");
    EXPECT_EQ(hx::loadString(hx::str::LANGUAGE_SAVED),
              "Language preference saved. Restart Halvex to reload all windows and resources.");
    EXPECT_EQ(hx::loadString(hx::str::SAVE_PROJECT_FIRST), "Would you like to save project first?");
    EXPECT_EQ(hx::toolTipOf(hx::loadString(32921)), "Zoom");
    EXPECT_EQ(hx::statusTextOf(hx::loadString(32921)), "Timeline Zoom");

    SaveUiLanguage(lang, 1040);
    EXPECT_EQ(hx::loadString(hx::str::LANGUAGE_CAPTION), "Lingua");
    EXPECT_EQ(hx::loadString(hx::str::ERROR_CAPTION), "Errore");
    EXPECT_EQ(hx::toolTipOf(hx::loadString(57643)), "Annulla");

    // Texts registered without Italian fall back to English; unknown ids are empty.
    const hx::StringEntry extra[] = {{61001, "Only English", nullptr}, {61002, "Both", "Entrambi"}};
    hx::registerStrings(extra, 2);
    EXPECT_EQ(hx::loadString(61001), "Only English");
    EXPECT_EQ(hx::loadString(61002), "Entrambi");
    std::string out = "kept";
    EXPECT_FALSE(hx::loadString(61003, out));
    EXPECT_EQ(out, "kept");

    // Every built-in text exists in both languages, and the Italian one is
    // really a translation where the English is more than a name.
    int same = 0;
    for (size_t i = 0; i < hx::detail::kBuiltinStringCount; ++i) {
        const auto& e = hx::detail::kBuiltinStrings[i];
        auto it = hx::findString(e.id, 1040);
        ASSERT_TRUE(it.has_value()) << e.id;
        EXPECT_FALSE(it->empty()) << e.id;
        if (*it == e.english) ++same;
    }
    EXPECT_LT(same, 5);  // "Halvex", "Timeline" and the language names themselves
}

TEST_F(Language, LanguageCommandsStoreShowNoticeAndCheckTheLastChoice) {
    hx::ScriptedDialogs script;
    script.answerMessage(hx::IDOK);
    script.answerMessage(hx::IDOK);
    hx::CommandTarget app;
    hx::installLanguageCommands(app, lang);
    auto& bus = hx::CommandBus::instance();

    EXPECT_TRUE(bus.queryUi(&app, hx::cmd::LANG_ENGLISH).checked);
    EXPECT_FALSE(bus.queryUi(&app, hx::cmd::LANG_ITALIAN).checked);

    EXPECT_TRUE(bus.send(&app, hx::cmd::LANG_ITALIAN));
    EXPECT_EQ(g_nUiLanguage.load(), 1040);
    EXPECT_TRUE(bus.queryUi(&app, hx::cmd::LANG_ITALIAN).checked);
    EXPECT_FALSE(bus.queryUi(&app, hx::cmd::LANG_ENGLISH).checked);
    ASSERT_EQ(script.messages().size(), 1u);
    // The notice comes from the string table of the language just chosen.
    EXPECT_EQ(script.messages()[0].caption, "Lingua");
    EXPECT_EQ(script.messages()[0].type, hx::mb::ICONINFORMATION);

    EXPECT_TRUE(bus.send(&app, hx::cmd::LANG_ENGLISH));  // the last choice wins
    EXPECT_TRUE(bus.queryUi(&app, hx::cmd::LANG_ENGLISH).checked);
    EXPECT_EQ(LanguageFromFile(lang), 1033);
    EXPECT_NE(readFile().find("Language=en"), std::string::npos);
    ASSERT_EQ(script.messages().size(), 2u);
    EXPECT_EQ(script.messages()[1].text,
              "Language preference saved. Restart Halvex to reload all windows and resources.");
    EXPECT_EQ(script.unanswered(), 0);
}

TEST_F(Language, ResourceMessageFallsBackForMissingTexts) {
    hx::ScriptedDialogs script;
    script.answerMessage(hx::IDYES);
    EXPECT_EQ(ShowResourceMessage(nullptr, 59999, 59998, hx::mb::YESNO), hx::IDYES);
    EXPECT_EQ(
        ShowResourceMessage(nullptr, hx::str::CANNOT_OPEN_FILE, hx::str::ERROR_CAPTION, hx::mb::OK),
        hx::IDCANCEL);  // nothing scripted: cancelled, and counted
    ASSERT_EQ(script.messages().size(), 2u);
    EXPECT_EQ(script.messages()[0].text, "Resource string 59999 not found.");
    EXPECT_EQ(script.messages()[0].caption, "Halvex");
    EXPECT_EQ(script.messages()[1].text, "Cannot open specified file!");
    EXPECT_EQ(script.messages()[1].caption, "Error");
    EXPECT_EQ(script.unanswered(), 1);
}

}  // namespace
