/*
 * Simulates DeckLink boards described in a text file and writes what callers do with them to
 * record files. CurrentBoards rereads the file named by the environment and rebuilds the board
 * list when its text or path has changed. The iterator hands out boards, and querying a board
 * makes its output, keyer, attributes and configuration objects, which share one BoardState
 * through shared pointers. An output must have video enabled before it shows frames, and audio
 * enabled before it takes samples. Separate functions read the record files back and list the
 * boards that can capture.
 */
#include "platform/devices/decklink/DeckLinkBoards.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>

#include <unistd.h>

namespace hx::decklink {
namespace {

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    // Text of blanks alone gives an empty string, so the second search below always finds a
    // character.
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Cuts at each separator and trims the parts: "2, 8,16" gives "2", "8" and "16". Empty text gives
// no parts at all, and a separator at the very end adds no empty part.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(Trim(part));
    return parts;
}

// Reverses DeckLinkFourCC, highest byte first: 0x42475241 gives "BGRA".
std::string FourCCText(uint32_t v) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
}

// The frame rate is scale divided by duration, so 30000 and 1001 mean about 29.97 frames a second.
DisplayModeInfo Mode(const char* name, const char (&code)[5], int w, int h, BMDTimeScale scale,
                     BMDTimeValue duration, BMDFieldDominance dominance) {
    return DisplayModeInfo{name, DeckLinkFourCC(code), w, h, scale, duration, dominance};
}

// What one description line says about a board, plus its video owner. The described fields are set
// while parsing and not changed afterwards, so they are read without the lock.
struct BoardState {
    std::string name;
    std::vector<DisplayModeInfo> modes;
    bool keying = false;
    std::vector<int> audioChannels{2, 8, 16};
    std::string recordPath;
    std::string picturePath;  // where a shown picture is left when asked for
    bool capture = false;
    std::vector<CaptureFormat> caps;
    bool capsGiven = false;
    std::string pattern = "bars";

    // Guards videoOwner and the appends to the record. It is not recursive, so Record must be
    // called with it released.
    std::mutex m;
    const void* videoOwner = nullptr;  // the output that has video enabled

    // Opens and closes the file for each line, so a reader finds an entry as soon as the call
    // returns. If the file cannot be opened the line is dropped without an error.
    void Record(const std::string& line) {
        std::lock_guard<std::mutex> lock(m);
        if (FILE* f = std::fopen(recordPath.c_str(), "a")) {
            std::fputs((line + "\n").c_str(), f);
            std::fclose(f);
        }
    }
};

using BoardList = std::vector<std::shared_ptr<BoardState>>;

// The last parsed description and its boards, all guarded by m. Text and path are kept to tell
// whether a new read changed anything.
struct Installed {
    std::mutex m;
    std::string description;  // the file's text the boards were made from
    std::string path;
    BoardList boards;
};

Installed& TheInstalled() {
    static Installed* installed = new Installed;  // used until the process ends
    return *installed;
}

// Reads WIDTHxHEIGHT@SCALE/DURATION with an optional field order: "1024x768@60000/1001:psf" is a
// segmented mode of about 59.94 frames a second. Nothing is written to out unless all four numbers
// are present and positive.
bool ParseCustomMode(const std::string& text, DisplayModeInfo* out) {
    int w = 0, h = 0;
    long long scale = 0, duration = 0;
    char dom[8] = {};
    const int n = std::sscanf(text.c_str(), "%dx%d@%lld/%lld:%7s", &w, &h, &scale, &duration, dom);
    if (n < 4 || w <= 0 || h <= 0 || scale <= 0 || duration <= 0) return false;
    out->name = text;
    out->width = w;
    out->height = h;
    out->scale = scale;
    out->duration = duration;
    out->dominance = bmdProgressiveFrame;
    if (n == 5) {
        // An unknown order word counts as progressive, the same as leaving it out.
        const std::string d = dom;
        out->dominance = d == "lowr" ? bmdLowerFieldFirst
            : d == "uppr"            ? bmdUpperFieldFirst
            : d == "psf"             ? bmdProgressiveSegmentedFrame
                                     : bmdProgressiveFrame;
    }
    // The code comes from the text, so the same text gives the same code throughout a run. The top
    // bit is set because the listed modes have ASCII codes, whose first byte is below 0x80; a
    // custom code therefore cannot equal one of theirs.
    out->code = static_cast<BMDDisplayMode>(std::hash<std::string>{}(text) | 0x80000000u);
    return true;
}

