// What the operator made stays, or the program says why: a project whose
// timeline file is missing opens with a question naming it and keeps listing
// it through saves. From the program's own start.
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/MainFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/timeline/NewTimelineDialog.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"

using namespace shelltest;

namespace {

bool sendToMain(int id) {
    return hx::CommandBus::instance().send(mainFrame(), id);
}

std::vector<std::string> timelineNames(const CProject& p) {
    std::vector<std::string> names;
    for (const CTimeline* t : p.m_pTimelines->RawArray()) names.emplace_back(t->header.name);
    return names;
}

}  // namespace

// The road of the operator who found a timeline file gone (deleted, or on a
// drive not mounted): the project opened from the recent list names it and
// asks; kept, it stays listed through a save and comes back whole with its
// file; let go, the next save drops it.
TEST_F(ShellTest, AProjectWithATimelineFileMissingNamesItAndKeepsListingIt) {
    ASSERT_TRUE(startWithGala());
    expectDialog("NewTimelineDialog", [](CCustomDialog& d) {
        d.accept();
        return d.result();
    });
    ASSERT_TRUE(sendToMain(32784));
    ASSERT_TRUE(waitFor([this] { return shell->m_nAutoSaveWorkers.load() == 0; }));
    ASSERT_TRUE(sendToMain(hx::cmd::FILE_SAVE));
    const std::vector<std::string> both = timelineNames(*project());
    ASSERT_EQ(both, (std::vector<std::string>{"Timeline1", "Timeline2"}));
    const fs::path file = fs::path(project()->TimelineFolder()) / "Timeline1.Hxt";
    const fs::path away = tmp / "Timeline1.Hxt";
    fs::rename(file, away);

    // Opened from the recent list: one question naming the file; No keeps it.
    dialogs->answerMessage(hx::IDNO);
    ASSERT_TRUE(sendToMain(hx::cmd::MRU_FIRST));
    ASSERT_EQ(dialogs->messages().size(), 1u);
    EXPECT_NE(dialogs->messages()[0].text.find(file.string()), std::string::npos)
        << dialogs->messages()[0].text;
    EXPECT_EQ(dialogs->messages()[0].type & hx::mb::BUTTON_MASK, hx::mb::YESNO);
    EXPECT_EQ(timelineNames(*project()), std::vector<std::string>{"Timeline2"});
    ASSERT_TRUE(sendToMain(hx::cmd::FILE_SAVE));
    EXPECT_FALSE(fs::exists(file));  // nothing written in its place

    // The file back: the project opens whole, with no question.
    fs::rename(away, file);
    ASSERT_TRUE(sendToMain(hx::cmd::MRU_FIRST));
    EXPECT_EQ(timelineNames(*project()), both);
    EXPECT_EQ(dialogs->messages().size(), 1u);

    // Gone again and let go: saved without it, it is asked about no more.
    fs::remove(file);
    dialogs->answerMessage(hx::IDYES);
    ASSERT_TRUE(sendToMain(hx::cmd::MRU_FIRST));
    ASSERT_EQ(dialogs->messages().size(), 2u);
    ASSERT_TRUE(sendToMain(hx::cmd::FILE_SAVE));
    ASSERT_TRUE(sendToMain(hx::cmd::MRU_FIRST));
    EXPECT_EQ(timelineNames(*project()), std::vector<std::string>{"Timeline2"});
    EXPECT_EQ(dialogs->messages().size(), 2u);
}
