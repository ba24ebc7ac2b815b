// The FFmpeg functions the stock filters call, loaded on first use (see
// hx::LazyLibrary): the program starts without FFmpeg's libraries and loads
// them when the first file is opened or decoded.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/core/LazyLibrary.h"

namespace {
// The sonames are those of the libraries the program was built against.
constexpr const char* kFfmpegNames[] = {HX_SONAME_AVFORMAT, HX_SONAME_AVCODEC, HX_SONAME_AVUTIL,
                                        HX_SONAME_SWSCALE, HX_SONAME_SWRESAMPLE};
// One object serves the entries below for all five libraries, so an entry does not say which
// library exports its function. The name list above therefore has to cover the home of each
// function used here: av_read_frame comes from avformat, av_frame_alloc from avutil, sws_scale
// from swscale and swr_convert from swresample. An entry for a function of a further library needs
// that library's soname in the list as well.
hx::LazyLibrary g_ffmpeg("FFmpeg", kFfmpegNames);
}  // namespace

// An entry gives the library object, the return type, the function name, the parameter list and
// the same parameters again as call arguments. The parentheses around both lists keep their commas
// from splitting the macro's arguments, and a function without parameters passes two empty pairs.
// The second list must repeat the names in declared order: swapping two of one type, such as
// srcRange and dstRange in sws_setColorspaceDetails, would still compile and hand over the wrong
// values. The signatures mirror the FFmpeg headers included above, so a change of FFmpeg's
// interface has to be followed here.
HX_LAZY_FUNCTION(g_ffmpeg, AVBufferRef*, av_buffer_pool_get, (AVBufferPool * pool), (pool))
HX_LAZY_FUNCTION(g_ffmpeg, AVBufferPool*, av_buffer_pool_init,
                 (size_t size, AVBufferRef* (*alloc)(size_t size)), (size, alloc))
HX_LAZY_FUNCTION(g_ffmpeg, void, av_buffer_pool_uninit, (AVBufferPool * *pool), (pool))
HX_LAZY_FUNCTION(g_ffmpeg, void, av_channel_layout_default,
                 (AVChannelLayout * ch_layout, int nb_channels), (ch_layout, nb_channels))
HX_LAZY_FUNCTION(g_ffmpeg, enum AVCodecID, av_codec_get_id,
                 (const struct AVCodecTag* const* tags, unsigned int tag), (tags, tag))
HX_LAZY_FUNCTION(g_ffmpeg, unsigned int, av_codec_get_tag,
                 (const struct AVCodecTag* const* tags, enum AVCodecID id), (tags, id))
HX_LAZY_FUNCTION(g_ffmpeg, void, av_dict_free, (AVDictionary * *m), (m))
HX_LAZY_FUNCTION(g_ffmpeg, int, av_dict_set,
                 (AVDictionary * *pm, const char* key, const char* value, int flags),
                 (pm, key, value, flags))
HX_LAZY_FUNCTION(g_ffmpeg, const AVInputFormat*, av_find_input_format, (const char* short_name),
                 (short_name))
HX_LAZY_FUNCTION(g_ffmpeg, AVFrame*, av_frame_alloc, (), ())
HX_LAZY_FUNCTION(g_ffmpeg, void, av_frame_free, (AVFrame * *frame), (frame))
HX_LAZY_FUNCTION(g_ffmpeg, int, av_frame_ref, (AVFrame * dst, const AVFrame* src), (dst, src))
HX_LAZY_FUNCTION(g_ffmpeg, void, av_frame_unref, (AVFrame * frame), (frame))
HX_LAZY_FUNCTION(g_ffmpeg, void, av_free, (void* ptr), (ptr))
HX_LAZY_FUNCTION(g_ffmpeg, void, av_freep, (void* ptr), (ptr))
HX_LAZY_FUNCTION(g_ffmpeg, int, av_get_padded_bits_per_pixel, (const AVPixFmtDescriptor* pixdesc),
                 (pixdesc))
HX_LAZY_FUNCTION(g_ffmpeg, void, av_image_copy,
                 (uint8_t * dst_data[4], int dst_linesizes[4], const uint8_t* src_data[4],
                  const int src_linesizes[4], enum AVPixelFormat pix_fmt, int width, int height),
                 (dst_data, dst_linesizes, src_data, src_linesizes, pix_fmt, width, height))
HX_LAZY_FUNCTION(g_ffmpeg, int, av_log_get_level, (), ())
HX_LAZY_FUNCTION(g_ffmpeg, void, av_log_set_level, (int level), (level))
HX_LAZY_FUNCTION(g_ffmpeg, void*, av_malloc, (size_t size), (size))
HX_LAZY_FUNCTION(g_ffmpeg, void*, av_mallocz, (size_t size), (size))
HX_LAZY_FUNCTION(g_ffmpeg, void, av_max_alloc, (size_t max), (max))
HX_LAZY_FUNCTION(g_ffmpeg, int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))
HX_LAZY_FUNCTION(g_ffmpeg, AVPacket*, av_packet_alloc, (), ())
HX_LAZY_FUNCTION(g_ffmpeg, void, av_packet_free, (AVPacket * *pkt), (pkt))
HX_LAZY_FUNCTION(g_ffmpeg, void, av_packet_unref, (AVPacket * pkt), (pkt))
HX_LAZY_FUNCTION(g_ffmpeg, const AVPixFmtDescriptor*, av_pix_fmt_desc_get,
                 (enum AVPixelFormat pix_fmt), (pix_fmt))