// Makes one board from each line that is neither blank nor a comment, in file order. Fields are
// separated by bars, as in "name=Card | modes=PAL,1080p25 | audio=2,8". Unknown keys and fields
// without an equals sign are ignored.
BoardList ParseBoards(const std::string& text, const std::string& path) {
    BoardList boards;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        auto board = std::make_shared<BoardState>();
        for (const std::string& field : Split(line, '|')) {
            // The first equals sign splits the field, so a value may contain others.
            const size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = Trim(field.substr(0, eq));
            const std::string value = Trim(field.substr(eq + 1));
            if (key == "name") {
                board->name = value;
            } else if (key == "keying") {
                board->keying = value == "1";
            } else if (key == "capture") {
                board->capture = value == "1";
            } else if (key == "pattern") {
                board->pattern = value;
            } else if (key == "caps") {
                // Set even when no entry parses, so an empty caps field means no capture formats
                // and not the ones derived from the modes.
                board->capsGiven = true;
                for (const std::string& c : Split(value, ',')) {
                    CaptureFormat f;
                    long long avg = 0;
                    if (std::sscanf(c.c_str(), "%dx%d@%lld", &f.width, &f.height, &avg) == 3 &&
                        f.width > 0 && f.height > 0 && avg > 0) {
                        f.avgTimePerFrame = avg;
                        board->caps.push_back(f);
                    }
                }
            } else if (key == "record") {
                board->recordPath = value;
            } else if (key == "picture") {
                board->picturePath = value;
            } else if (key == "audio") {
                // The field replaces the default counts 2, 8 and 16. An empty value leaves no
                // count, and EnableAudioOutput then refuses every request.
                board->audioChannels.clear();
                for (const std::string& c : Split(value, ','))
                    if (!c.empty()) board->audioChannels.push_back(std::atoi(c.c_str()));
            } else if (key == "modes") {
                for (const std::string& m : Split(value, ',')) {
                    if (m == "all") {
                        // Replaces what was gathered so far, so "PAL,all" holds PAL once, while
                        // names after "all" are appended again.
                        board->modes = DeckLinkDisplayModes();
                        continue;
                    }
                    const auto& known = DeckLinkDisplayModes();
                    // A listed name wins; other text is tried as a custom mode and dropped if it
                    // does not parse.
                    auto it = std::find_if(known.begin(), known.end(),
                                           [&](const DisplayModeInfo& k) { return k.name == m; });
                    DisplayModeInfo custom;
                    if (it != known.end())
                        board->modes.push_back(*it);
                    else if (ParseCustomMode(m, &custom))
                        board->modes.push_back(custom);
                }
            }
        }
        // Numbered by the boards made so far, not by file lines: the first board of "boards.txt"
        // records to "boards.txt.0.rec".
        if (board->recordPath.empty())
            board->recordPath = path + "." + std::to_string(boards.size()) + ".rec";
        // Without a caps field the formats follow the board's modes, or the full mode list if it
        // has none. The frame time is in units of 100 ns: PAL gives 1000 * 10000000 / 25000 =
        // 400000, or 40 ms. The division drops the remainder, so 1080p29.97 gives 333666.
        if (board->capture && !board->capsGiven) {
            const auto& modes = board->modes.empty() ? DeckLinkDisplayModes() : board->modes;
            for (const DisplayModeInfo& m : modes)
                board->caps.push_back(
                    CaptureFormat{m.width, m.height, m.duration * 10000000 / m.scale});
        }
        boards.push_back(board);
    }
    return boards;
}

