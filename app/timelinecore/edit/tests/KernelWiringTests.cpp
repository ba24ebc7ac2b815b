// The edits driving a play kernel through the kernel hooks.
#include "EditFixture.h"

#include "app/engine/PlayKernel.h"
#include "app/timelinecore/edit/KernelHooks.h"

namespace hx::tl::test {
namespace {

class KernelWiring : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        Build({kTrackVideo, kTrackVideo}, 1000);
        // Must follow Build, which creates the editor and sets the recording hooks that this call
        // partly replaces. The getter reads present at each call, so a test can take the kernel
        // away midway.
        InstallKernelHooks(editor->hooks, [this] { return present ? &kernel : nullptr; });
    }
    PlayKernel kernel;
    bool present = true;
};

TEST_F(KernelWiring, FindMovesThePlayerAndATrimReturnsItWhereItWas) {
    const ObjectId cam = Add(0, kClipVideo, 300, 400, "Cam 2");
    Sync();
    kernel.SeekMs(Ms(100));
    // The search ignores case and matches part of a name: "CAM" finds "Cam 2" and moves the player
    // to its start, 12000 ms.
    FindText() = "CAM";
    editor->FindNextClip();
    EXPECT_EQ(kernel.GetPositionMs(), Ms(300));
    EXPECT_EQ(editor->SelectionOf(cam), 1);

    kernel.SeekMs(Ms(350));
    editor->SetSelection(cam, 2);
    // The out edge is dragged from frame 400 to 420, so the clip must end at 16800 ms.
    DragContext().anchorFrame = 400;
    editor->StartSetOut();
    DragContext().cursorFrame = 420;
    editor->UpdateSetOut();
    EXPECT_NE(kernel.GetPositionMs(), Ms(350));  // the player follows the edge
    editor->EndSetOut();
    EXPECT_EQ(kernel.GetPositionMs(), Ms(350));
    EXPECT_EQ(+Master(cam)->header.timelineEnd, Ms(420));

    present = false;  // no kernel: the find does nothing
    // Cleared first, so that a selection state of 0 afterwards shows the find selected nothing.
    editor->UnselectAllClips();
    editor->FindPrevClip();
    EXPECT_EQ(editor->SelectionOf(cam), 0);
}

}  // namespace
}  // namespace hx::tl::test
