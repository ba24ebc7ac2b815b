/*
 * Turns a media file into a repository clip and splits clips at their marks. ImportMediaFile
 * settles which file is really played (the given one, a converted WAV or an AVI copy in the
 * project), probes it, chooses the clip kind and length, and only then creates the clip. A refusal
 * leaves the repository as it was and, except for null or empty arguments, puts the reason in the
 * result's message. The working path changes along the way, so checks made on one path are
 * repeated for the next.
 */
#include "app/media/MediaImport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/model/Project.h"
#include "app/media/CacheIndex.h"
#include "common/core/MemFileStream.h"
#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/media/MediaKind.h"
#include "common/media/MediaProbe.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Process.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void copyText(char* out, size_t size, const std::string& text) {
    // Longer text is cut to size - 1 bytes; size must be at least 1. strncpy writes no terminator
    // when it cuts, hence the next line.
    std::strncpy(out, text.c_str(), size - 1);
    out[size - 1] = '\0';
}

// Runs of doubled separators collapse into one.
std::string collapseSeparators(const std::string& path) {
    std::string out;
    for (char c : path) {
        // The first separator of a run is the one kept: "/media//a///b.wav" becomes
        // "/media/a/b.wav".
        if ((c == '/' || c == '\\') && !out.empty() && (out.back() == '/' || out.back() == '\\'))
            continue;
        out += c;
    }
    return out;
}

double defaultStillMs() {
    CTimecode one;
    one.SetFrame(1);
    CTimecode tc;
    const char* text = g_ConfigStore.mainConfig.sDefaultImageSize;
    double ms = 10000;
    // A missing or unparsable setting leaves 10000 ms. The result is whole milliseconds, but never
    // less than the time of one frame, so a still cannot get a zero length.
    if (text[0] && tc.ParseText(text) == 0) ms = std::floor(tc.GetMs());
    return std::max(ms, one.GetMs());
}

// A DMX, effect or firework document holds one stored clip.
void readDocumentClip(CComponent* clip, const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    CMemFileStream stream;
    if (stream.Load(path.c_str(), true) != 0) return;
    // Read into a local clip first: if the document cannot be opened or parsed, the caller's clip
    // keeps the values it was given.
    CComponent read;
    if (read.Read(&stream) != 0) return;
    // CopyFrom brings in the stored clip's header, so this clip's own id is put back afterwards.
    // The path is set again too, because the document may have been saved elsewhere and the file
    // just read is the one that counts.
    const ObjectId id = clip->header.id;
    clip->CopyFrom(read);
    clip->header.id = id;
    copyText(clip->header.mediaPath, sizeof clip->header.mediaPath, path);
    clip->header.mediaMissing = 0;
}

const char* say(const char* english, const char* italian) {
    // The language is looked up at each call, so a message follows a change of language. The
    // pointer returned is one of the two passed in, and nothing has to be freed.
    return hx::primaryLanguage(g_nUiLanguage.load()) == 16 ? italian : english;
}

// Why a name leads to no file this user may read (null when it does): said
// as such, not as a format the program does not know.
const char* unreachable(const std::string& path) {
    if (IsStreamUrl(path.c_str())) return nullptr;  // a network source, no file
    std::error_code ec;
    // The error code form returns false instead of throwing, so a path that cannot be examined,
    // for instance inside a closed folder, is reported as not found as well.
    if (!fs::exists(path, ec))
        return say("The file was not found.", "Il file non è stato trovato.");
    if (fs::is_directory(path, ec))
        return say("This is a folder, not a file.", "Questa è una cartella, non un file.");
    if (::access(path.c_str(), R_OK) != 0)
        return say("The file cannot be read (no permission to read it).",
                   "Il file non può essere letto (manca il permesso di lettura).");
    return nullptr;
}

// The refusal of a file: its name, why, and what the operator can do.
std::string refusal(const std::string& path, const char* why) {
    return path + "\n\n" + why + "\n" + InvalidFormatText();
}

}  // namespace

