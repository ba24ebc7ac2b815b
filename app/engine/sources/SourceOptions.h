#pragma once
// What every clip source is made with by whoever makes it (the source
// manager of the output side, or a test): whether its media graph is saved
// for inspection, the look-up table converter its effects run, the default
// pictures it shows without media or input, where its graph builder's error
// notices go, the live inputs, how video pictures are delivered, and the
// play settings a preference may change while it plays. A value left out
// behaves as when the service is absent: no graph saved, the bundled or
// installed converter, no default picture, notices in the program log, no
// live input, the settings' defaults.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/sources/LutPicture.h"
#include "common/media/MediaNotice.h"

// A default picture: 32-bit BGRA rows, top row first.
struct DefaultClipPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};
// Type 8: missing media; type 9: live clip without an input. False when none.
using DefaultPictureProvider = std::function<bool(int clipType, DefaultClipPicture* out)>;

class LiveInputHost;

// Settings the sources read each time they use them: whoever owns the
// program's settings holds one and stores a changed preference into it while
// sources play (the program: from the settings window's program page).
struct SourcePlaySettings {
    // The scrub burst length setting (iScrubSize) and the pause-scrub mode.
    std::atomic<int> scrubSize{1};
    std::atomic<int> pauseScrubMode{1};
};

struct SourceOptions {
    // Each built graph is saved into graphFolder.
    bool graphSave = false;
    std::string graphFolder;
    LutConverter lut;
    DefaultPictureProvider defaultPictures;
    MediaNoticeSink notices;
    // The live inputs a live clip reads, shared by every source.
    std::shared_ptr<LiveInputHost> liveInputs;
    // Whether 32-bit pictures that only need scaling are scaled on the
    // streaming thread (on by default: the GPU here is emulated) instead of
    // in the converter's GPU pass.
    bool scaleOnCpu = true;
    // The pixel format (tag) the video decoder is asked for first; 0 chooses
    // by where the picture goes: planar 4:2:0 at the output's own size (up as
    // planes where the GPU converts it, else converted on the CPU), YUV the
    // GPU converts when it scales there, RGB32 when it is scaled on the
    // streaming thread or has fields to work on.
    uint32_t deliveryFormat = 0;
    std::shared_ptr<const SourcePlaySettings> playSettings;
};

// The provider's picture of the clip type: false without a provider, or when
// it has none or hands one with fewer pixels than its size needs.
bool GetDefaultPicture(const SourceOptions& options, int clipType, DefaultClipPicture* out);