HX_LAZY_FUNCTION(g_ffmpeg, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
HX_LAZY_FUNCTION(g_ffmpeg, int64_t, av_rescale, (int64_t a, int64_t b, int64_t c), (a, b, c))
HX_LAZY_FUNCTION(g_ffmpeg, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq),
                 (a, bq, cq))
HX_LAZY_FUNCTION(g_ffmpeg, int, av_seek_frame,
                 (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),
                 (s, stream_index, timestamp, flags))
HX_LAZY_FUNCTION(g_ffmpeg, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
HX_LAZY_FUNCTION(g_ffmpeg, const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id),
                 (id))
HX_LAZY_FUNCTION(g_ffmpeg, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
HX_LAZY_FUNCTION(g_ffmpeg, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
HX_LAZY_FUNCTION(g_ffmpeg, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
HX_LAZY_FUNCTION(g_ffmpeg, int, avcodec_open2,
                 (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
                 (avctx, codec, options))
HX_LAZY_FUNCTION(g_ffmpeg, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame),
                 (avctx, frame))
HX_LAZY_FUNCTION(g_ffmpeg, int, avcodec_send_packet,
                 (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt))
HX_LAZY_FUNCTION(g_ffmpeg, AVFormatContext*, avformat_alloc_context, (), ())
HX_LAZY_FUNCTION(g_ffmpeg, void, avformat_close_input, (AVFormatContext * *s), (s))
HX_LAZY_FUNCTION(g_ffmpeg, int, avformat_find_stream_info,
                 (AVFormatContext * ic, AVDictionary** options), (ic, options))
HX_LAZY_FUNCTION(g_ffmpeg, const struct AVCodecTag*, avformat_get_riff_audio_tags, (), ())
HX_LAZY_FUNCTION(g_ffmpeg, int, avformat_index_get_entries_count, (const AVStream* st), (st))
HX_LAZY_FUNCTION(g_ffmpeg, const AVIndexEntry*, avformat_index_get_entry, (AVStream * st, int idx),
                 (st, idx))
HX_LAZY_FUNCTION(g_ffmpeg, const struct AVCodecTag*, avformat_get_riff_video_tags, (), ())
HX_LAZY_FUNCTION(g_ffmpeg, int, avformat_open_input,
                 (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt,
                  AVDictionary** options),
                 (ps, url, fmt, options))
HX_LAZY_FUNCTION(g_ffmpeg, void, avio_context_free, (AVIOContext * *s), (s))
HX_LAZY_FUNCTION(g_ffmpeg, int64_t, avio_size, (AVIOContext * s), (s))
HX_LAZY_FUNCTION(g_ffmpeg, int, swr_alloc_set_opts2,
                 (struct SwrContext * *ps, AVChannelLayout* out_ch_layout,
                  enum AVSampleFormat out_sample_fmt, int out_sample_rate,
                  AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt,
                  int in_sample_rate, int log_offset, void* log_ctx),
                 (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt,
                  in_sample_rate, log_offset, log_ctx))
HX_LAZY_FUNCTION(g_ffmpeg, int, swr_convert,
                 (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in,
                  int in_count),
                 (s, out, out_count, in, in_count))
HX_LAZY_FUNCTION(g_ffmpeg, void, swr_free, (struct SwrContext * *s), (s))
HX_LAZY_FUNCTION(g_ffmpeg, int, swr_get_out_samples, (struct SwrContext * s, int in_samples),
                 (s, in_samples))
HX_LAZY_FUNCTION(g_ffmpeg, int, swr_init, (struct SwrContext * s), (s))
HX_LAZY_FUNCTION(g_ffmpeg, void, sws_freeContext, (struct SwsContext * swsContext), (swsContext))
HX_LAZY_FUNCTION(g_ffmpeg, struct SwsContext*, sws_getCachedContext,
                 (struct SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat,
                  int dstW, int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
                  SwsFilter* dstFilter, const double* param),
                 (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter,
                  dstFilter, param))
HX_LAZY_FUNCTION(g_ffmpeg, int, sws_getColorspaceDetails,
                 (struct SwsContext * c, int** inv_table, int* srcRange, int** table, int* dstRange,
                  int* brightness, int* contrast, int* saturation),
                 (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))
HX_LAZY_FUNCTION(g_ffmpeg, struct SwsContext*, sws_getContext,
                 (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,
                  SwsFilter* dstFilter, const double* param),
                 (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
HX_LAZY_FUNCTION(g_ffmpeg, int, sws_scale,
                 (struct SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[],
                  int srcSliceY, int srcSliceH, uint8_t* const dst[], const int dstStride[]),
                 (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))
HX_LAZY_FUNCTION(g_ffmpeg, int, sws_setColorspaceDetails,
                 (struct SwsContext * c, const int inv_table[4], int srcRange, const int table[4],
                  int dstRange, int brightness, int contrast, int saturation),
                 (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))
HX_LAZY_FUNCTION(g_ffmpeg, AVIOContext*, avio_alloc_context,
                 (unsigned char* buffer, int size, int writeFlag, void* opaque,
                  int (*readPacket)(void*, uint8_t*, int), int (*writePacket)(void*, uint8_t*, int),
                  int64_t (*seek)(void*, int64_t, int)),
                 (buffer, size, writeFlag, opaque, readPacket, writePacket, seek))
