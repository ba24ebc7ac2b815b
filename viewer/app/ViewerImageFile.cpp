/*
 * Turns one rendered frame into an image file. The size and buffer are checked first, then the
 * upper-cased path picks the encoder: Targa is written directly with stdio, while JPEG and BMP go
 * through QImage, which needs the rows flipped to top-down.
 */
#include "viewer/app/ViewerImageFile.h"

#include <QImage>
#include <QString>
#include <cctype>
#include <cstdio>
#include <memory>

#include "viewer/app/RenderWorker.h"

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Uncompressed 32-bit Targa, rows bottom-up as the frame holds them.
int WriteTarga(const std::string& path, const ViewerFrame& f) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!out) return -1;
    uint8_t h[18] = {};
    h[2] = 2;
    h[12] = static_cast<uint8_t>(f.width & 0xFF);
    h[13] = static_cast<uint8_t>(f.width >> 8);
    h[14] = static_cast<uint8_t>(f.height & 0xFF);
    h[15] = static_cast<uint8_t>(f.height >> 8);
    h[16] = 32;
    // Eight alpha bits; the origin bits stay zero, meaning bottom-left, so the rows go out
    // unflipped.
    h[17] = 8;
    if (std::fwrite(h, 1, sizeof h, out.get()) != sizeof h) return -1;
    if (std::fwrite(f.bgra.data(), 1, f.bgra.size(), out.get()) != f.bgra.size()) return -1;
    // release() keeps the deleter from closing the file a second time, and the explicit close
    // reports buffered data that could not be flushed.
    return std::fclose(out.release()) == 0 ? 0 : -1;
}

}  // namespace

std::string ImageExportPath(const std::string& chosen) {
    if (chosen.size() < 2 || chosen.find('.', 1) == std::string::npos) return chosen + ".Bmp";
    return chosen;
}

int WriteViewerImage(const std::string& path, const ViewerFrame& f) {
    // 65535 is the most the two-byte size fields of a Targa header can hold.
    if (f.width <= 0 || f.height <= 0 || f.width > 65535 || f.height > 65535 ||
        f.bgra.size() < static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 4)
        return -1;
    const std::string upper = Upper(path);
    try {
        if (upper.find(".TGA") != std::string::npos) return WriteTarga(path, f);
        const QImage image =
            QImage(f.bgra.data(), f.width, f.height, f.width * 4, QImage::Format_RGB32).mirrored();
        const char* format = upper.find(".JPG") != std::string::npos ? "JPG" : "BMP";
        return image.save(QString::fromStdString(path), format) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