// Reads the description again; boards keep their state while it is unchanged.
bool CurrentBoards(BoardList* out) {
    const char* path = std::getenv(kBoardsVariable);
    // An unset or empty variable means no driver, as does a file that cannot be opened. That
    // differs from a readable file without boards, which succeeds with an empty list.
    if (!path || !*path) return false;
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    Installed& installed = TheInstalled();
    std::lock_guard<std::mutex> lock(installed.m);
    // An unchanged description must keep the same BoardState objects, or two outputs of one board
    // would no longer see each other's video ownership. After a change, COM objects already handed
    // out go on using their old state through their shared pointers.
    if (text.str() != installed.description || installed.path != path) {
        installed.description = text.str();
        installed.path = path;
        installed.boards = ParseBoards(installed.description, path);
    }
    *out = installed.boards;
    return true;
}

// ---- COM objects ----

template <class... Interfaces>
class Object : public Interfaces... {
public:
    ULONG AddRef() override { return ++m_ref; }
    ULONG Release() override {
        // The result of the atomic decrement is kept, because m_ref must not be read again once
        // another thread may have deleted the object.
        const ULONG r = --m_ref;
        if (r == 0) delete this;
        return r;
    }
    // Tries IUnknown, then each interface in the template list, then QueryOther. The pointer is
    // cleared first, so a failed query leaves null behind.
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Goes through the first interface because each one brings its own IUnknown base; this way
        // the IUnknown answer is the same on every query.
        if (iid == IID_IUnknown) *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        ((iid == hx::iid_of<Interfaces>() ? (*ppv = static_cast<Interfaces*>(this), 0) : 0), ...);
        // Returns before AddRef, since an object made by QueryOther already carries the caller's
        // reference.
        if (!*ppv) return QueryOther(iid, ppv);
        AddRef();
        return S_OK;
    }

protected:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    // Virtual, so that the delete in Release destroys the derived object.
    virtual ~Object() = default;
    virtual HRESULT QueryOther(REFIID, void**) { return E_NOINTERFACE; }
    // Starts at one: whoever creates the object owns that reference and hands it on or releases
    // it.
    std::atomic<ULONG> m_ref{1};
};

// Keeps its own copy of the mode, so it does not depend on the board or the iterator.
class DisplayMode final : public Object<IDeckLinkDisplayMode> {
public:
    explicit DisplayMode(const DisplayModeInfo& info) : m_info(info) {}
    long GetWidth() override { return m_info.width; }
    long GetHeight() override { return m_info.height; }
    HRESULT GetFrameRate(BMDTimeValue* duration, BMDTimeScale* scale) override {
        // Either pointer may be null if the caller wants just the other value.
        if (duration) *duration = m_info.duration;
        if (scale) *scale = m_info.scale;
        return S_OK;
    }
    BMDFieldDominance GetFieldDominance() override { return m_info.dominance; }
    BMDDisplayMode GetDisplayMode() override { return m_info.code; }
    HRESULT GetName(char* name, int size) override {
        // A size of zero or less is answered like a null buffer. snprintf below cuts a long name
        // and still terminates it.
        if (!name || size <= 0) return E_POINTER;
        std::snprintf(name, static_cast<size_t>(size), "%s", m_info.name.c_str());
        return S_OK;
    }

private:
    DisplayModeInfo m_info;
};

class DisplayModeIterator final : public Object<IDeckLinkDisplayModeIterator> {
public:
    explicit DisplayModeIterator(std::vector<DisplayModeInfo> modes) : m_modes(std::move(modes)) {}
    // Gives the caller a new object with its one reference. At the end it returns S_FALSE with a
    // null pointer, and goes on doing so.
    HRESULT Next(IDeckLinkDisplayMode** mode) override {
        if (!mode) return E_POINTER;
        *mode = nullptr;
        if (m_next >= m_modes.size()) return S_FALSE;
        *mode = new DisplayMode(m_modes[m_next++]);
        return S_OK;
    }

private:
    std::vector<DisplayModeInfo> m_modes;
    size_t m_next = 0;
};

