// Start-up of the recode tool: its command line (output folder, then a list
// file, separated by a comma), its language (from the language file beside
// the program only) and its folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct RecodeCommandLine {
    std::string outputFolder;  // empty: the stored one
    std::string listFile;  // empty: none
    // Started with an output folder or a list file (by the main program):
    // converted files are reported to it.
    bool notify = false;
};

// Splits the text at commas; each field loses one trailing double quote,
// then one leading blank, then one leading double quote.
RecodeCommandLine ParseRecodeCommandLine(std::string_view text);
// The program's arguments joined by blanks.
std::string JoinArguments(int argc, char** argv);

// Reads "Language" of section "Localization" of "HalvexLanguage.ini" in
// folder (the user's, as the main program keeps it, when empty) and applies it; English unless
// the file names Italian. Returns the language id.
uint16_t SelectRecodeLanguage(const std::string& folder = {});

// The tool's log file, "HalvexRecode.Log" in the user's log folder (made
// when missing; the program folder is only read); empty when there is no
// such folder.
std::string RecodeLogFile();

// Name of the single-instance lock of a start with a command line.
inline constexpr const char* kRecodeInstanceName = "HalvexRecode";
// The lock of a start by a main program listening on mainPort: one tool
// per running main program (0: started by hand, the lock above).
std::string RecodeInstanceName(uint16_t mainPort);
