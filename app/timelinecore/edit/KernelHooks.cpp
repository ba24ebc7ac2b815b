/*
 * Fills seven of the editor's hooks with lambdas that each keep their own copy of the kernel
 * getter, so whatever that getter captures must live as long as the hooks do.
 */
#include "app/timelinecore/edit/KernelHooks.h"

#include "app/engine/PlayKernel.h"
#include "app/timelinecore/edit/ClipEditor.h"

namespace hx::tl {

void InstallKernelHooks(Hooks& hooks, std::function<PlayKernel*()> kernel) {
    hooks.reloadKernel = [kernel] {
        if (PlayKernel* k = kernel()) k->NotifyClipsChanged();
    };
    hooks.rebindClip = [kernel](CComponent& clip) {
        if (PlayKernel* k = kernel()) k->RebindClip(&clip);
    };
    hooks.pauseKernel = [kernel] {
        if (PlayKernel* k = kernel()) k->Pause();
    };
    hooks.playPositionMs = [kernel](double* ms) {
        PlayKernel* k = kernel();
        // False leaves *ms unwritten, so a caller must test the result before it reads the
        // position.
        if (!k) return false;
        *ms = k->GetPositionMs();
        return true;
    };
    hooks.seekKernelMs = [kernel](double ms) {
        if (PlayKernel* k = kernel()) k->SeekMs(ms);
    };
    hooks.seekKernelFrames = [kernel](int64_t frame) {
        PlayKernel* k = kernel();
        if (!k) return;
        k->BeginScrub(0);
        k->SeekFrame(static_cast<double>(frame));
    };
    hooks.setTrimBindings = [kernel](CComponentList& clips, int edge) {
        PlayKernel* k = kernel();
        if (!k) return;
        // A negative edge ends the trim: the clip list is ignored and UnbindAll() runs instead of
        // a new bind.
        if (edge < 0)
            k->UnbindAll();
        else
            k->BindClips(&clips, edge);
    };
}

}  // namespace hx::tl