// A picture buffer of rowBytes times height bytes, zeroed at creation; 720x576 with 2880 bytes a
// row takes 1658880.
class VideoFrame final : public Object<IDeckLinkMutableVideoFrame> {
public:
    VideoFrame(int w, int h, int rowBytes, BMDPixelFormat format, BMDFrameFlags flags,
               const void* owner)
        : m_width(w),
          m_height(h),
          m_rowBytes(rowBytes),
          m_format(format),
          m_flags(flags),
          m_owner(owner),
          m_bytes(static_cast<size_t>(rowBytes) * static_cast<size_t>(h)) {}
    long GetWidth() override { return m_width; }
    long GetHeight() override { return m_height; }
    long GetRowBytes() override { return m_rowBytes; }
    BMDPixelFormat GetPixelFormat() override { return m_format; }
    BMDFrameFlags GetFlags() override { return m_flags; }
    // The pointer belongs to the frame and stays good until the frame is destroyed, as the buffer
    // is not resized.
    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = m_bytes.data();
        return S_OK;
    }
    const void* Owner() const { return m_owner; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    int m_width, m_height, m_rowBytes;
    BMDPixelFormat m_format;
    BMDFrameFlags m_flags;
    // The output that made the frame, kept for comparison and never dereferenced. It holds no
    // reference.
    const void* m_owner;
    std::vector<uint8_t> m_bytes;
};

// Plays the part of one board's output. Several can exist for the same board, and videoOwner lets
// one of them at a time have video.
class Output final : public Object<IDeckLinkOutput> {
public:
    explicit Output(std::shared_ptr<BoardState> board) : m_board(std::move(board)) {}

    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
        if (!iterator) return E_POINTER;
        *iterator = new DisplayModeIterator(m_board->modes);
        return S_OK;
    }
    // Succeeds when the board has the mode and no other output owns the video. The owner itself
    // may call again to change mode.
    HRESULT EnableVideoOutput(BMDDisplayMode code, BMDVideoOutputFlags) override {
        const auto it = std::find_if(m_board->modes.begin(), m_board->modes.end(),
                                     [&](const DisplayModeInfo& m) { return m.code == code; });
        {
            std::lock_guard<std::mutex> lock(m_board->m);
            if (it != m_board->modes.end() &&
                (!m_board->videoOwner || m_board->videoOwner == this)) {
                m_board->videoOwner = this;
                // Points into the board's mode list, which stays put because it is not changed
                // after parsing and m_board keeps it alive.
                m_videoMode = &*it;
            } else {
                // A refusal also drops this output's earlier mode, so its frames are refused until
                // a later enable succeeds.
                m_videoMode = nullptr;
            }
        }
        // Recorded after the block above has released the lock, which Record takes itself.
        if (!m_videoMode) {
            m_board->Record("video-refused " + FourCCText(code));
            return E_ACCESSDENIED;
        }
        m_board->Record("video-enable " + it->name + " " + std::to_string(it->width) + "x" +
                        std::to_string(it->height));
        return S_OK;
    }
    HRESULT DisableVideoOutput() override {
        // Fails, and records nothing, when this output does not own the video.
        if (!ReleaseVideo()) return E_FAIL;
        m_board->Record("video-disable");
        return S_OK;
    }
    HRESULT CreateVideoFrame(int32_t w, int32_t h, int32_t rowBytes, BMDPixelFormat format,
                             BMDFrameFlags flags, IDeckLinkMutableVideoFrame** frame) override {
        if (!frame) return E_POINTER;
        *frame = nullptr;
        // BGRA takes four bytes a pixel, so a 720-pixel row needs at least 2880 bytes; longer,
        // padded rows are accepted.
        if (w <= 0 || h <= 0 || rowBytes < w * 4 || format != bmdFormat8BitBGRA)
            return E_INVALIDARG;
        *frame = new VideoFrame(w, h, rowBytes, format, flags, this);
        m_board->Record("frame-create " + std::to_string(w) + "x" + std::to_string(h) + " " +
                        std::to_string(rowBytes) + " " + FourCCText(format) + " " +
                        std::to_string(flags));
        return S_OK;
    }
    HRESULT DisplayVideoFrameSync(IDeckLinkMutableVideoFrame* frame) override {
        // The cast is unchecked, so the frame must be one made by CreateVideoFrame. The owner test
        // then rejects a frame that came from a different output.
        auto* f = static_cast<VideoFrame*>(frame);
        if (!f || f->Owner() != this || !m_videoMode) {
            m_board->Record("frame-refused");
            return E_ACCESSDENIED;
        }
        // The first four bytes, read as an integer in the machine's byte order, let a test tell
        // pictures apart. On a little-endian machine bytes 1, 0, 0, 0 in a 1658880-byte frame
        // record "frame 1658880 1".
        uint32_t first = 0;
        if (f->Bytes().size() >= 4) std::memcpy(&first, f->Bytes().data(), 4);
        m_board->Record("frame " + std::to_string(f->Bytes().size()) + " " + std::to_string(first));
        LeavePicture(*f);
        return S_OK;
    }
    HRESULT EnableAudioOutput(BMDAudioSampleRate rate, BMDAudioSampleType type, uint32_t channels,
                              BMDAudioOutputStreamType) override {
        const auto& ok = m_board->audioChannels;
        if (rate != bmdAudioSampleRate48kHz || type != bmdAudioSampleType16bitInteger ||
            std::find(ok.begin(), ok.end(), static_cast<int>(channels)) == ok.end()) {
            // A refused format turns audio off even if it was on before, so later writes are
            // refused too.
            m_audioChannels.store(0);
            m_board->Record("audio-refused " + std::to_string(channels));
            return E_INVALIDARG;
        }
        m_audioChannels.store(channels);
        m_board->Record("audio-enable " + std::to_string(rate) + " " + std::to_string(type) + " " +
                        std::to_string(channels));
        return S_OK;
    }
    HRESULT DisableAudioOutput() override {
        m_audioChannels.store(0);
        m_board->Record("audio-disable");
        return S_OK;
    }
    HRESULT WriteAudioSamplesSync(void* buffer, uint32_t sampleFrames, uint32_t* written) override {
        // Read once, so a disable on another thread cannot change the sample count during the
        // loop.
        const uint32_t channels = m_audioChannels.load();
        // Cleared before the checks, so a refused write reports no samples.
        if (written) *written = 0;
        if (!buffer || channels == 0) {
            m_board->Record("audio-refused-write");
            return E_ACCESSDENIED;
        }
        // The board reads every sample it is handed.
        const auto* samples = static_cast<const int16_t*>(buffer);
        int64_t sum = 0;
        int peak = 0;
        // The buffer must hold frames times channels samples: 1600 frames of 2 channels are 3200.
        // Widening before the multiplication keeps the product out of 32-bit arithmetic.
        for (size_t i = 0; i < static_cast<size_t>(sampleFrames) * channels; ++i) {
            sum += samples[i];
            // Widened to int because the size of -32768 is 32768, which 16 bits cannot hold.
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        }
        m_lastSum.store(sum);
        m_board->Record("audio " + std::to_string(sampleFrames) + " " + std::to_string(peak));
        if (written) *written = sampleFrames;
        return S_OK;
    }

