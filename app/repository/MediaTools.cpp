/*
 * Launches the repository's helper programs and builds the names, paths and arguments they work
 * with. For a tone, the settings come from the settings store and RunToneTool blocks until the
 * program ends. For a title, TitleFilePaths names the two targets and CreateTitleFiles copies the
 * templates of the chosen kind onto them. For a recode, StartRecodeProgram checks the program
 * file, starts it, waits briefly and then sends a datagram to it over the loopback interface.
 */
#include "app/repository/MediaTools.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/media/MediaImport.h"
#include "common/core/BroadCast.h"
#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace hx::repo {

namespace {
constexpr const char* kToneKey = "DmxHalvex";
// The tone program's own key: the one place the peak is kept.
constexpr const char* kPeakKey = "Clipfold\\Tonesmith\\Configuration\\TonePeakValue";
constexpr const char* kPeakValue = "TonePeakValue";

// format must take six ints in the order year, month, day, hour, minute, second. tm counts years
// from 1900 and months from 0, so 124 and 0 print as 2024 and 01. Without a local time the date
// prints as zeros and each time field as -1, so the caller still gets a name.
std::string Stamp(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    char out[64] = {};
    if (localtime_r(&now, &t))
        std::snprintf(out, sizeof out, format, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                      t.tm_min, t.tm_sec);
    else
        std::snprintf(out, sizeof out, format, 0, 0, 0, -1, -1, -1);
    return out;
}

std::string FolderWithSeparator(const std::string& folder) {
    std::string f = MapDefaultLocation(folder);
    // An empty folder gets no separator, since a lone "/" would place the joined name at the root.
    if (!f.empty() && f.back() != '/') f += '/';
    return f;
}
}  // namespace

ToneSettings ReadToneSettings() {
    const CRegistryAccess reg = CRegistryAccess::Software();
    ToneSettings s;
    s.durationMs = reg.ReadDword(kToneKey, "ToneDuration", 10000);
    s.frequencyHz = reg.ReadDword(kToneKey, "ToneFrequence", 1000);
    s.peak = reg.ReadDword(kPeakKey, kPeakValue, ToneSettings::kPeak20Db);
    // Written back so that the key holds a value even when the read fell back on the default; the
    // tone program then finds the same level.
    reg.WriteDword(kPeakKey, kPeakValue, s.peak);
    return s;
}

void WriteToneSettings(const ToneSettings& s) {
    const CRegistryAccess reg = CRegistryAccess::Software();
    reg.WriteDword(kToneKey, "ToneDuration", s.durationMs);
    reg.WriteDword(kToneKey, "ToneFrequence", s.frequencyHz);
    reg.WriteDword(kPeakKey, kPeakValue, s.peak);
}

const char* TonePeakKey() {
    return kPeakKey;
}

std::string ToneSecondsText(uint32_t durationMs) {
    char out[32];
    // Two decimals keep steps of 10 ms: 1234 ms shows as "1.23" and reads back as 1230.
    std::snprintf(out, sizeof out, "%2.2f",
                  static_cast<double>(static_cast<float>(durationMs) / 1000.0f));
    return out;
}

int ToneDurationFromText(const std::string& secondsText) {
    char* end = nullptr;
    const double seconds = std::strtod(secondsText.c_str(), &end);
    // strtod leaves end at the start when it finds no number. The negated test also turns down
    // NaN, which a plain "< 0" would let through. The limit of one day keeps the result at
    // 86,400,000 or less, well inside an int. Text after the number is ignored, so "2.5 s" gives
    // 2500.
    if (end == secondsText.c_str() || !(seconds >= 0) || seconds > 86400.0) return -1;
    return static_cast<int>(std::trunc(static_cast<float>(seconds) * 1000.0f));
}

std::string DefaultToneFileName() {
    return Stamp("Tone_%04d%02d%02d_%02d%02d%02d");
}

std::string ToneToolPath(const std::string& given) {
    if (!given.empty()) return given;
    return HelperProgramPath("ToneMkr/TONEMKR.BIN", "Tonesmith");
}

std::vector<std::string> ToneToolArguments(const std::string& program,
                                           const std::string& outputPath, int durationMs,
                                           int frequencyHz) {
    return {ToneToolPath(program), std::to_string(durationMs) + ",",
            std::to_string(frequencyHz) + ",", outputPath};
}

int RunToneTool(const std::string& program, const std::string& outputPath, int durationMs,
                int frequencyHz) {
    hx::Process p;
    hx::SpawnOptions options;
    options.searchPath = false;
    if (!p.start(ToneToolArguments(program, outputPath, durationMs, frequencyHz), options))
        return -1;
    // Any end other than a normal exit gives -1 as well, so -1 covers more than a failed start.
    if (p.wait() != hx::WaitResult::Exited) return -1;
    return p.exitCode();
}