std::string InvalidFormatText() {
    return "Cannot be added to the current repository. Use HalvexRecode to Convert and import to "
           "repository!";
}

std::string WaveExtractToolPath(const std::string& given) {
    // A given path is used as it stands; the helper program's path is looked up only when it is
    // empty.
    if (!given.empty()) return given;
    return HelperProgramPath("Converter/WAVEXTR.BIN", "WaveExtract");
}

int RunWaveExtractTool(const std::string& tool, const char* destination, const char* source) {
    std::error_code ec;
    if (!source || !destination || !fs::exists(source, ec)) return -1;
    // Arguments go as a vector: names with spaces or quotes reach the tool whole.
    std::string output;
    // The tool takes the source first and the destination second, the reverse of this function's
    // own parameters. The call waits without limit until the tool ends; its output is collected
    // but not used.
    const int rc =
        hx::runProcess({WaveExtractToolPath(tool), source, destination}, hx::kInfinite, &output);
    return rc == 0 ? 0 : -1;
}

std::string ConversionTarget(const std::string& audioFolder, const std::string& source) {
    std::string folder = audioFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // For "/m/song.mp3" and the folder "/p/audio" this gives "/p/audio/song_", 16 hex digits and
    // ".wav". The digits come from the whole source path, so songs of one name from different
    // folders do not overwrite each other. An empty folder gives a relative name.
    return folder + CacheFileStem(source) + ".wav";
}

