#include "app/shell/tests/ShowPlaySupport.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <unistd.h>

#include "platform/core/Process.h"

// Xlib after Qt: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace shelltest {

// The media of the show, made once per test program with the ffmpeg program
// into the test's sandbox (under a temporary name, renamed when whole).
fs::path MediaFolder() {
    return fs::path(std::getenv("HALVEX_TEST_TMP")) / "play-media";
}

namespace {
// Media made by the ffmpeg program for one test of a run are kept for the
// run's other tests (each test program has a sandbox of its own): the same
// arguments make the same media, and making them again was a large share of
// the suite's time on a two-core machine. Empty outside a test run.
fs::path SharedMediaFile(const std::string& name, const std::vector<std::string>& args) {
    const char* run = std::getenv("HALVEX_TEST_RUN");
    if (!run || !*run) return {};
    std::string joined;
    for (const std::string& a : args) joined += a + '\n';
    char key[32];
    std::snprintf(key, sizeof key, "%016zx-", std::hash<std::string>{}(joined));
    return fs::path(run) / "shared-media" / (key + name);
}

// Puts a copy of from at to, whole or not at all (a copy under a name of
// this process's own, then a rename).
void CopyWhole(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    const fs::path part =
        to.parent_path() / ("part-" + std::to_string(::getpid()) + "-" + to.filename().string());
    if (fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec))
        fs::rename(part, to, ec);
    if (ec) fs::remove(part, ec);
}
}  // namespace

fs::path MakeMedia(const std::string& name, const std::vector<std::string>& input,
                   const std::vector<std::string>& output) {
    const fs::path folder = MediaFolder();
    fs::create_directories(folder);
    const fs::path file = folder / name;
    if (fs::exists(file)) return file;
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel",
                                     "error",  "-nostdin",     "-y"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), output.begin(), output.end());
    const fs::path shared = SharedMediaFile(name, args);
    std::error_code ec;
    if (!shared.empty() && fs::exists(shared, ec)) {
        CopyWhole(shared, file);
        if (fs::exists(file, ec)) return file;
    }
    const fs::path part = folder / ("part-" + name);
    args.push_back(part.string());
    std::string log;
    // Only a run that ended well gives the file: a killed or failed one may
    // leave part of it, which the run's other tests would then take too.
    if (hx::runProcess(args, 300000, &log) == 0 && fs::file_size(part, ec) > 0 && !ec)
        fs::rename(part, file, ec);
    fs::remove(part, ec);
    if (!shared.empty() && fs::exists(file, ec)) CopyWhole(file, shared);
    return file;
}

// A 1080p25 H.264 clip of seconds from one of lavfi's pictures.
fs::path MakeClip(const std::string& name, const std::string& picture, int seconds) {
    return MakeMedia(name + ".mp4", {"-f", "lavfi", "-i", picture + "=size=1920x1080:rate=25"},
                     {"-frames:v", std::to_string(seconds * 25), "-c:v", "libx264", "-preset",
                      "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
}

int WavPeak(const fs::path& wav) {
    std::vector<char> bytes;
    if (FILE* f = std::fopen(wav.string().c_str(), "rb")) {
        char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    // The samples follow the "data" chunk's header.
    int peak = 0;
    for (size_t i = 12; i + 8 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "data", 4) != 0) continue;
        for (size_t k = i + 8; k + 2 <= bytes.size(); k += 2) {
            int16_t v = 0;
            std::memcpy(&v, &bytes[k], 2);
            peak = std::max(peak, std::abs(int(v)));
        }
        break;
    }
    return peak;
}

// A channel's hold reads half its peak, 16.67 units to the neper, 60 below
// one step.
double WavMeterLevel(const fs::path& wav) {
    const int peak = WavPeak(wav);
    return peak > 2 ? 16.666666 * std::log(peak * 0.5) - 60.0 : 0;
}

// The frame of the clip at ms, decoded and scaled by the ffmpeg program.
Picture DecodedFrame(const fs::path& clip, double ms, int width, int height) {
    Picture p;
    fs::create_directories(MediaFolder());
    // A frame asked for again is read from the file made the first time.
    char key[32];
    std::snprintf(key, sizeof key, "-%016zx", std::hash<std::string>{}(clip.string()));
    const fs::path raw = MediaFolder() /
        ("frame-" + std::to_string(std::lround(ms)) + "-" + std::to_string(width) + "x" +
         std::to_string(height) + "-" + clip.stem().string() + key + ".raw");
    std::error_code ec;
    const auto want = uintmax_t(width) * uintmax_t(height) * 4;
    if (fs::file_size(raw, ec) != want || ec) {
        std::string log;
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", ms / 1000);
        // Sought as an input option: ffmpeg decodes from the key frame before
        // the time and drops what lies before it (its accurate seek), the
        // same frame as decoding the clip from its start, at a fraction of
        // the work for a frame late in a clip.
        hx::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", at,
                        "-i", clip.string(), "-frames:v", "1", "-vf",
                        "scale=" + std::to_string(width) + ":" + std::to_string(height), "-f",
                        "rawvideo", "-pix_fmt", "bgra", raw.string()},
                       120000, &log);
    }
    const auto size = fs::file_size(raw, ec);
    if (ec || size != want) return p;
    p.width = width;
    p.height = height;
    p.bytes.resize(size);
    if (FILE* f = std::fopen(raw.string().c_str(), "rb")) {
        if (std::fread(p.bytes.data(), 1, size, f) != size) p = Picture{};
        std::fclose(f);
    }
    return p;
}

