// The program's link to the 3D viewer: the kernel's DMX output is handed its
// hooks before the link exists, so they must find the link made later and
// nothing once it is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "app/shell/Program.h"
#include "common/link/ExtSyncPacket.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Thread.h"

namespace {

std::vector<char> Request(int code) {
    ExtRequestData r{};
    r.group = kExtGroupCommand;
    r.code = code;
    ExtSyncPacket p;
    BuildRequestPacket(&p, r);
    std::vector<char> bytes(ExtSrvSync::kDatagramSize, 0);
    std::memcpy(bytes.data(), &p, std::min(bytes.size(), sizeof p));
    return bytes;
}

int CountRequests(const void*, int, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

}  // namespace

TEST(ShellViewerLink, HooksFollowTheLinkFromItsStartToItsDrop) {
    hx::app::Program program;
    const DmxOutputHooks hooks = program.ViewerLinkHooks();
    const std::vector<char> block(512, 7);
    // No link yet: nothing is alive and nothing is fed.
    EXPECT_EQ(program.ViewerLink(), nullptr);
    EXPECT_FALSE(hooks.viewerAlive());
    hooks.storeViewerUniverse(block.data(), 0);
    hooks.postViewerFrame();

    int requests = 0;
    ExtSrvSync* link = program.StartViewerLink(CountRequests, &requests);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(program.ViewerLink(), link);
    const std::vector<char> heartbeat = Request(kExtCodeHeartbeat);
    ASSERT_EQ(link->OnDatagram(heartbeat.data(), static_cast<int>(heartbeat.size())), 0);
    EXPECT_TRUE(hooks.viewerAlive());
    // What the viewer asks reaches the callback the link was started with.
    const std::vector<char> report = Request(kExtCodeFileRecoded);
    link->OnDatagram(report.data(), static_cast<int>(report.size()));
    EXPECT_EQ(requests, 1);

    program.DropViewerLink();
    EXPECT_EQ(program.ViewerLink(), nullptr);
    EXPECT_FALSE(hooks.viewerAlive());
    hooks.storeViewerUniverse(block.data(), 0);
    hooks.postViewerFrame();
}

// The kernel's DMX tick keeps feeding the viewer while the program drops the
// link at its exit: each hook call finds the link whole or none at all.
TEST(ShellViewerLink, DroppingTheLinkWhileTheDmxTickFeedsItLeavesTheTickSafe) {
    hx::app::Program program;
    const DmxOutputHooks hooks = program.ViewerLinkHooks();
    int requests = 0;
    ExtSrvSync* link = program.StartViewerLink(CountRequests, &requests);
    ASSERT_NE(link, nullptr);
    const std::vector<char> heartbeat = Request(kExtCodeHeartbeat);
    ASSERT_EQ(link->OnDatagram(heartbeat.data(), static_cast<int>(heartbeat.size())), 0);
    ASSERT_TRUE(hooks.viewerAlive());
    std::atomic<int> calls{0};
    hx::Thread tick;
    ASSERT_TRUE(tick.start(
        [&](hx::Event& stop) {
            const std::vector<char> block(512, 9);
            while (!stop.wait(0)) {
                if (hooks.viewerAlive())
                    for (int u = 0; u < 4; ++u) hooks.storeViewerUniverse(block.data(), u);
                hooks.postViewerFrame();
                ++calls;
            }
        },
        "TestDmxTick"));
    ASSERT_TRUE(hx::testing::WaitFor([&] { return calls.load() > 100; }));
    program.DropViewerLink();
    const int after = calls.load();
    // The tick runs on past the drop, finding no link.
    EXPECT_TRUE(hx::testing::WaitFor([&] { return calls.load() > after + 100; }));
    EXPECT_FALSE(hooks.viewerAlive());
    EXPECT_TRUE(tick.finish());
}