// The status becomes 0 only on the last step, after the clip is in the repository; each earlier
// return leaves it at its default.
ImportResult ImportMediaFile(CRepository* repository, const char* path, CProject* project,
                             const std::string& waveExtractTool, bool append) {
    ImportResult result;
    if (!repository || !path || !*path) return result;
    std::string work = collapseSeparators(path);
    const std::string ext = UpperExtension(work);

    // Compressed audio is played from a WAV copy in the project's audio folder.
    const bool convert = (ext == ".MP3" && g_ConfigStore.mainConfig.iUseMp3Conversion) ||
        ext == ".M4A" || ext == ".WMA";
    // Checked before converting, so that an unreadable source neither costs the existing WAV,
    // which is removed below, nor starts the tool.
    if (const char* why = convert ? unreachable(work) : nullptr) {
        result.finalPath = work;
        result.message = work + "\n\n" + why;
        return result;
    }
    if (convert) {
        char audio[260] = {};
        // Without a project the folder stays empty, no folder is created and the WAV goes to the
        // current directory.
        if (project) project->GetAudioFolder(audio);
        const std::string target = ConversionTarget(audio, work);
        std::error_code ec;
        if (audio[0]) fs::create_directories(audio, ec);
        // An older WAV of the same name must never stand in for a failed conversion.
        fs::remove(target, ec);
        // Exit code and file are both required: a tool that reports success without writing the
        // target still counts as a failure.
        if (RunWaveExtractTool(waveExtractTool, target.c_str(), work.c_str()) != 0 ||
            !fs::exists(target, ec)) {
            result.finalPath = work;
            result.message = work + "\n\n" + "The audio could not be converted to " + target;
            return result;
        }
        // From here on the WAV is the media file: it is what gets probed and what the clip's path
        // names.
        work = target;
    }
    // A converted clip is named after the original, "song.wav" for "song.mp3", so the hash in the
    // stored file's name does not show.
    const std::string clipName =
        convert ? fs::path(path).stem().string() + ".wav" : fs::path(work).filename().string();
    // Paths keep their case: on this system the case is part of the name.
    int kindOfPath = GetMediaKindFromPath(work.c_str());
    // A video the recode tool has already written as AVI into the project is
    // played from that copy.
    if (!append && project && kindOfPath == hx::media::kKindVideo &&
        UpperExtension(work) != ".AVI") {
        char av[260] = {};
        project->GetAvFolder(av);
        const std::string stem = fs::path(work).stem().string();
        // Both spellings are tried because file names are case-sensitive here; the first regular
        // file found wins.
        for (const char* ext : {".AVI", ".avi"}) {
            const fs::path copy = fs::path(av) / (stem + ext);
            std::error_code ec;
            // With an empty folder the copy's path would be relative and could match a stray file
            // in the current directory.
            if (av[0] && fs::is_regular_file(copy, ec)) {
                work = copy.string();
                kindOfPath = GetMediaKindFromPath(work.c_str());
                break;
            }
        }
    }
    result.finalPath = work;
    // Covers files that were not converted, and looks again at a path replaced by a WAV or AVI
    // copy.
    if (const char* why = unreachable(work)) {
        result.message = work + "\n\n" + why;
        return result;
    }
    MediaFileInfo info;
    int rc = ProbeMediaFile(work.c_str(), &info, 0, false);

    int kind = 0;
    double length = 0;
    // A picture's extension says what the file should hold, not what it
    // holds: it is a still only when the probe read a picture from it. A file
    // that is not one (empty, text, a sound) is refused, as it is under a
    // video or audio extension.
    const bool still = info.iIsStill > 0 || (!append && kindOfPath == hx::media::kKindStill);
    // With append set the extension has no say, and only the probe's own still flag can lead here.
    if (still && !(rc == 0 && info.iHasVideo > 0)) {
        result.message = refusal(work,
                                 say("The file holds no picture that can be read.",
                                     "Il file non contiene un'immagine leggibile."));
        return result;
    }
    if (rc == 0 && info.iIsTitlePage) {
        kind = kClipTitle;
        length = defaultStillMs();
    } else if (rc == 0 && info.iIsDmx) {
        kind = kClipDmx;
        // A provisional length, as for the other two document kinds below: readDocumentClip later
        // copies the stored clip over these values if the document can be read.
        length = 10000;
    } else if (rc == 0 && info.iIsFirework) {
        kind = kClipFirework;
        length = 10000;
    } else if (rc == 0 && info.iIsEffect) {
        kind = kClipGpuEffect;
        length = 10000;
    } else {
        const bool streams = info.iHasAudio > 0 || info.iHasVideo > 0;
        if (!(rc == 0 && streams)) {
            // The most specific reason comes first: a kind the program does not know, then a probe
            // that failed, then a file that was read but holds no streams.
            const char* why = kindOfPath == hx::media::kKindUnknown
                ? say("The program does not play files of this kind.",
                      "Il programma non riproduce file di questo tipo.")
                : rc != 0 ? say("The file could not be read as audio or video: it is damaged, "
                                "cut short or in a format the program does not read.",
                                "Il file non può essere letto come audio o video: è danneggiato, "
                                "incompleto o in un formato che il programma non legge.")
                          : say("The file holds no picture and no sound.",
                                "Il file non contiene né immagini né suono.");
            result.message = refusal(work, why);
            return result;
        }
        if (info.iHasVideo > 0) {
            // A picture stream without a duration is treated as a still even when the file's
            // extension suggests video.
            if (info.dDurationMs <= 0 || still) {
                kind = kClipImage;
                length = defaultStillMs();
                info.llFrameDuration = 0;
            } else {
                kind = kClipVideo;
                length = info.dDurationMs;
            }
        } else if (info.dDurationMs > 0) {
            kind = kClipAudio;
            length = info.dDurationMs;
        } else {
            result.message = refusal(
                work, say("The file's sound has no length.", "Il suono del file non ha durata."));
            return result;
        }
    }

    // Created only after the last refusal, so no early return has to free it; nothing between here
    // and the Add below leaves the function.
    auto* clip = new CComponent();
    CComponentData& h = clip->header;
    h.kind = kind;
    h.fieldOrder = info.iFieldOrder;
    h.aspectX = static_cast<uint8_t>(info.iAspectX);
    h.aspectY = static_cast<uint8_t>(info.iAspectY);
    clip->EnsureDefaultLevels();
    copyText(h.name, sizeof h.name, clipName);
    h.mediaIn = 0;
    h.mediaLength = length;
    h.timelineStart = 0;
    h.timelineEnd = length;
    h.sourceIn = 0;
    // A still's length is a setting and not a property of the file, so its file duration is a
    // fixed 40 and not the length used on the timeline.
    h.fileDuration = kind == kClipImage ? 40 : length;
    h.width = std::abs(info.iWidth);
    h.height = std::abs(info.iHeight);
    h.depth = info.iBitsPerPixel;
    h.audioBits = info.iBitsPerSample;
    h.bitrate = info.iBitRate;
    h.sampleRate = info.iSampleRate;
    h.frameDuration = info.llFrameDuration > 0 ? static_cast<double>(info.llFrameDuration) : 0;
    h.audioChannels = info.iChannels;
    h.videoStreams = info.iHasVideo;
    h.mediaTimecode = 0;
    copyText(h.mediaPath, sizeof h.mediaPath, work);
    // Has to follow the header assignments above, since the clip stored in the document replaces
    // them.
    if (kind == kClipDmx || kind == kClipGpuEffect || kind == kClipFirework)
        readDocumentClip(clip, work);
    repository->clips.Add(clip);
    result.status = 0;
    return result;
}

