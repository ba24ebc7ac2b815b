// Turning media files into repository clips: conversion of compressed audio
// to WAV with the wave extraction tool, the probe, the clip kind and record,
// and the split of clips at their mark points. Works on a repository copy;
// the browser stores it to the project afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/model/Timeline.h"

class CProject;

struct ImportResult {
    int status = -1;  // 0 a clip was appended
    std::string finalPath;  // the path the clip refers to (or the refused one)
    std::string message;  // the text shown for a refused file
};

// Imports one file into repository (appends a clip). project gives the media
// folders (may be null). waveExtractTool: the conversion tool (empty: the
// program's own, see WaveExtractToolPath). append: the append-by-name route
// (the file itself, never the project's AVI copy of it).
ImportResult ImportMediaFile(CRepository* repository, const char* path, CProject* project,
                             const std::string& waveExtractTool, bool append = false);

// The WAV a compressed audio file is converted to: the project's audio folder,
// the source's name with its case kept, a tag unique to the source's full
// path, ".wav".
std::string ConversionTarget(const std::string& audioFolder, const std::string& source);

// Runs the wave extraction tool (argument vector: tool, source, destination).
// 0 when it ran and reported success, -1 otherwise.
int RunWaveExtractTool(const std::string& tool, const char* destination, const char* source);
// The tool: the one given, else "<ExtPlugBin>/Converter/WAVEXTR.BIN" when
// present, else the WaveExtract program beside this one.
std::string WaveExtractToolPath(const std::string& given = {});

// Splits the repository's clips whose ids are listed and that have mark
// points into sub-clips "<name>_S001<ext>"... appended at the end; the split
// clips are removed. Returns the number of clips split.
int SplitClipsAtMarks(CRepository* repository, const std::vector<ObjectId>& ids);

// Texts of the import messages in the current language.
std::string InvalidFormatText();
