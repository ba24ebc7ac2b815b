#pragma once
// Still pictures measured without decoding their pixels where the reader can.

#include <string>

// Bits per pixel of a picture the image reader can open (1, 4, 8, 16, 24, 32,
// 48 or 64) with its size; 0 when it cannot or the pixel format is another one.
int StillImageDepth(const std::string& path, int* width, int* height);
