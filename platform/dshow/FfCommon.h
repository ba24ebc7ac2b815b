#pragma once
// Mapping between FFmpeg codec parameters and media types (private).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/dshow/BaseClasses.h"

namespace hx::ff {

// Media type for a demuxed stream; false when the stream cannot be offered.
bool mediaTypeFromCodecPar(const AVCodecParameters* par, AVRational frameRate, CMediaType* mt);
// Codec id for a compressed media type (AV_CODEC_ID_NONE when unknown or uncompressed).
AVCodecID codecIdFromMediaType(const AM_MEDIA_TYPE* mt);
// Extra codec data stored after the format header of a type we produced.
const uint8_t* extradataOf(const AM_MEDIA_TYPE* mt, int* size);
bool isUncompressedVideo(const GUID& subtype);

inline REFERENCE_TIME toRefTime(int64_t ts, AVRational tb) {
    return av_rescale_q(ts, tb, AVRational{1, 10000000});
}

}  // namespace hx::ff
