#pragma once
// Mapping between FFmpeg codec parameters and media types (private).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/dshow/BaseClasses.h"

namespace hx::ff {

// Largest block the FFmpeg libraries may allocate at once in this process.
// A frame of 4096 x 2160 at 16 bits per channel with alpha is 71 MB, the most
// any stream this system plays needs in one piece; a damaged size field in a
// file asks for gigabytes and is refused instead.
inline constexpr size_t kMaxLibraryBlock = size_t(96) << 20;

// Sets the libraries up for this process once (allocation cap, quieter log);
// every user of the libraries calls it before the first open.
void setUpLibraries();

// Media type for a demuxed stream; false when the stream cannot be offered.
bool mediaTypeFromCodecPar(const AVCodecParameters* par, AVRational frameRate, CMediaType* mt);
// Codec id for a compressed media type (AV_CODEC_ID_NONE when unknown or uncompressed).
AVCodecID codecIdFromMediaType(const AM_MEDIA_TYPE* mt);
// Extra codec data stored after the format header of a type we produced.
const uint8_t* extradataOf(const AM_MEDIA_TYPE* mt, int* size);
bool isUncompressedVideo(const GUID& subtype);

// Frame threads of a video decoder for pictures of width x height on a
// machine of cores while openDecoders video decoders (this one included)
// decode at once: each decoder gets its share of the cores and one thread
// more, no more than its picture size keeps busy (two up to 1280 x 720, five
// up to 1920 x 1088, eight above), and never fewer than two. Each frame
// thread holds a picture in flight and a copy of the decoder's tables (about
// 8 MB at 1080p), which is what the size limit bounds: five each keep two
// 1080p clips decoding at once within the memory a dissolve may take.
int decoderThreads(int width, int height, unsigned cores, int openDecoders);
// Video decoders of this process whose codec is open (streaming) right now.
int openVideoDecoders();
// Video decoders of this process whose input is connected (a graph built to
// decode): a decoder opening shares the cores with these too, and with at
// least one other.
int linkedVideoDecoders();

inline REFERENCE_TIME toRefTime(int64_t ts, AVRational tb) {
    return av_rescale_q(ts, tb, AVRational{1, 10000000});
}

}  // namespace hx::ff