private:
    // A board with a picture file leaves the picture it shows there whenever
    // the file is missing: the frame's pixels as the output shows them, top
    // row first, written whole under another name and then renamed.
    void LeavePicture(VideoFrame& f) {
        const std::string& path = m_board->picturePath;
        // An existing file is left alone; removing it asks for the next shown frame.
        if (path.empty() || ::access(path.c_str(), F_OK) == 0) return;
        const std::string part = path + ".part";
        FILE* out = std::fopen(part.c_str(), "wb");
        if (!out) return;
        const size_t row = static_cast<size_t>(f.GetRowBytes());
        const size_t rows = static_cast<size_t>(f.GetHeight());
        const bool flipped = (f.GetFlags() & bmdFrameFlagFlipVertical) != 0;
        bool ok = row * rows <= f.Bytes().size();
        for (size_t y = 0; ok && y < rows; ++y) {
            // A flipped frame is stored bottom row first, so with 576 rows output row 0 comes from
            // stored row 575.
            const uint8_t* line = f.Bytes().data() + row * (flipped ? rows - 1 - y : y);
            ok = std::fwrite(line, 1, row, out) == row;
        }
        // fclose stands first so that it runs even after a failed write, and its own failure
        // counts because buffered data may be written just then.
        ok = std::fclose(out) == 0 && ok;
        // The rename makes the picture appear complete under its final name. On failure the
        // partial file is removed.
        if (!ok || std::rename(part.c_str(), path.c_str()) != 0) std::remove(part.c_str());
    }
    ~Output() override {
        // Gives up the video so that another output can enable it. The record gets
        // "output-release" here, not "video-disable".
        ReleaseVideo();
        m_board->Record("output-release");
    }
    // Takes the board lock itself, so callers must not hold it. It returns false and changes
    // nothing when this output is not the owner.
    bool ReleaseVideo() {
        std::lock_guard<std::mutex> lock(m_board->m);
        if (m_board->videoOwner != this) return false;
        m_board->videoOwner = nullptr;
        m_videoMode = nullptr;
        return true;
    }

    std::shared_ptr<BoardState> m_board;
    // The enabled mode, or null while video is off, which makes DisplayVideoFrameSync refuse
    // frames.
    const DisplayModeInfo* m_videoMode = nullptr;
    // Channels of each sample frame; zero means audio is off. Atomic because audio may be switched
    // and written from different threads.
    std::atomic<uint32_t> m_audioChannels{0};
    std::atomic<int64_t> m_lastSum{0};
};

