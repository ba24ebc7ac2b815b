// A quit from outside (SIGTERM, as a session that ends sends it) while a
// show plays ends the program cleanly: exit status 0, no sanitizer report,
// and the outputs let go. The show is made through the program's commands
// (a project on a virtual DeckLink board, two clips, a tone and a DMX
// preset, the DMX sent to a network interface) and saved; the program is
// then started from its built folder, the project reopened from the
// start-up dialog's recent list and the play started with Space in the
// timeline, all through the X server's test input. What plays is seen at the
// receiving ends: the board's record (pictures and sound) and the DMX
// datagrams on a loopback address of the test's own.
#include <QApplication>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/devices/dmx/DmxXdlPlayer.h"
#include "app/shell/tests/BoardShow.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "common/testing/ProgramFaults.h"
#include "common/testing/XTestHand.h"
#include "platform/core/Process.h"
#include "platform/ui/CommandIds.h"

// Xlib after Qt: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace shelltest;
using hx::testing::XTestHand;

namespace {

constexpr const char* kBoard = "DeckLink Test";

std::string FileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The last number of a text line ("audio 1920 1234" -> 1234).
int LastNumber(const std::string& line) {
    const size_t space = line.find_last_of(' ');
    return space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
}

// A mapped top-level window of the X server: where it is on the screen.
struct TopWindow {
    unsigned long id = 0;
    QRect rect;
    bool popup = false;  // override-redirect: a menu, a tooltip
};

// The mapped top-level windows, and each one's title.
std::vector<std::pair<TopWindow, std::string>> TopWindows() {
    std::vector<std::pair<TopWindow, std::string>> out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
            TopWindow w;
            w.id = children[i];
            w.rect = QRect(a.x, a.y, a.width, a.height);
            w.popup = a.override_redirect;
            std::string title;
            XTextProperty name;
            if (XGetWMName(d, children[i], &name) && name.value) {
                title.assign(reinterpret_cast<const char*>(name.value), name.nitems);
                XFree(name.value);
            }
            out.emplace_back(w, title);
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return out;
}

// A loopback address of its own (127.x.y.z, drawn at random, so two runs at
// once never share one) on the port the DMX network interface sends to:
// the universe as the program last sent it.
class DmxReceiver {
public:
    DmxReceiver() {
        std::random_device random;
        for (int tries = 0; tries < 20 && fd_ < 0; ++tries) {
            const uint32_t host = 0x7F000000u | (1u + random() % 0xFFFFFEu);
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(55555);
            a.sin_addr.s_addr = htonl(host);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                fd_ = fd;
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
                address_ = text;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~DmxReceiver() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& Address() const { return address_; }
    // Reads what came; the highest channel value of the universe received.
    int Highest() {
        uint8_t datagram[kXdlDatagramSize + 16];
        for (int n = 0; n < 1000; ++n) {
            const ssize_t got = ::recv(fd_, datagram, sizeof datagram, 0);
            if (got != kXdlDatagramSize) {
                if (got < 0) break;
                continue;
            }
            int32_t first = 0, end = 0;
            std::memcpy(&first, datagram + 124, 4);
            std::memcpy(&end, datagram + 128, 4);
            if (first < 0 || end > 512 || first >= end || 172 + (end - first) > kXdlDatagramSize)
                continue;
            std::memcpy(universe_.data() + first, datagram + 172, size_t(end - first));
            ++received_;
        }
        return *std::max_element(universe_.begin(), universe_.end());
    }
    int Received() const { return received_; }

private:
    int fd_ = -1;
    std::string address_;
    std::array<uint8_t, 512> universe_{};
    int received_ = 0;
};

class QuitDuringPlay : public BoardShow {
protected:
    void SetUp() override {
        ShowPlay::SetUp();
        SetUpBoard(kBoard, false);
    }

    // The loudest sound the board was given from record line `from` on.
    int Loudest(size_t from) const {
        int loudest = 0;
        for (const std::string& l : Recorded("audio ", from))
            loudest = std::max(loudest, LastNumber(l));
        return loudest;
    }
};

}  // namespace

TEST_F(QuitDuringPlay, SigtermWhileAShowPlaysEndsCleanly) {
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    DmxReceiver dmx;
    ASSERT_FALSE(dmx.Address().empty()) << "no loopback address to receive the DMX on";

    // The show, made by the program's commands: a project on the board, the
    // clips and the tone, a DMX preset that sets a channel full on.
    ASSERT_TRUE(StartHd(kBoard));
    fs::path a, b, tone;
    ASSERT_NO_FATAL_FAILURE(MakeShow(&a, &b, &tone));
    CRepositoryView* r = Repository();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(hx::CommandBus::instance().send(r, 33640));  // Full
    const int full = RowOf("Full.dmx");
    ASSERT_GE(full, 0);
    ASSERT_TRUE(SendToTimelineAt(full, 0, kTrackDmx));
    // The DMX goes to the network interface at the test's address.
    g_ConfigStore.mainConfig.iInterfaceType = 2;
    std::snprintf(g_ConfigStore.mainConfig.sRemoteAddress,
                  sizeof g_ConfigStore.mainConfig.sRemoteAddress, "%s", dmx.Address().c_str());
    ASSERT_EQ(g_ConfigStore.SaveMain(), 0);
    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), hx::cmd::FILE_SAVE));
    // Where a click puts the keys in the timeline (on the first clip, near
    // 0 s), and what the track headers beside it show when the timeline is
    // laid out (the clip's own picture comes later or sooner).
    ASSERT_TRUE(SeekTo(0));
    CTimelineView* v = Timeline();
    ASSERT_NE(v, nullptr);
    int x0 = 0;
    v->GetTrackScale(nullptr, &x0);
    const QPoint track = v->mapToGlobal(QPoint(x0 + 40, RowMiddle(kTrackVideo)));
    RunPosted();
    const QRect around(v->mapToGlobal(QPoint(0, RowMiddle(kTrackVideo) - 12)), QSize(x0, 80));
    ASSERT_TRUE(waitFor([&] {
        QWidget* under = QApplication::widgetAt(track);
        return under && (under == v || v->isAncestorOf(under));
    }));
    const Picture timeline = ScreenPixels(around);
    ASSERT_EQ(timeline.width, around.width());
    stop();

    const fs::path bin = fs::path(std::getenv("HALVEX_BIN_DIR")) / "DmxHalvex";
    // Each quit comes at a moment of the play: as Space is pressed, as its
    // first sound reaches the board, and once the play has gone on for a
    // second of timeline with sound and DMX out.
    struct Moment {
        const char* name;
        int frames;  // board frames after the first sound
    };
    const Moment moments[] = {{"as Space is pressed", -1},  // not waited for: among the cueing
                              {"as the play starts", 0},
                              {"well into the play", 25}};
    int runs = 0;
    for (const Moment& m : moments) {
        SCOPED_TRACE(std::string("SIGTERM ") + m.name);
        const fs::path out = tmp / ("run-" + std::to_string(++runs) + ".txt");
        hx::Process run;
        hx::SpawnOptions o;
        o.workingDir = tmp.string();
        o.stdoutPath = out.string();
        o.stderrPath = "&1";
        o.stdinPath = "/dev/null";
        // The user's files and settings, in a session of its own: the
        // instance lock the test's own run took lives on with the test.
        const fs::path session = tmp / "session";
        fs::create_directories(session);
        fs::permissions(session, fs::perms::owner_all);
        o.extraEnv = {"XDG_RUNTIME_DIR=" + session.string()};
        const size_t before = RecordSize();
        ASSERT_TRUE(run.start({bin.string()}, o)) << run.error();
        struct EndLeft {
            hx::Process& p;
            ~EndLeft() {
                if (p.running()) {
                    p.killTree();
                    p.wait(10000);
                }
            }
        } endLeft{run};
        const auto said = [&](const std::string& text) {
            return FileText(out).find(text) != std::string::npos;
        };
        ASSERT_TRUE(hx::testing::WaitFor([&] {
            return said("the start-up project dialog is painted\n") || !run.running();
        })) << FileText(out);
        ASSERT_TRUE(run.running()) << FileText(out);

        // The start-up dialog: Most Recent Projects, then its first entry.
        TopWindow dialog;
        ASSERT_TRUE(hx::testing::WaitFor([&] {
            for (const auto& [w, title] : TopWindows())
                if (title.rfind("Project Startup", 0) == 0) dialog = w;
            return dialog.id != 0;
        })) << "no start-up dialog on the screen";
        // Its buttons are one column: New, Load, Demo, Recent, then Exit
        // set apart; Recent's middle is a little above the dialog's.
        const QPoint recent(dialog.rect.center().x(),
                            dialog.rect.top() + dialog.rect.height() * 56 / 100);
        const auto popups = [] {
            int n = 0;
            for (const auto& [w, title] : TopWindows()) n += w.popup ? 1 : 0;
            return n;
        };
        const int popupsBefore = popups();
        hand.Click(recent.x(), recent.y());
        ASSERT_TRUE(hx::testing::WaitFor([&] { return popups() > popupsBefore; }))
            << "the recent projects' menu did not open";
        hand.Key(XK_Down);
        hand.Key(XK_Return);
        ASSERT_TRUE(hx::testing::WaitFor([&] { return !Recorded("video-enable", before).empty(); }))
            << "the reopened project left the board closed\n"
            << FileText(out);

        // Space in the timeline plays; the first sound reaches the board.
        // The click is made once the timeline's headers show where they
        // were when the show was made.
        double shown = 255;
        const bool same = hx::testing::WaitFor([&] {
            shown = MeanDifference(ScreenPixels(around), timeline);
            return shown < 12 || !run.running();
        });
        ASSERT_TRUE(same) << "the timeline is not where it was (" << shown << ")";
        const size_t opened = RecordSize();
        hand.Click(track.x(), track.y());
        hand.Key(XK_space);
        size_t sounding = opened;
        if (m.frames >= 0) {
            ASSERT_TRUE(
                hx::testing::WaitFor([&] { return Loudest(opened) > 0 || !run.running(); }));
            ASSERT_GT(Loudest(opened), 0) << "Space in the timeline did not play\n"
                                          << FileText(out);
            sounding = RecordSize();
            ASSERT_TRUE(hx::testing::WaitFor([&] {
                return int(Recorded("frame ", sounding).size()) >= m.frames || !run.running();
            }));
        }
        if (m.frames > 0) {
            EXPECT_TRUE(hx::testing::WaitFor([&] { return dmx.Highest() == 255; }))
                << "the DMX interface got no channel full on (" << dmx.Received() << " datagrams)";
            EXPECT_GT(Loudest(sounding), WavPeak(tone) / 2) << "the board gets no tone";
        }
        ASSERT_TRUE(run.running()) << FileText(out);
        ASSERT_TRUE(run.terminate());
        ASSERT_EQ(run.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited)
            << "the program did not end\n"
            << FileText(out);
        const std::string output = FileText(out);
        EXPECT_EQ(run.exitCode(), 0) << output;
        EXPECT_EQ(hx::testing::ProgramFaults(output), "") << output;
        EXPECT_FALSE(Recorded("output-release", sounding).empty())
            << "the board was not let go at the end";
    }
}
