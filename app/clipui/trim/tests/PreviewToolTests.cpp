// The preview child's transport bar on a kernel without outputs: opening
// pauses it and turns DMX on, Space plays and pauses, DMX twice is a no-op,
// and the display thread's text reaches the UI thread. A preview made before
// the kernel takes the kernel attached to its link later.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include "TrimTestApp.h"
#include "app/clipui/trim/AppKernelLink.h"
#include "app/clipui/trim/PreviewTrimView.h"
#include "app/engine/AppPlayKernel.h"
#include "common/testing/WaitFor.h"

namespace {}  // namespace

TEST(PreviewTool, OpeningPausesAndSwitchesDmxOnAndSpaceToggles) {
    App();
    AppPlayKernel kernel;
    kernel.Dmx().SetOutputSwitch(0);
    kernel.Play(0);
    auto link = std::make_shared<hx::clipui::AppKernelLink>();
    link->Attach(&kernel);
    CPreviewTrimView view(nullptr, link);
    view.resize(400, 300);
    view.OnInitialUpdate();
    CPreviewTool* tool = view.Tool();
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(kernel.GetState(), kPlayPaused);
    EXPECT_EQ(kernel.Dmx().OutputSwitch(), 1);
    EXPECT_TRUE(tool->DmxLatched());
    EXPECT_TRUE(tool->DisplayThreadRunning());

    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(tool, &space);
    EXPECT_EQ(kernel.GetState(), kPlayPlaying);
    EXPECT_FALSE(tool->PlayShown());
    QApplication::sendEvent(tool, &space);
    EXPECT_EQ(kernel.GetState(), kPlayPaused);
    EXPECT_TRUE(tool->PlayShown());

    tool->Press(CPreviewTool::kDmx);
    tool->Press(CPreviewTool::kDmx);
    EXPECT_EQ(kernel.Dmx().OutputSwitch(), 1);

    // The position shows through the UI thread.
    kernel.SeekMs(2000);
    QElapsedTimer t;
    t.start();
    while (tool->TimecodeText() != QStringLiteral("00:00:02:00") && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(tool->TimecodeText(), QStringLiteral("00:00:02:00"));
    tool->StopDisplayThread();
    EXPECT_FALSE(tool->DisplayThreadRunning());
    link->Detach();
}

TEST(PreviewTool, APreviewMadeBeforeTheKernelFollowsTheKernelAttachedLater) {
    App();
    auto link = std::make_shared<hx::clipui::AppKernelLink>();
    auto view = std::make_unique<CPreviewTrimView>(nullptr, link);
    view->resize(400, 300);
    view->OnInitialUpdate();
    CPreviewTool* tool = view->Tool();
    ASSERT_NE(tool, nullptr);
    // Without a kernel the buttons do nothing (and nothing breaks).
    tool->Press(CPreviewTool::kPlay);
    EXPECT_TRUE(tool->PlayShown());
    CTimeline looping;
    looping.header.length = 4000;
    looping.header.loop = 1;
    tool->SetTimeline(&looping);

    AppPlayKernel kernel;
    kernel.Dmx().SetOutputSwitch(0);
    link->Attach(&kernel);
    // The picture area, the latched DMX switch and the bar's timeline loop.
    EXPECT_EQ(kernel.m_nOwnerA, reinterpret_cast<int64_t>(view->PreviewArea()));
    EXPECT_EQ(kernel.Dmx().OutputSwitch(), 1);
    EXPECT_EQ(kernel.GetLoop(), 1);
    tool->Press(CPreviewTool::kPlay);
    EXPECT_EQ(kernel.GetState(), kPlayPlaying);
    tool->Press(CPreviewTool::kPause);
    EXPECT_EQ(kernel.GetState(), kPlayPaused);
    // The display thread reads the new kernel.
    kernel.SeekMs(2000);
    EXPECT_TRUE(hx::testing::WaitFor([&] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        return tool->TimecodeText() == QStringLiteral("00:00:02:00");
    }));

    // A view that goes while its kernel stays hands the area back.
    view.reset();
    EXPECT_EQ(kernel.m_nOwnerA, 0);
    link->Detach();
}
