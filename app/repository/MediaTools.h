// The media the repository makes with tools outside the browser: a test tone
// (the tone program writes a WAV file that is then imported), a new title's
// two files copied from the Data folder's templates, and the batch recode
// program started on the project's incoming-media folder and asked by a
// local datagram to come to the front.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/repository/RepositoryParts.h"

namespace hx::repo {

// ---------------------------------------------------------------- tone

// The stored tone settings: "ToneDuration" (ms) and "ToneFrequence" (Hz)
// under "DmxHalvex", and the peak under the tone program's own key, so the
// level chosen here is the level the tone program plays.
struct ToneSettings {
    static constexpr uint32_t kPeak20Db = 3280;
    static constexpr uint32_t kPeak18Db = 4130;
    uint32_t durationMs = 10000;
    uint32_t frequencyHz = 1000;
    uint32_t peak = kPeak20Db;
    int LevelIndex() const { return peak == kPeak20Db ? 1 : 0; }  // 0 "-18DB", 1 "-20DB"
};
ToneSettings ReadToneSettings();  // writes the peak straight back
void WriteToneSettings(const ToneSettings& settings);
// The store key the peak lives under (the tone program reads it there).
const char* TonePeakKey();
// "%2.2f" of the duration in seconds; and back: seconds * 1000 in single
// precision, cut toward zero (-1 for a text that is not a number >= 0).
std::string ToneSecondsText(uint32_t durationMs);
int ToneDurationFromText(const std::string& secondsText);
// "Tone_YYYYMMDD_hhmmss" of the local time now.
std::string DefaultToneFileName();

// The tone program: the one given, else "<ExtPlugBin>/ToneMkr/TONEMKR.BIN"
// when present, else the Tonesmith program beside this one.
std::string ToneToolPath(const std::string& given = {});
// The argument vector: program (as ToneToolPath picks it), "<ms>,", "<Hz>,",
// output path.
std::vector<std::string> ToneToolArguments(const std::string& program,
                                           const std::string& outputPath, int durationMs,
                                           int frequencyHz);
// Runs the tone program and waits for it (the tone is short); its exit code,
// or -1 when it could not be started.
int RunToneTool(const std::string& program, const std::string& outputPath, int durationMs,
                int frequencyHz);

// ---------------------------------------------------------------- names

// A name the operator typed, used as a file name in a chosen folder: false
// (with *why) when it is empty, holds a separator or is "." or "..", so it
// can never leave the folder.
bool IsPlainFileName(const std::string& name, std::string* why);

// ---------------------------------------------------------------- title

enum TitleKind { kTitleStill = 0, kTitleRoll = 1, kTitleCrawl = 2 };
// "Title_YYYYMMDD_hhmmss.PAG" of the local time now.
std::string DefaultTitleFileName();
// The title file and its companion: folder + name (".PAG" appended when the
// name has no dot), and the same with the name's extension replaced by ".THM".
struct TitlePaths {
    std::string pag, thm;
};
TitlePaths TitleFilePaths(const std::string& folder, const std::string& fileName);
// The Data-folder templates of a kind.
TitlePaths TitleTemplates(TitleKind kind);
// Copies the templates of kind to paths. 0; -1 when a template is missing or
// a copy fails (a missing template leaves its target alone).
int CreateTitleFiles(const TitlePaths& paths, TitleKind kind);

// ---------------------------------------------------------------- recode

inline constexpr int kRecodeDatagramSize = 2052;
inline constexpr int kRecodePort = 12244;
// The "come to the front" request: type 10, payload 296, group 10000, code 10351.
std::vector<uint8_t> RecodeShowDatagram();
// Sends it once to 127.0.0.1:port; 0 when sent.
int SendRecodeShowRequest(int port = kRecodePort);
// The recode program: the one given, else the one beside this one
// ("HalvexRecode64").
std::string RecodeProgramPath(const std::string& given = {});
// "File: %s Not Found!" of the program path.
std::string RecodeNotFoundText(const std::string& program);
// Starts the recode program (as RecodeProgramPath picks it) with one
// argument, the incoming-media folder without a final separator, with what
// handOver gives it, waits up to 2 s for it, then asks it to come to the
// front on the port it listens on. 0 when started; -1 with *error when the
// program is missing (no datagram is sent then) or could not be started.
int StartRecodeProgram(const std::string& program, const std::string& incomingFolder,
                       std::string* error, const RecodeLinkHandOver& handOver = {});

// ---------------------------------------------------------------- tools

// Every tool as the program finds it in its folders now.
MediaToolPaths ProgramMediaTools();

}  // namespace hx::repo