bool IsPlainFileName(const std::string& name, std::string* why) {
    auto fail = [why](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (name.empty()) return fail("the file name is empty");
    if (name.find_first_of("/\\") != std::string::npos)
        return fail("the file name may not name a folder");
    if (name == "." || name == "..") return fail("the file name is not a file name");
    // A std::string can hold a NUL in the middle, and C file calls would stop there and use a
    // shorter name than the one checked.
    if (name.find('\0') != std::string::npos) return fail("the file name is not a file name");
    return true;
}

std::string DefaultTitleFileName() {
    return Stamp("Title_%04d%02d%02d_%02d%02d%02d.PAG");
}

TitlePaths TitleFilePaths(const std::string& folder, const std::string& fileName) {
    TitlePaths p;
    const std::string base = FolderWithSeparator(folder);
    // The last dot decides: "My.Show.PAG" pairs with "My.Show.THM", while "Intro" becomes
    // "Intro.PAG" and "Intro.THM".
    const size_t dot = fileName.find_last_of('.');
    if (dot != std::string::npos) {
        p.pag = base + fileName;
        p.thm = base + fileName.substr(0, dot) + ".THM";
    } else {
        p.pag = base + fileName + ".PAG";
        p.thm = base + fileName + ".THM";
    }
    return p;
}

TitlePaths TitleTemplates(TitleKind kind) {
    static const char* const kNames[] = {"default_Still", "default_Roll", "default_Crawl"};
    // A kind outside the enum falls back to the still templates, which keeps the index inside
    // kNames.
    const int k = kind >= kTitleStill && kind <= kTitleCrawl ? kind : kTitleStill;
    const std::string data = FolderWithSeparator(GetProgramFolders().data);
    return {data + kNames[k] + ".PAG", data + kNames[k] + ".THM"};
}

int CreateTitleFiles(const TitlePaths& paths, TitleKind kind) {
    const TitlePaths t = TitleTemplates(kind);
    std::error_code ec;
    // Both templates are checked before either copy, so a missing one leaves both targets
    // untouched. If the second copy fails, the first target has already been written.
    if (!fs::is_regular_file(t.pag, ec) || !fs::is_regular_file(t.thm, ec)) return -1;
    if (CopyFileContents(paths.pag.c_str(), t.pag.c_str()) != 0) return -1;
    if (CopyFileContents(paths.thm.c_str(), t.thm.c_str()) != 0) return -1;
    return 0;
}

std::vector<uint8_t> RecodeShowDatagram() {
    std::vector<uint8_t> d(kRecodeDatagramSize, 0);
    // Both writers store the low byte first whatever the host's byte order: 296 (0x0128) becomes
    // 28 01, and 10351 (0x286F) becomes 6F 28 00 00. The fields fill the first 16 bytes and the
    // rest stays zero.
    auto put16 = [&d](size_t at, uint16_t v) {
        d[at] = static_cast<uint8_t>(v & 0xFF);
        d[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&d](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            d[at + i] = static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    };
    put16(0, 10);  // request
    put16(2, 296);  // payload length
    put32(4, 0);  // serial
    put32(8, 10000);  // command group
    put32(12, 10351);  // come to the front
    return d;
}

int SendRecodeShowRequest(int port) {
    CBroadCast sender(1, port, "127.0.0.1");
    sender.SetDatagramSize(kRecodeDatagramSize);
    // The datagram size is set before Start; if Start fails, nothing is sent.
    if (sender.Start() != 0) return -1;
    const std::vector<uint8_t> d = RecodeShowDatagram();
    return sender.SendTo(reinterpret_cast<const char*>(d.data()), kRecodeDatagramSize, "127.0.0.1",
                         port);
}

std::string RecodeProgramPath(const std::string& given) {
    if (!given.empty()) return given;
    return (fs::path(GetProgramFolders().program) / "HalvexRecode64").string();
}

std::string RecodeNotFoundText(const std::string& program) {
    return "File: " + program + " Not Found!";
}

int StartRecodeProgram(const std::string& given, const std::string& incomingFolder,
                       std::string* error, const RecodeLinkHandOver& handOver) {
    const std::string program = RecodeProgramPath(given);
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) {
        if (error) *error = RecodeNotFoundText(program);
        return -1;
    }
    // Final separators are cut, but a lone "/" stays, so the root folder does not turn into an
    // empty argument.
    std::string folder = MapDefaultLocation(incomingFolder);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    hx::Process p;
    hx::SpawnOptions options;
    options.searchPath = false;
    options.workingDir = GetProgramFolders().program;
    // handOver runs before the start because it may still change the options the program is
    // started with. Without one, or when it returns 0, the fixed port is used.
    uint16_t port = handOver ? handOver(&options) : 0;
    if (port == 0) port = kRecodePort;
    if (!p.start({program, folder}, options)) {
        if (error) *error = p.error();
        return -1;
    }
    // The program keeps running; a quick failure is reaped here.
    p.wait(2000);
    // Sent whatever the wait returned, and its result is dropped: the program has been started by
    // now, so a request that fails does not make the start fail.
    SendRecodeShowRequest(port);
    return 0;
}

MediaToolPaths ProgramMediaTools() {
    MediaToolPaths tools;
    tools.waveExtract = WaveExtractToolPath();
    tools.tone = ToneToolPath();
    tools.recode = RecodeProgramPath();
    return tools;
}

}  // namespace hx::repo
