// The preview child's transport bar on a kernel without outputs: opening
// pauses it and turns DMX on, Space plays and pauses, DMX twice is a no-op,
// and the display thread's text reaches the UI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include "TrimTestApp.h"
#include "app/clipui/trim/PreviewTrimView.h"
#include "app/engine/AppPlayKernel.h"

namespace {}  // namespace

TEST(PreviewTool, OpeningPausesAndSwitchesDmxOnAndSpaceToggles) {
    App();
    AppPlayKernel kernel;
    kernel.m_nDmxOutputSwitch = 0;
    kernel.Play(0);
    CPreviewTrimView view(nullptr);
    view.SetKernel(&kernel);
    view.resize(400, 300);
    view.OnInitialUpdate();
    CPreviewTool* tool = view.Tool();
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(kernel.GetState(), kPlayPaused);
    EXPECT_EQ(kernel.m_nDmxOutputSwitch.load(), 1);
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
    EXPECT_EQ(kernel.m_nDmxOutputSwitch.load(), 1);

    // The position shows through the UI thread.
    kernel.SeekMs(2000);
    QElapsedTimer t;
    t.start();
    while (tool->TimecodeText() != QStringLiteral("00:00:02:00") && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(tool->TimecodeText(), QStringLiteral("00:00:02:00"));
    tool->StopDisplayThread();
    EXPECT_FALSE(tool->DisplayThreadRunning());
}
