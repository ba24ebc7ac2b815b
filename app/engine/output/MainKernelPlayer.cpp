// The application kernel's view of its main output player: queues and
// mixers go to the CSingleOutPlayer, clip sources to the engine's source
// manager (the source half installed with the player seams).
#include <cstring>
#include <mutex>

#include "app/engine/PlayKernel.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/OutputPlayer.h"

namespace {

// Asks the seams again on each call instead of keeping the pointer, so a host installed or
// replaced later is picked up. Gives null when no host getter is set or the getter itself returns
// null, so callers have to test the result.
PlayerDeviceHost* KernelDeviceHost() {
    const OutputPlayerSeams seams = GetOutputPlayerSeams();
    return seams.deviceHost ? seams.deviceHost() : nullptr;
}

// Joins two halves behind one kernel interface: the output player, which supplies the queues and
// the mixers, and the source host, which supplies the clips. Create links them by giving the
// sources the player's mixers, and Release takes them down again. Mixers and queues are fetched
// from the player at each call and tested for null, so a setter without its mixer does nothing, a
// layer count is 0 and a gain or level call gives -1.
class MainKernelPlayer : public KernelPlayer {
public:
    explicit MainKernelPlayer(std::unique_ptr<SourceHost> sources)
        : m_sources(std::move(sources)) {}
    ~MainKernelPlayer() override { Release(); }

    // The main mode goes to the player and to the sources; the second mode and the live modes
    // concern the player alone. The live array must hold four entries, as the loop reads all of
    // them.
    void SetDeviceModes(const CDeviceMode& main, const CDeviceMode& second,
                        const CDeviceMode live[4]) override {
        m_player.SetDeviceMode(&main);
        m_player.SetSecondMode(&second);
        for (int i = 0; i < 4; ++i) m_player.SetLiveMode(i, &live[i]);
        if (m_sources) m_sources->SetOutputMode(main);
    }
    int Create(int64_t ownerA, int videoQueue, int audioQueue, int64_t ownerC,
               int64_t ownerB) override {
        const int r = m_player.Create(ownerA, videoQueue, audioQueue, ownerC, ownerB);
        if (r < 0) return r;
        // The mixers are read only after the player's Create has succeeded, and a negative result
        // has already returned above, so the sources are never wired to a player that failed.
        if (m_sources)
            SetSourceMixers(m_sources.get(), EngineMixerOf(m_player.VideoMixer()),
                            EngineMixerOf(m_player.AudioMixer()));
        return r;
    }
    // The sources go first because Create gave them the player's mixers: they let go while the
    // player still has them. Both objects stay in place, and the destructor runs this again even
    // after an explicit call.
    void Release() override {
        if (m_sources) m_sources->ReleaseAll();
        m_player.Release();
    }

    // Queues.
    int IsBuffering() override { return Q() ? Q()->IsBuffering() : 0; }
    int StartBuffering() override { return m_player.StartBuffering(); }
    int StopBuffering() override { return m_player.StopBuffering(); }
    // Drops all but the next frame instead of emptying the ring: the write index becomes the read
    // index plus one. With read at 3 and write at 9, write goes to 4 and entry 3 is still
    // delivered.
    void ResetFrameQueue() override {
        if (Q()) Q()->KeepNextFrame();
    }
    int LostFrames() override { return Q() ? Q()->GetLostFrames() : 0; }
    int QueueState() override { return m_player.GetBufferFill(); }
    // Without queues there is nothing to wait for, so the answer is true and the caller doesn't
    // take it for a time-out.
    bool WaitFirstFrames(uint32_t ms) override { return !Q() || Q()->WaitFirstFrames(ms); }