class Attributes final : public Object<IDeckLinkAttributes> {
public:
    explicit Attributes(std::shared_ptr<BoardState> board) : m_board(std::move(board)) {}
    HRESULT GetFlag(BMDAttributeID id, bool* value) override {
        if (!value) return E_POINTER;
        // The description has a single keying switch, so external and internal keying get the same
        // answer.
        if (id == BMDDeckLinkSupportsExternalKeying || id == BMDDeckLinkSupportsInternalKeying) {
            *value = m_board->keying;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT GetInt(BMDAttributeID id, int64_t* value) override {
        if (!value) return E_POINTER;
        if (id != BMDDeckLinkMaximumAudioChannels) return E_INVALIDARG;
        // The highest accepted count, 16 for the default list, or 0 when the list is empty.
        const auto& c = m_board->audioChannels;
        *value = c.empty() ? 0 : *std::max_element(c.begin(), c.end());
        return S_OK;
    }

private:
    std::shared_ptr<BoardState> m_board;
};

// Records keyer calls without touching the picture. Boards hand one out just when their
// description has keying on.
class Keyer final : public Object<IDeckLinkKeyer> {
public:
    explicit Keyer(std::shared_ptr<BoardState> board) : m_board(std::move(board)) {}
    HRESULT Enable(BOOL isExternal) override {
        m_board->Record(std::string("keyer-enable ") + (isExternal ? "external" : "internal"));
        return S_OK;
    }
    HRESULT SetLevel(uint8_t level) override {
        m_board->Record("keyer-level " + std::to_string(level));
        return S_OK;
    }
    HRESULT Disable() override {
        m_board->Record("keyer-disable");
        return S_OK;
    }

private:
    std::shared_ptr<BoardState> m_board;
};

// Records the settings and accepts every value; nothing here changes how the output behaves. The
// SDI code, for example, is written as "connector sdi " with its final blank.
class Configuration final : public Object<IDeckLinkConfiguration> {
public:
    explicit Configuration(std::shared_ptr<BoardState> board) : m_board(std::move(board)) {}
    HRESULT SetVideoOutputFormat(BMDVideoConnection connection) override {
        m_board->Record("connector " + FourCCText(connection));
        return S_OK;
    }
    HRESULT EnableFieldFlickerRemovalWhenPaused(BOOL enable) override {
        m_board->Record(std::string("flicker-removal ") + (enable ? "1" : "0"));
        return S_OK;
    }

private:
    std::shared_ptr<BoardState> m_board;
};

// Gives the board's name and is the way to its other interfaces, which are separate objects made
// on request.
class Board final : public Object<IDeckLink> {
public:
    explicit Board(std::shared_ptr<BoardState> board) : m_board(std::move(board)) {}
    HRESULT GetModelName(char* name, int size) override {
        if (!name || size <= 0) return E_POINTER;
        std::snprintf(name, static_cast<size_t>(size), "%s", m_board->name.c_str());
        return S_OK;
    }

protected:
    // Each query makes a new object, so asking twice for the output gives two that compete for the
    // board's video. They share the BoardState and may outlive this Board.
    HRESULT QueryOther(REFIID iid, void** ppv) override {
        IUnknown* made = nullptr;
        if (iid == IID_IDeckLinkOutput)
            made = static_cast<IDeckLinkOutput*>(new Output(m_board));
        else if (iid == IID_IDeckLinkAttributes)
            made = static_cast<IDeckLinkAttributes*>(new Attributes(m_board));
        else if (iid == IID_IDeckLinkConfiguration)
            made = static_cast<IDeckLinkConfiguration*>(new Configuration(m_board));
        else if (iid == IID_IDeckLinkKeyer && m_board->keying)
            made = static_cast<IDeckLinkKeyer*>(new Keyer(m_board));
        // Reached for unknown ids and for the keyer of a board without keying, so a caller can
        // detect keying by this query.
        if (!made) return E_NOINTERFACE;
        *ppv = made;  // created with its one reference
        return S_OK;
    }

private:
    std::shared_ptr<BoardState> m_board;
};

// Walks the list as it stood at creation; a later change to the description does not affect it.
class Iterator final : public Object<IDeckLinkIterator> {
public:
    explicit Iterator(BoardList boards) : m_boards(std::move(boards)) {}
    HRESULT Next(IDeckLink** board) override {
        if (!board) return E_POINTER;
        *board = nullptr;
        if (m_next >= m_boards.size()) return S_FALSE;
        *board = new Board(m_boards[m_next++]);
        return S_OK;
    }

private:
    BoardList m_boards;
    size_t m_next = 0;
};

}  // namespace

// Builds the table once and returns the same vector on each call. Descriptions pick modes by these
// names. Rates count whole frames, so 1080i50 has 25000 / 1000 = 25 frames, which is 50 fields a
// second.
const std::vector<DisplayModeInfo>& DeckLinkDisplayModes() {
    static const std::vector<DisplayModeInfo> modes = {
        Mode("NTSC", "ntsc", 720, 486, 30000, 1001, bmdLowerFieldFirst),
        Mode("PAL", "pal ", 720, 576, 25000, 1000, bmdUpperFieldFirst),
        Mode("720p50", "hp50", 1280, 720, 50000, 1000, bmdProgressiveFrame),
        Mode("720p59.94", "hp59", 1280, 720, 60000, 1001, bmdProgressiveFrame),
        Mode("720p60", "hp60", 1280, 720, 60000, 1000, bmdProgressiveFrame),
        Mode("1080p23.98", "23ps", 1920, 1080, 24000, 1001, bmdProgressiveFrame),
        Mode("1080p24", "24ps", 1920, 1080, 24000, 1000, bmdProgressiveFrame),
        Mode("1080p25", "Hp25", 1920, 1080, 25000, 1000, bmdProgressiveFrame),
        Mode("1080p29.97", "Hp29", 1920, 1080, 30000, 1001, bmdProgressiveFrame),
        Mode("1080p30", "Hp30", 1920, 1080, 30000, 1000, bmdProgressiveFrame),
        Mode("1080p50", "Hp50", 1920, 1080, 50000, 1000, bmdProgressiveFrame),
        Mode("1080p59.94", "Hp59", 1920, 1080, 60000, 1001, bmdProgressiveFrame),
        Mode("1080p60", "Hp60", 1920, 1080, 60000, 1000, bmdProgressiveFrame),
        Mode("1080i50", "Hi50", 1920, 1080, 25000, 1000, bmdUpperFieldFirst),
        Mode("1080i59.94", "Hi59", 1920, 1080, 30000, 1001, bmdUpperFieldFirst),
        Mode("1080i60", "Hi60", 1920, 1080, 30000, 1000, bmdUpperFieldFirst),
        Mode("1080PsF23.98", "23sf", 1920, 1080, 24000, 1001, bmdProgressiveSegmentedFrame),
        Mode("1080PsF24", "24sf", 1920, 1080, 24000, 1000, bmdProgressiveSegmentedFrame),
        Mode("1080PsF25", "Hs25", 1920, 1080, 25000, 1000, bmdProgressiveSegmentedFrame),
        Mode("1080PsF29.97", "Hs29", 1920, 1080, 30000, 1001, bmdProgressiveSegmentedFrame),
        Mode("1080PsF30", "Hs30", 1920, 1080, 30000, 1000, bmdProgressiveSegmentedFrame),
        Mode("2K23.98", "2k23", 2048, 1556, 24000, 1001, bmdProgressiveSegmentedFrame),
        Mode("2K24", "2k24", 2048, 1556, 24000, 1000, bmdProgressiveSegmentedFrame),
        Mode("2K25", "2k25", 2048, 1556, 25000, 1000, bmdProgressiveSegmentedFrame),
        Mode("2160p23.98", "4k23", 3840, 2160, 24000, 1001, bmdProgressiveFrame),
        Mode("2160p24", "4k24", 3840, 2160, 24000, 1000, bmdProgressiveFrame),
        Mode("2160p25", "4k25", 3840, 2160, 25000, 1000, bmdProgressiveFrame),
        Mode("2160p29.97", "4k29", 3840, 2160, 30000, 1001, bmdProgressiveFrame),
        Mode("2160p30", "4k30", 3840, 2160, 30000, 1000, bmdProgressiveFrame),
        Mode("2160p50", "4k50", 3840, 2160, 50000, 1000, bmdProgressiveFrame),
        Mode("2160p59.94", "4k59", 3840, 2160, 60000, 1001, bmdProgressiveFrame),
        Mode("2160p60", "4k60", 3840, 2160, 60000, 1000, bmdProgressiveFrame),
    };
    return modes;
}

std::string BoardRecordPath(int index) {
    BoardList boards;
    // A negative or too large index, or no readable description, gives an empty path.
    if (!CurrentBoards(&boards) || index < 0 || static_cast<size_t>(index) >= boards.size())
        return {};
    return boards[static_cast<size_t>(index)]->recordPath;
}

// A record that does not exist yet reads as no lines, the same as an empty one.
std::vector<std::string> ReadBoardRecord(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Keeps lines that start with the prefix. The from index counts all lines, not just matching ones,
// so a caller can note the record's length before an action and pass it here to see what came
// after.
std::vector<std::string> ReadBoardRecord(const std::string& path, const std::string& prefix,
                                         size_t from) {
    const std::vector<std::string> all = ReadBoardRecord(path);
    std::vector<std::string> out;
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].rfind(prefix, 0) == 0) out.push_back(all[i]);
    return out;
}

}  // namespace hx::decklink

