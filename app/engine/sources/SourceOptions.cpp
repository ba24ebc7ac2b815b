/*
 * Vets a provider's picture: the pixels must reach width x height x 4 bytes, multiplied as size_t
 * rather than int.
 */
#include "app/engine/sources/SourceOptions.h"

bool GetDefaultPicture(const SourceOptions& options, int clipType, DefaultClipPicture* out) {
    return options.defaultPictures && out && options.defaultPictures(clipType, out) &&
        out->width > 0 && out->height > 0 &&
        out->pixels.size() >= size_t(out->width) * size_t(out->height) * 4;
}
