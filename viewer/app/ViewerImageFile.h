// Image files of the viewer's view export: JPEG, Targa or BMP by the name.
#pragma once

#include <string>

struct ViewerFrame;

// The chosen name with ".Bmp" added when it has no extension (no '.' after
// its first character).
std::string ImageExportPath(const std::string& chosen);
// Writes frame to path: ".JPG" anywhere in the name (any case) gives JPEG,
// ".TGA" Targa, anything else BMP. 0, or -1 when the file cannot be written.
int WriteViewerImage(const std::string& path, const ViewerFrame& frame);