namespace hx::decklink {

// Lists the capture boards with two numberings: boardIndex counts all boards, captureIndex just
// those listed. If board 0 cannot capture and board 1 can, board 1 gets captureIndex 0.
std::vector<CaptureBoardInfo> CaptureBoards() {
    std::vector<CaptureBoardInfo> out;
    BoardList boards;
    if (!CurrentBoards(&boards)) return out;
    for (size_t i = 0; i < boards.size(); ++i) {
        const BoardState& b = *boards[i];
        if (!b.capture) continue;
        CaptureBoardInfo info;
        info.boardIndex = static_cast<int>(i);
        // Taken before the push below, so it equals the entry's position in the result.
        info.captureIndex = static_cast<int>(out.size());
        info.name = b.name;
        info.formats = b.caps;
        info.pattern = b.pattern;
        info.recordPath = b.recordPath;
        out.push_back(std::move(info));
    }
    return out;
}

// Appends one line to any record path. A single mutex for all paths keeps lines from concurrent
// callers whole, and a file that cannot be opened is skipped silently.
void RecordBoardLine(const std::string& path, const std::string& line) {
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

}  // namespace hx::decklink

IDeckLinkIterator* CreateDeckLinkIteratorInstance() {
    hx::decklink::BoardList boards;
    // Null means no driver. A readable description without boards still gives an iterator, whose
    // first Next returns S_FALSE. The caller owns the one reference.
    if (!hx::decklink::CurrentBoards(&boards)) return nullptr;
    return new hx::decklink::Iterator(std::move(boards));
}
