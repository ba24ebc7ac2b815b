// The program's link to the 3D viewer: the kernel's DMX output is handed its
// hooks before the link exists, so they must find the link made later and
// nothing once it is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/shell/Program.h"
#include "common/link/ExtSyncPacket.h"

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
