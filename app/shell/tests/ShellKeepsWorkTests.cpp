// What the operator made or set stays, or the program says why: a project
// whose timeline file is missing opens with a question naming it and keeps
// listing it through saves; a damaged settings file is set aside and the
// program starts on its defaults, saying so once; a settings file another
// program holds is reported; files that only carry a picture's extension are
// refused with a message. Each from the program's own start.
#include <QImage>
#include <QProgressDialog>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/model/Project.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryView.h"
#include "app/shell/MainFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/timeline/NewTimelineDialog.h"
#include "platform/core/Process.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"

using namespace shelltest;

namespace {

bool sendToMain(int id) {
    return hx::CommandBus::instance().send(mainFrame(), id);
}

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> timelineNames(const CProject& p) {
    std::vector<std::string> names;
    for (const CTimeline* t : p.m_pTimelines->RawArray()) names.emplace_back(t->header.name);
    return names;
}

// The messages shown so far whose text holds part.
int messagesWith(const hx::ScriptedDialogs& dialogs, const std::string& part) {
    int n = 0;
    for (const hx::MessageBoxRequest& m : dialogs.messages())
        n += m.text.find(part) != std::string::npos;
    return n;
}

// The process's settings store moved to another file for a scope.
class StoreAt {
public:
    explicit StoreAt(const fs::path& file) : saved_(std::getenv("HALVEX_REGISTRY")) {
        ::setenv("HALVEX_REGISTRY", file.c_str(), 1);
        hx::SettingsStore::resetInstance();
    }
    ~StoreAt() {
        ::setenv("HALVEX_REGISTRY", saved_.c_str(), 1);
        hx::SettingsStore::resetInstance();
    }

private:
    std::string saved_;
};

// The progress windows shown while the test runs: the label each showed
// and how often it was painted.
class ProgressWatch : public QObject {
public:
    ProgressWatch() { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }
    std::vector<std::string> labels;
    int paints = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* d = qobject_cast<QProgressDialog*>(o);
        if (d && e->type() == QEvent::Paint) {
            ++paints;
            const std::string label = d->labelText().toStdString();
            if (labels.empty() || labels.back() != label) labels.push_back(label);
        }
        return false;
    }
};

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
    ASSERT_TRUE(savesSettled());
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
    ASSERT_TRUE(savesSettled());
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
    ASSERT_TRUE(savesSettled());
    ASSERT_TRUE(sendToMain(hx::cmd::MRU_FIRST));
    EXPECT_EQ(timelineNames(*project()), std::vector<std::string>{"Timeline2"});
    EXPECT_EQ(dialogs->messages().size(), 2u);
}

// A settings file of random bytes: the program moves it aside under its
// date, says so once over its window and starts on its defaults, keeping
// what it writes from then on.
TEST_F(ShellTest, ADamagedSettingsFileIsSetAsideOnceAndTheProgramStarts) {
    const fs::path folder = tmp / "settings";
    fs::create_directories(folder);
    const fs::path file = folder / "registry.sqlite";
    std::string noise(8192, '\0');
    uint32_t seed = 2024;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::ofstream(file, std::ios::binary) << noise;
    const std::string told = "was damaged. It has been set aside as";
    {
        StoreAt store(file);
        expectDialog("StartupProjectDialog", [&](CCustomDialog& d) {
            EXPECT_TRUE(waitFor([&] { return messagesWith(*dialogs, told) == 1; }));
            return chooseExit(d);
        });
        ASSERT_TRUE(start());
        stop();
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind("registry.sqlite.damaged-", 0) == 0)
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fileText(aside[0]), noise);
        EXPECT_NE(messagesWith(*dialogs, aside[0].string()), 0);
        // The new file keeps what the run wrote (its crash counters).
        EXPECT_EQ(readCounter("iLastOpenProjectCount"), 1u);
        EXPECT_EQ(readCounter("iCurOpenProjectCount"), 1u);

        // The next start has nothing to say.
        expectDialog("StartupProjectDialog", chooseExit);
        ASSERT_TRUE(start());
        stop();
    }
    EXPECT_EQ(messagesWith(*dialogs, told), 1);
    EXPECT_EQ(dialogs->messages().size(), 1u);
}

// The settings file held by another program (its write lock taken, as the
// sqlite3 shell's BEGIN EXCLUSIVE does): the start's writes wait a bounded
// time and the operator is told, once; freed, the file takes writes again.
TEST_F(ShellTest, ASettingsFileHeldByAnotherProgramIsReported) {
    const std::string store = hx::SettingsStore::instance().path();
    hx::SpawnOptions o;
    o.extraEnv = {"HALVEX_REGISTRY=" + store};
    o.stdoutPath = (tmp / "holder.txt").string();
    hx::Process holder;
    ASSERT_TRUE(holder.start({HX_REGISTRY_HELPER, "hold", "600"}, o));
    ASSERT_TRUE(waitFor([&] {
        return fileText(o.stdoutPath).find("held") != std::string::npos || !holder.running();
    }));
    ASSERT_NE(fileText(o.stdoutPath).find("held"), std::string::npos);
    const std::string told = "is held by another program";
    expectDialog("StartupProjectDialog", [&](CCustomDialog& d) {
        EXPECT_TRUE(waitFor([&] { return messagesWith(*dialogs, told) > 0; }));
        holder.kill();
        holder.wait(hx::testing::kHangLimitMs);
        return chooseExit(d);
    });
    ASSERT_TRUE(start());
    stop();
    EXPECT_EQ(messagesWith(*dialogs, told), 1);
    EXPECT_NE(messagesWith(*dialogs, store), 0);
    // Free again: the end of the run wrote the counters equal.
    EXPECT_EQ(readCounter("iCurOpenProjectCount"), readCounter("iLastOpenProjectCount"));
    EXPECT_NE(readCounter("iLastOpenProjectCount"), 0u);
}

