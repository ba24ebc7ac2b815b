#pragma once
// Picture geometry shared by the video and live sources: how many bytes a
// decoded picture of a format takes (rows of packed formats rounded to four
// bytes as bitmaps store them), so that a sample shorter than its picture is
// refused before anything reads it.

#include <cstdint>

#include "image-converter/PixmillTypes.h"

struct MixFrame;
struct GpuCpuBuffer;
class CPixmill;

// Bytes of one row of a packed picture: ((width x bits + 31) / 32) x 4.
int64_t DibRowBytes(int width, int bitsPerPixel);
// Bits per pixel of a pixel format tag (a FOURCC or the first word of an RGB
// subtype); 0 when unknown.
int BitsPerPixelOf(uint32_t format);
bool IsPlanarFormat(uint32_t format);
// Bytes a whole picture of the format takes; 0 for an unknown format or a
// size of no area.
int64_t PictureBytes(uint32_t format, int width, int height);

// Converts one picture of the frame's media format and size (data holding
// length bytes) into dst, 32-bit BGRA rows bottom-up as the GPU buffers hold
// them, of dstWidth x dstHeight, copying the top-left part that fits. -1 when
// the data is shorter than the picture or the format is unknown.
int ConvertPictureToArgb(CPixmill* converter, const uint8_t* data, int64_t length, uint32_t format,
                         int width, int height, uint8_t* dst, int dstWidth, int dstHeight);

// A 4:2:0 picture given as planes (rows top-down) converted into dst as
// ConvertPictureToArgb does, both of width x |height|; -1 when it could not be.
int ConvertPlanesToArgb(CPixmill* converter, const tagPlanes420& planes, int width, int height,
                        uint8_t* dst);

// The GPU buffer's CPU pixels changed: a new serial, not on the GPU.
void MarkCpuChanged(GpuCpuBuffer* buffer);
// The CPU pixels just written are opaque throughout (alpha 255 in every
// pixel): compositing takes them as they are. Call after MarkCpuChanged.
void MarkCpuOpaque(GpuCpuBuffer* buffer);
// The GPU copy is current (an upload or a render produced it).
void MarkHeldOnGpu(GpuCpuBuffer* buffer);