    // Mixers.
    void AttachKernel(PlayKernel* kernel) override {
        // Serves attaching and detaching alike: a null kernel also clears the ownership mark and
        // switches the preview off.
        for (PlayerMixer* m : Mixers()) {
            m->SetPlayKernel(kernel);
            m->SetOwnedByKernel(kernel ? 1 : 0);
            // The preview shows and sounds what the kernel plays.
            m->SetPreviewEnabled(kernel ? 1 : 0);
        }
        // Comes after the loop because it wakes device pulls waiting for their mixer's kernel;
        // woken earlier, a pull could still find its mixer without one.
        QueueKernelsChanged();
    }
    void SetVideoQueueLength(int length) override {
        if (auto* m = m_player.VideoMixer()) m->SetQueueLength(length);
    }
    void SetAudioQueueLength(int length) override {
        if (auto* m = m_player.AudioMixer()) m->SetQueueLength(length);
    }
    void SetTimelineValue(int64_t value) override {
        if (auto* m = m_player.VideoMixer()) m->SetTimelineValue(value);
    }
    void SetPauseScrubMode(int mode) override {
        if (auto* m = m_player.VideoMixer()) m->SetPauseScrubMode(mode);
    }
    void SetVideoPaused(int paused) override {
        if (auto* m = m_player.VideoMixer()) m->SetPaused(paused);
    }
    void SetAudioPaused(int paused) override {
        if (auto* m = m_player.AudioMixer()) m->SetPaused(paused);
    }
    int StopOutputs() override { return Both(&PlayerMixer::StopOutput); }
    int StartOutputs() override { return Both(&PlayerMixer::StartOutput); }
    int CloseOutputs() override { return Both(&PlayerMixer::CloseDevice); }
    int OpenOutputs() override { return Both(&PlayerMixer::OpenDevice); }
    int RunOutputs() override { return Both(&PlayerMixer::RunDevice); }
    void ReopenOutputs(int) override { m_player.ReopenOutputs(); }
    void RestartPreview(int ms) override { m_player.RestartPreview(ms); }
    void RestartPreviewAudio() override {
        if (PlayerDeviceHost* host = KernelDeviceHost()) host->RestartPreviewAudio();
    }
    int SetWindowSize(int which, int width, int height) override {
        PlayerDeviceHost* host = KernelDeviceHost();
        return host ? host->SetWindowSize(which, width, height) : -1;
    }
    int GrabFrame(void** pixels, int* bytes, int* stride, int* width, int* height, int value,
                  int keepAlpha) override {
        PlayerMixer* m = m_player.VideoMixer();
        if (!m) return 0;
        // The mixer's out types differ from the kernel's, so the picture pointer and size pass
        // through locals. They are copied out only on result 0, and each of the three may be null;
        // bytes and stride go to the mixer unchecked.
        int* p = nullptr;
        unsigned w = 0, h = 0;
        const int r = m->GrabFrame(&p, bytes, stride, &w, &h, value, keepAlpha);
        if (r == 0) {
            if (pixels) *pixels = p;
            if (width) *width = static_cast<int>(w);
            if (height) *height = static_cast<int>(h);
        }
        return r;
    }
    int VideoLayerCount() override {
        return m_player.VideoMixer() ? m_player.VideoMixer()->LayerCount() : 0;
    }
    void EnableVideoLayer(int layer, bool on) override {
        if (auto* m = m_player.VideoMixer()) m->EnableLayer(layer, on);
    }
    int AudioLayerCount() override {
        return m_player.AudioMixer() ? m_player.AudioMixer()->LayerCount() : 0;
    }
    void EnableAudioLayer(int layer, bool on) override {
        if (auto* m = m_player.AudioMixer()) m->EnableLayer(layer, on);
    }
    int SetStereoGains(int a, int b, int c) override {
        return m_player.AudioMixer() ? m_player.AudioMixer()->SetStereoGains(a, b, c) : -1;
    }
    int GetStereoLevels(int* a, int* b) override {
        return m_player.AudioMixer() ? m_player.AudioMixer()->GetStereoLevels(a, b) : -1;
    }
    int SetChannelGain(int ch, int gain) override {
        return m_player.AudioMixer() ? m_player.AudioMixer()->SetChannelGain(ch, gain) : -1;
    }
    int GetChannelLevel(int ch, int* level) override {
        return m_player.AudioMixer() ? m_player.AudioMixer()->GetChannelLevel(ch, level) : -1;
    }
    int PassToVideoDevice(int which, int a, int b, int c, int d) override {
        return m_player.VideoMixer() ? m_player.VideoMixer()->PassToDevice(which, a, b, c, d) : -1;
    }

    // Clip sources: the source manager's.
    SourceHost* Sources() override { return m_sources ? m_sources.get() : &NoSourceHost(); }

    CSingleOutPlayer& Player() { return m_player; }

private:
    FrameQueueControl* Q() { return m_player.Queues(); }
    // Video comes before audio, and a missing mixer is left out, so the list has zero to two
    // entries and no nulls.
    std::vector<PlayerMixer*> Mixers() {
        std::vector<PlayerMixer*> out;
        if (m_player.VideoMixer()) out.push_back(m_player.VideoMixer());
        if (m_player.AudioMixer()) out.push_back(m_player.AudioMixer());
        return out;
    }
    // Calls the operation on every mixer, video first, without stopping when one fails. The value
    // returned is that of the last mixer called, or -1 when there is none.
    int Both(int (PlayerMixer::*op)()) {
        const std::vector<PlayerMixer*> mixers = Mixers();
        if (mixers.empty()) return -1;
        int r = 0;
        for (PlayerMixer* m : mixers) r = (m->*op)();
        return r;
    }

    // Declared before the sources so that it is destroyed after them, the same order Release
    // follows.
    CSingleOutPlayer m_player;
    std::unique_ptr<SourceHost> m_sources;
};

}  // namespace

// The source factory is optional: when the seam is unset, the player is made with null sources.
std::unique_ptr<KernelPlayer> MakeMainKernelPlayer() {
    const OutputPlayerSeams seams = GetOutputPlayerSeams();
    return std::make_unique<MainKernelPlayer>(seams.makeSources ? seams.makeSources() : nullptr);
}