// Files whose names end in a picture's extension but hold no picture (empty,
// text, a sound) are refused with one message naming them, as they are under
// a video or audio extension; a real picture beside them is imported.
TEST_F(ShellTest, FilesThatAreNotPicturesAreRefusedWhateverTheirExtension) {
    ASSERT_TRUE(startWithGala());
    RepositoryDialog* dialog =
        repositoryFrame() ? repositoryFrame()->View()->GetActiveDialog() : nullptr;
    ASSERT_TRUE(dialog && dialog->view);
    CRepositoryView* view = dialog->view;
    const fs::path media = tmp / "media";
    fs::create_directories(media);
    const fs::path zero = media / "zero.png", text = media / "text.png", wav = media / "wav-as.png",
                   picture = media / "picture.png";
    std::ofstream(zero).close();
    std::ofstream(text) << "This is a text, not a picture.\n";
    {
        // A second of a 16-bit mono 48 kHz ramp.
        std::ofstream f(wav, std::ios::binary);
        auto put = [&](uint32_t v, int bytes) {
            f.write(reinterpret_cast<const char*>(&v), bytes);
        };
        const uint32_t frames = 48000;
        f.write("RIFF", 4);
        put(36 + frames * 2, 4);
        f.write("WAVEfmt ", 8);
        for (auto [v, n] :
             {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {48000u, 4}, {96000u, 4}, {2u, 2}, {16u, 2}})
            put(v, n);
        f.write("data", 4);
        put(frames * 2, 4);
        for (uint32_t i = 0; i < frames; ++i) put((i * 37) & 0xFFFF, 2);
    }
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));

    const int before = view->ItemCount();
    dialogs->answerFiles({zero.string(), text.string(), wav.string(), picture.string()});
    ASSERT_TRUE(hx::CommandBus::instance().send(view, 32888));  // Add media files
    EXPECT_EQ(view->ItemCount(), before + 1);
    ASSERT_EQ(dialogs->messages().size(), 1u);
    const std::string& said = dialogs->messages()[0].text;
    for (const fs::path& refused : {zero, text, wav})
        EXPECT_NE(said.find(refused.string()), std::string::npos) << said;
    EXPECT_EQ(said.find(picture.string()), std::string::npos) << said;
}

// A large show (a timeline of 1,500 clips) opens with its progress painted
// at each step, naming the project; a timeline file past what a show holds
// is refused by its size, before it is read, with a message naming it and
// the bound, and the project that was open stays.
TEST_F(ShellTest, ALargeShowOpensWithItsProgressAndAnOversizedTimelineIsRefused) {
    ASSERT_TRUE(startWithGala());
    ASSERT_TRUE(sendToMain(hx::cmd::FILE_SAVE));
    ASSERT_TRUE(savesSettled());
    const fs::path file = fs::path(project()->TimelineFolder()) / "Timeline1.Hxt";
    ASSERT_TRUE(fs::exists(file));
    constexpr int kClips = 1500;
    {
        CTimeline t;
        ASSERT_EQ(LoadTimelineFile(&t, file.c_str()), 0);
        CTrack* dmx = nullptr;
        for (int i = 0; i < t.tracks.GetSize() && !dmx; ++i)
            if (t.tracks.GetAt(i)->header.kind == kTrackDmx) dmx = t.tracks.GetAt(i);
        ASSERT_NE(dmx, nullptr);
        for (int i = 0; i < kClips; ++i) {
            auto* c = new CComponent();
            c->header.kind = kClipDmx;
            c->header.mediaLength = 1000;
            c->header.timelineStart = i * 1000.0;
            c->header.timelineEnd = i * 1000.0 + 1000;
            dmx->clips.Add(c);
        }
        ASSERT_EQ(SaveTimelineToFile(&t, file.c_str(), 0), 0);
    }
    ASSERT_GE(static_cast<int64_t>(fs::file_size(file)), int64_t{1} << 20);
    {
        ProgressWatch watch;
        ASSERT_TRUE(sendToMain(hx::cmd::MRU_FIRST));
        EXPECT_TRUE(dialogs->messages().empty()) << dialogs->messages().front().text;
        int clips = 0;
        for (const CTimeline* t : project()->m_pTimelines->RawArray())
            for (const CTrack* k : t->tracks.RawArray()) clips += k->clips.GetSize();
        EXPECT_EQ(clips, kClips);
        EXPECT_GE(watch.labels.size(), 3u) << "a step of the open was not painted";
        for (const std::string& label : watch.labels)
            EXPECT_NE(label.find("Gala"), std::string::npos) << label;
    }

    // Past the bound (a sparse file): refused by its size, nothing read.
    std::vector<std::string> before = timelineNames(*project());
    fs::resize_file(file, static_cast<uintmax_t>(CTimeline::kMaxFileBytes) * 2);
    ProgressWatch watch;
    ASSERT_TRUE(sendToMain(hx::cmd::MRU_FIRST));
    ASSERT_EQ(dialogs->messages().size(), 1u);
    const std::string& told = dialogs->messages()[0].text;
    EXPECT_NE(told.find(file.string()), std::string::npos) << told;
    EXPECT_NE(told.find("at most 32 MB"), std::string::npos) << told;
    EXPECT_EQ(timelineNames(*project()), before);
}
