// The DMX monitor's source over the play kernel: a window made before the
// kernel, kept while the kernel is freed and made again, and closed last.
#include <memory>

#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/engine/PlayKernel.h"
#include "app/shell/KernelLiveDmxSource.h"
#include "app/shell/tests/ShellTestSupport.h"

namespace {

// One render of the kernel: its subscribers get the four universes.
void RenderLiveDmx(PlayKernel& kernel, uint8_t first) {
    uint8_t block[4 * 512] = {};
    block[0] = first;
    for (LiveDmxData* s : kernel.m_Subscribers) s->callback(block, 512, s->context);
}

}  // namespace

TEST(ShellLiveDmx, WindowFollowsTheKernelsAttachedAndOutlivesThem) {
    shelltest::app();
    auto source = std::make_shared<KernelLiveDmxSource>();
    // Before the window, so a failed check leaves no window over a freed kernel.
    auto first = std::make_unique<PlayKernel>();
    PlayKernel second;
    auto window = std::make_unique<DmxWindowDlg>(nullptr, source);
    window->CreateHidden(nullptr);  // subscribes, with no kernel yet
    window->ShowInParent(nullptr);
    uint8_t marks[512];
    EXPECT_EQ(source->ReadOwnership(marks, 512, 0), -1);

    source->Attach(first.get());
    ASSERT_EQ(first->m_Subscribers.size(), 1u);
    EXPECT_EQ(first->m_Subscribers[0]->context, window.get());
    RenderLiveDmx(*first, 77);
    EXPECT_TRUE(shelltest::waitFor([&] { return window->Poll(); }));
    EXPECT_EQ(window->RepaintCount(), 1);

    // The program frees its kernel: the subscription comes off it first and
    // the window keeps polling what it has.
    source->Detach();
    EXPECT_TRUE(first->m_Subscribers.empty());
    first.reset();
    EXPECT_FALSE(window->Poll());
    EXPECT_EQ(source->ReadOwnership(marks, 512, 0), -1);

    // The next kernel gets the window's subscription.
    source->Attach(&second);
    ASSERT_EQ(second.m_Subscribers.size(), 1u);
    RenderLiveDmx(second, 12);
    EXPECT_TRUE(shelltest::waitFor([&] { return window->Poll(); }));
    EXPECT_EQ(window->RepaintCount(), 2);

    // Attaching it again changes nothing; closing the window takes it off.
    source->Attach(&second);
    EXPECT_EQ(second.m_Subscribers.size(), 1u);
    window.reset();
    EXPECT_TRUE(second.m_Subscribers.empty());
    source->Detach();
}