// Returns the number of clips that were split, not the number of parts. Clips outside the given
// ids or without marks stay untouched.
int SplitClipsAtMarks(CRepository* repository, const std::vector<ObjectId>& ids) {
    if (!repository || ids.empty()) return 0;
    int split = 0;
    CComponentList& list = repository->clips;
    for (int i = 0; i < list.GetSize();) {
        CComponent* clip = list.GetAt(i);
        if (!clip || std::find(ids.begin(), ids.end(), ObjectId{clip->header.id}) == ids.end() ||
            clip->marks.GetSize() == 0) {
            ++i;
            continue;
        }
        const fs::path name(clip->header.name);
        const std::string base = name.stem().string();
        const std::string ext = name.extension().string();
        // Marks at 2000 and 5000 in a file of 9000.7 ms give the cuts 0, 2000, 5000 and 9000, so
        // three parts of 2000, 3000 and 4000 ms. The marks are taken in list order and must be
        // ascending for the lengths to come out positive.
        std::vector<double> cuts = {0};
        for (int m = 0; m < clip->marks.GetSize(); ++m)
            cuts.push_back(static_cast<double>(clip->marks.GetAt(m)->time));
        cuts.push_back(std::floor(clip->header.fileDuration));
        for (size_t k = 1; k < cuts.size(); ++k) {
            auto* part = new CComponent();
            // The new part's own id is saved across CopyFrom, which would otherwise give each part
            // the id of the clip being split.
            const ObjectId id = part->header.id;
            part->CopyFrom(*clip);
            part->header.id = id;
            // Parts go to the end of the list, where this same loop reaches them; without marks
            // they are passed over and not split again.
            part->marks.RemoveAll();
            part->header.markCount = 0;
            part->header.used = 0;
            part->header.mediaIn = cuts[k - 1];
            part->header.mediaLength = cuts[k] - cuts[k - 1];
            part->header.timelineStart = 0;
            part->header.timelineEnd = part->header.mediaLength;
            char text[128];
            // Part 1 of "Concert.wav" becomes "Concert_S001.wav". Text beyond 127 bytes is cut
            // from the end, extension first.
            std::snprintf(text, sizeof text, "%s_S%03d%s", base.c_str(), static_cast<int>(k),
                          ext.c_str());
            copyText(part->header.name, sizeof part->header.name, text);
            list.Add(part);
        }
        // Removed only now because each part was copied from it. The index stays put, since the
        // next clip moves into this place.
        list.RemoveAt(i);
        ++split;
    }
    return split;
}
