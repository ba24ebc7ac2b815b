// The trim kernel without an output device: the sources it makes read its own
// transport state, whatever any other kernel does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/trim/TrimPlayKernel.h"
#include "common/model/DeviceMode.h"

namespace {

// Sources that hold nothing and keep the transport state they are handed.
class StateOnlySources : public SourceHost {
public:
    explicit StateOnlySources(std::function<int()>& state) : state_(state) {}
    void SetOutputMode(const CDeviceMode&) override {}
    void SetTransportState(std::function<int()> state) override { state_ = std::move(state); }
    void ReleaseAll() override {}
    int SourceCount() override { return 0; }
    bool HasSource(SourceKey) override { return false; }
    int CreateSource(const char*, SourceKey*, CComponent*, int, int, int) override { return -1; }
    void AttachVideo(SourceKey, int) override {}
    void AttachAudio(SourceKey) override {}
    void DetachSource(SourceKey) override {}
    void ReleaseSource(SourceKey) override {}
    void ResetSource(SourceKey) override {}
    bool IsMarkedForRelease(SourceKey) override { return false; }
    void MarkSourceForExport(SourceKey) override {}
    int CueSource(SourceKey, CComponent*, CompPlayerBind*, int64_t) override { return -1; }
    int RunSource(SourceKey, float) override { return -1; }
    void StopSource(SourceKey) override {}
    int SeekSource(SourceKey, int64_t, int, int, int) override { return -1; }
    int SourceState(SourceKey) override { return 0; }
    bool SourcePositions(SourceKey, int64_t*, int64_t*) override { return false; }
    void SetSourceIdle(SourceKey, int) override {}
    void SetSourceScrubbing(SourceKey, int) override {}
    void SetSourcePaused(SourceKey, int) override {}
    bool SourceHasNewFrame(SourceKey) override { return false; }
    void SetSourceClipTimes(SourceKey, const CComponent*) override {}
    void SetSourceTimes(SourceKey, int64_t, int64_t, int64_t) override {}
    void SetSourceFieldMode(SourceKey, int) override {}
    void SetSourceMutes(SourceKey, int, int, int, int) override {}
    void ClearSourceHold(SourceKey) override {}
    void MarkSourceReloaded(SourceKey) override {}
    void UpdateSourceEffects(SourceKey, const CComponent*) override {}
    void UpdateSourceParams(SourceKey, const CComponent*) override {}
    void ReloadSource(SourceKey) override {}
    void SetSourceChannelGain(SourceKey, int, int) override {}
    void SetSourceChannelOutput(SourceKey, int, int) override {}
    void SetSourceChannelRoute(SourceKey, int, int, int) override {}
    int SourceLevels(SourceKey, int, int*, int*) override { return -1; }

private:
    std::function<int()>& state_;
};

}  // namespace

TEST(TrimPlayKernel, ItsSourcesFollowItsOwnTransport) {
    std::function<int()> state;
    OutputPlayerSeams seams;
    seams.makeSources = [&state] { return std::make_unique<StateOnlySources>(state); };
    TrimPlayKernel kernel(seams);
    PlayKernel other;  // another kernel playing meanwhile changes nothing
    other.Play(0);
    ASSERT_EQ(kernel.CreatePlayer(0, CDeviceMode{}), 0);
    ASSERT_TRUE(state) << "the sources are handed no transport state";
    EXPECT_EQ(state(), kPlayInitial);
    kernel.Play(0);
    EXPECT_EQ(state(), kPlayPlaying);
    kernel.Pause();
    EXPECT_EQ(state(), kPlayPaused);
    kernel.ReleasePlayer();
}
