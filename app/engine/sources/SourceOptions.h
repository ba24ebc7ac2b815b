#pragma once
// What every clip source is made with by whoever makes it (the source
// manager of the output side, or a test): whether its media graph is saved
// for inspection, the look-up table converter its effects run, the default
// pictures it shows without media or input, and where its graph builder's
// error notices go. A value left out behaves as when the service is absent:
// no graph saved, the bundled or installed converter, no default picture,
// notices in the program log.

#include <cstdint>
#include <functional>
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

struct SourceOptions {
    // Each built graph is saved into graphFolder.
    bool graphSave = false;
    std::string graphFolder;
    LutConverter lut;
    DefaultPictureProvider defaultPictures;
    MediaNoticeSink notices;
};

// The provider's picture of the clip type: false without a provider, or when
// it has none or hands one with fewer pixels than its size needs.
bool GetDefaultPicture(const SourceOptions& options, int clipType, DefaultClipPicture* out);
