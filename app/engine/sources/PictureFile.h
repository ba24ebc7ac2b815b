#pragma once
// Picture files of the effects (wipe patterns, masks, look-up pictures),
// read with FreeImage. Kept apart: FreeImage's header declares its own
// Windows bitmap types.

#include <string>
#include <vector>

enum class PictureFormat { Bmp, Targa, Png, Psd, Tiff };

// A picture as 32-bit pixels (the file's byte order), rows top-down.
struct PictureFile {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// Loads path, converts it to 32 bits and, when scaleW and scaleH are
// positive and differ from its size, rescales it (bilinear). False on any
// failure; *opened tells whether the file itself could be read.
bool LoadPictureFile(const std::string& path, PictureFormat format, int scaleW, int scaleH,
                     PictureFile* out, bool* opened = nullptr);
