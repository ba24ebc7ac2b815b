// The trim kernel without an output device: the sources it makes read its own
// transport state, whatever any other kernel does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/engine/NoSources.h"
#include "app/trim/TrimPlayKernel.h"
#include "common/model/DeviceMode.h"

namespace {

// Sources that hold nothing and keep the transport state they are handed.
class StateOnlySources : public NoSources {
public:
    explicit StateOnlySources(std::function<int()>& state) : state_(state) {}
    void SetTransportState(std::function<int()> state) override { state_ = std::move(state); }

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