Picture RawPicture(const fs::path& file, int width, int height) {
    Picture p;
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size != size_t(width) * height * 4) return p;
    p.bytes.resize(size);
    if (FILE* f = std::fopen(file.string().c_str(), "rb")) {
        if (std::fread(p.bytes.data(), 1, size, f) == size) {
            p.width = width;
            p.height = height;
        }
        std::fclose(f);
    }
    if (p.width == 0) p.bytes.clear();
    return p;
}

// What the X screen shows in a rectangle of screen coordinates.
Picture ScreenPixels(const QRect& r) {
    Picture p;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return p;
    XSync(d, False);
    XImage* image = XGetImage(d, DefaultRootWindow(d), r.x(), r.y(), unsigned(r.width()),
                              unsigned(r.height()), AllPlanes, ZPixmap);
    if (image) {
        p.width = r.width();
        p.height = r.height();
        p.bytes.resize(size_t(p.width) * p.height * 4);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const unsigned long v = XGetPixel(image, x, y);
                uint8_t* o = &p.bytes[(size_t(y) * p.width + x) * 4];
                o[0] = uint8_t(v & 0xFF);
                o[1] = uint8_t((v >> 8) & 0xFF);
                o[2] = uint8_t((v >> 16) & 0xFF);
                o[3] = 0xFF;
            }
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return p;
}

unsigned long ShownWindowStarting(const std::string& prefix) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    unsigned long found = 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) && name) {
                if (std::string(name).rfind(prefix, 0) == 0) found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

std::string XWindowsAt(const QPoint& at) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return "no X display";
    XSync(d, False);
    std::string path;
    const Window root = DefaultRootWindow(d);
    Window over = root;
    // Down the tree: each step names the child of the last window that holds
    // the point and is mapped (X's own answer, whatever Qt believes).
    for (int depth = 0; depth < 16; ++depth) {
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(d, root, over, at.x(), at.y(), &x, &y, &child) || !child) break;
        over = child;
        char* name = nullptr;
        XFetchName(d, over, &name);
        XWindowAttributes a{};
        XGetWindowAttributes(d, over, &a);
        char line[200];
        std::snprintf(line, sizeof line, "%s0x%lx \"%s\" %dx%d at %d,%d", path.empty() ? "" : " > ",
                      static_cast<unsigned long>(over), name ? name : "", a.width, a.height, a.x,
                      a.y);
        if (name) XFree(name);
        path += line;
    }
    XCloseDisplay(d);
    return path.empty() ? "the root window only" : path;
}

// Whether people asked for pictures (HALVEX_SHOT_DIR names their folder).
bool ScreenshotsWanted() {
    const char* folder = std::getenv("HALVEX_SHOT_DIR");
    return folder && *folder;
}

// Leaves a picture of the whole screen for people, as name.png in the folder
// HALVEX_SHOT_DIR names (nothing without it).
void LeaveScreenshot(const std::string& name) {
    if (!ScreenshotsWanted()) return;
    const char* folder = std::getenv("HALVEX_SHOT_DIR");
    int w = 0, h = 0;
    if (Display* d = XOpenDisplay(nullptr)) {
        w = DisplayWidth(d, DefaultScreen(d));
        h = DisplayHeight(d, DefaultScreen(d));
        XCloseDisplay(d);
    }
    const Picture p = ScreenPixels(QRect(0, 0, w, h));
    if (p.width <= 0) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    QImage(p.bytes.data(), p.width, p.height, p.width * 4, QImage::Format_RGB32)
        .save(QString::fromStdString((fs::path(folder) / (name + ".png")).string()));
}

// The mean difference per colour channel of two pictures of one size,
// leaving a margin of edge pixels out (scalers differ there); 255 when the
// sizes differ.
double MeanDifference(const Picture& a, const Picture& b, int margin) {
    if (a.width != b.width || a.height != b.height || a.width <= 2 * margin ||
        a.height <= 2 * margin)
        return 255;
    double sum = 0;
    int64_t n = 0;
    for (int y = margin; y < a.height - margin; ++y)
        for (int x = margin; x < a.width - margin; ++x)
            for (int c = 0; c < 3; ++c, ++n)
                sum += std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c]));
    return sum / double(n);
}

// The mean of a picture's colour channels (0 black, 255 white; 0 when
// empty).
double MeanLevel(const Picture& p) {
    if (p.width <= 0 || p.height <= 0) return 0;
    double sum = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) sum += p.At(x, y)[c];
    return sum / (3.0 * p.width * p.height);
}

// The part of a window of w x h where a picture of aspect ax:ay is shown
// letterboxed, in the window's coordinates.
QRect LetterboxIn(int w, int h, double ax, double ay) {
    if (double(w) * ay > double(h) * ax) {
        const int pw = int(h * ax / ay);
        return QRect((w - pw) / 2, 0, pw, h);
    }
    const int ph = int(w * ay / ax);
    return QRect(0, (h - ph) / 2, w, ph);
}

}  // namespace shelltest
