#pragma once
// Media kinds and file-name tests: what a path is, judged by its extension
// (the text from the last dot of its file name), or a network stream by its
// scheme. Nothing here opens the file.

#include <string>
#include <string_view>

namespace hx::media {

// Kind codes of GetMediaKindFromPath.
enum MediaKind : int {
    kKindUnknown = 0,
    kKindStill = 1,
    kKindVideo = 2,
    kKindAudio = 3,
    kKindDmx = 4,
    kKindEffect = 5,
    kKindTitle = 6,
    kKindStream = 8,
    kKindFirework = 9,
    kKindStage = 10,
};

}  // namespace hx::media

// The extension of the path's file name with its dot, upper-cased ("" when none).
std::string UpperExtension(std::string_view path);

// 8 stream, 1 still, 2 video, 3 audio, 4 DMX, 9 firework, 10 stage project,
// 6 title page, 5 effect, 0 unknown (in the order tested).
int GetMediaKindFromPath(const char* path);

// A plain network address: "http://", "https://" or "rtsp://" (any case) at
// the start, followed by a host, and no blank or control character anywhere.
// Only such a path is ever opened as a stream.
bool IsStreamUrl(const char* path);

bool IsPsdFile(const char* path);
bool IsTgaFile(const char* path);
bool IsMxfFile(const char* path);
bool IsMovFile(const char* path);
bool IsMtsFile(const char* path);
bool IsMkvFile(const char* path);
bool IsAviFile(const char* path);
bool IsWavFile(const char* path);
bool IsBltFile(const char* path);
bool IsMp4File(const char* path);
bool IsMp3File(const char* path);
// ".BMP" whose path (case kept) holds "IMG_".
bool IsCameraBmpFile(const char* path);
// Any extension of the MPEG list (.mpeg .mpe .mpg .m2v .m2t .m2ts .vob .mpgi .ts).
bool IsMpegFile(const char* path);
// Containers the splitter source opens itself: .mov .mp4 .m4a .mkv .mts .m2ts
// .blt .mp3 .flv .webm and the MPEG list.
bool IsSplitterSourceFile(const char* path);

// step x the integer part of (value + step/2) / step; value when step is 0.
double RoundToMultiple(double value, double step);
