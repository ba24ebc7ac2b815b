/*
 * Carries out the clip list, text and file work behind the browser's commands, with no widgets
 * involved. The list-editing functions reorder, rename or thin out the caller's clips in place
 * under the list's lock, while searching and gathering hand out copies. Others report where a
 * media file is used, narrow a clip's fixtures, derive a marker path and fit a clip to image
 * sequence settings. Nothing is kept between calls: a search reports through the
 * RepositorySearchState it is given.
 */
#include "app/repository/RepositoryCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <memory>

#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/model/Component.h"
#include "common/model/Timeline.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/core/Paths.h"

namespace fs = std::filesystem;

namespace hx::repo {

namespace {

bool SameIgnoringCase(const char* a, const char* b) {
    return hx::toUpperAscii(a) == hx::toUpperAscii(b);
}

// Keeps the clips with both streams whose kind is keptKind (marked unsynced).
void KeepAvPart(CComponentList* clips, int keptKind) {
    if (!clips) return;
    CLockGuard a(clips->m_LockA, 0);
    // The index moves on only past a kept clip, since RemoveAt brings the next one into slot i.
    for (int i = 0; i < clips->GetSize();) {
        CComponent* c = clips->GetAt(i);
        const bool av = c && c->header.videoStreams > 0 && c->header.audioChannels > 0;
        if (av) c->header.linked = 1;
        if (av && c->header.kind == keptKind)
            ++i;
        else
            clips->RemoveAt(i);
    }
}

std::string ClipName(const CComponent& c) {
    return std::string(c.header.name, strnlen(c.header.name, sizeof c.header.name));
}

// The name's first 127 characters, upper-cased.
std::string SearchKey(const CComponent& c) {
    return hx::toUpperAscii(ClipName(c).substr(0, kDescriptionChars));
}

std::string MsText(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    std::string out;
    tc.FormatNominal(&out);
    return out;
}

// Tells whether a key group's name suits a manual control command. The main channel is found
// anywhere in the name, so MAIN CHANNEL 2 matches; the other kinds need the exact name, case
// included.
bool ChannelMatches(int commandId, const char* name) {
    const std::string n(name, strnlen(name, 30));
    switch (commandId) {
    case 33767: return n.find("MAIN CHANNEL") != std::string::npos;
    case 33768: return n == "COLOR W";
    case 33769: return n == "AMBER";
    case 33792: return n == "UV";
    case 33770:
        return n == "COLOR R" || n == "COLOR G" || n == "COLOR B" || n == "COLOR C" ||
            n == "COLOR M" || n == "COLOR Y";
    case 33771: return n == "TILT" || n == "PAN";
    default: return false;
    }
}

}  // namespace

// Places the clips one after another from 0 in list order, whatever their earlier positions. With
// ends that already lie on frames, lengths of 1000 and 2000 ms give 0 to 1000 and 1000 to 3000.
void LayOutEndToEnd(CComponentList* clips) {
    if (!clips) return;
    CLockGuard a(clips->m_LockA, 0);
    double offset = 0;
    for (int i = 0; i < clips->GetSize(); ++i) {
        CComponent* c = clips->GetAt(i);
        if (!c) continue;
        // Each clip keeps its length on the timeline and starts where the
        // last one ended.
        const double length = c->header.timelineEnd - c->header.timelineStart;
        c->header.timelineStart = SnapToFrame(offset);
        c->header.timelineEnd = SnapToFrame(offset + length);
        offset = std::trunc(c->header.timelineEnd);
    }
}

void KeepPictureOfAvClips(CComponentList* clips) {
    KeepAvPart(clips, kClipVideo);
}

void KeepSoundOfAvClips(CComponentList* clips) {
    KeepAvPart(clips, kClipAudio);
}

// Moves the clips named in moved next to target, in the order of moved rather than their list
// order. For A B C D, moving A after C first leaves B C D, finds C at 1, inserts at 2 and gives B
// C A D. Returns 0, or -1 when nothing was moved.
int MoveClipsToDrop(CComponentList* clips, const std::vector<ObjectId>& moved, ObjectId target,
                    bool after) {
    if (!clips || moved.empty() || target <= 0) return -1;
    CLockGuard a(clips->m_LockA, 0);
    std::vector<CComponent*> taken;
    for (ObjectId id : moved) {
        for (int i = 0; i < clips->GetSize(); ++i) {
            CComponent* c = clips->GetAt(i);
            if (c && c->header.id == id) {
                CComponent* out = nullptr;
                clips->DetachAt(i, &out);
                taken.push_back(out);
                break;
            }
        }
    }
    if (taken.empty()) return -1;
    // Looked up after the detaching, because that shifts positions. A target that is absent, or
    // was itself moved, leaves p at the end.
    int p = clips->GetSize();
    for (int i = 0; i < clips->GetSize(); ++i)
        if (clips->GetAt(i) && clips->GetAt(i)->header.id == target) {
            p = i + (after ? 1 : 0);
            break;
        }
    for (CComponent* c : taken) clips->InsertAt(p++, c);
    return 0;
}

// Cuts UTF-8 text to at most n bytes, not characters. Cutting metà (5 bytes) to 4 lands on the
// second byte of à, steps back to 3 and gives met.
std::string CutToField(const std::string& text, size_t n) {
    if (text.size() <= n) return text;
    size_t cut = n;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

void SetClipDescription(CComponentList* clips, const std::string& text) {
    if (!clips) return;
    const std::string cut = CutToField(text, kDescriptionChars);
    CLockGuard a(clips->m_LockA, 0);
    for (int i = 0; i < clips->GetSize(); ++i)
        if (CComponent* c = clips->GetAt(i)) {
            std::memset(c->header.name, 0, sizeof c->header.name);
            std::memcpy(c->header.name, cut.data(), cut.size());
        }
}

void ApplyDmxChannelText(CComponentList* clips, const std::string& text) {
    if (!clips) return;
    const std::string cut = CutToField(text, kDmxTextChars);
    CLockGuard a(clips->m_LockA, 0);
    for (int i = 0; i < clips->GetSize(); ++i)
        if (CComponent* c = clips->GetAt(i)) {
            // A fresh buffer per clip, so nothing the parser does to it reaches the next clip.
            char work[kDmxTextChars + 1] = {};
            std::memcpy(work, cut.data(), cut.size());
            c->ParseDmxChannels(work);
        }
}

// Lets a file through only if it exists, is a regular file and has no execute bit for owner, group
// or others. The path is mapped as the callers map it before opening. On refusal why, when given,
// gets the reason.
bool IsDesktopSafeFile(const std::string& path, std::string* why) {
    auto fail = [why](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (path.empty()) return fail("the clip has no media file");
    struct stat st {};
    if (::stat(MapDefaultLocation(path).c_str(), &st) != 0) return fail("the file does not exist");
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return fail("the file is executable");
    return true;
}

// An effect layer is refused before anything is written to error, so false can come with no text.
// An empty open falls back to the desktop's own opener.
bool OpenClipWithDesktop(const CComponent& clip, std::string* error, const DesktopOpener& open) {
    if (clip.header.kind == kClipEffectLayer) return false;
    const std::string path = clip.header.mediaPath;
    if (!IsDesktopSafeFile(path, error)) return false;
    const std::string mapped = MapDefaultLocation(path);
    return open ? open(mapped, error) : hx::openWithDesktop(mapped, error);
}

bool ShowClipInFileManager(const CComponent& clip, std::string* error, const DesktopOpener& show) {
    if (clip.header.kind == kClipEffectLayer) return false;
    const std::string path = clip.header.mediaPath;
    if (!IsDesktopSafeFile(path, error)) return false;
    const std::string mapped = MapDefaultLocation(path);
    return show ? show(mapped, error) : hx::showFolderInFileManager(mapped, error);
}

// Finds the nearest match before or after current, without wrapping round, and counts the matches
// in the whole list. With matches at rows 2, 5 and 9 and current 5, forwards returns 9 with
// currentMatch 2, backwards returns 2 with currentMatch 0, and matchCount is 3 both times. The
// caller's text comes back upper-cased.
int FindMatch(CComponentList* clips, int current, std::string& text, bool backwards,
              CComponent* out, RepositorySearchState& status) {
    status.matchCount = 0;
    if (!clips || clips->GetSize() == 0) return -1;
    text = hx::toUpperAscii(text);
    int found = -1, foundPlace = -1, matches = 0;
    CLockGuard a(clips->m_LockA, 0);
    for (int i = 0; i < clips->GetSize(); ++i) {
        const CComponent* c = clips->GetAt(i);
        if (!c || SearchKey(*c).find(text) == std::string::npos) continue;
        if (backwards ? i < current : (i > current && found < 0)) {
            found = i;
            foundPlace = matches;
        }
        ++matches;
    }
    // Without a hit currentMatch and out stay as they were, though matchCount is still updated.
    if (found >= 0) {
        status.currentMatch = foundPlace;
        if (out) out->CopyFrom(*clips->GetAt(found));
    }
    status.matchCount = matches;
    return found;
}

// Appends copies of the matching clips to out, which is not emptied first. Returns -1 for a null
// or empty list, 0 for a null out.
int FindAllMatches(CComponentList* clips, std::string& text, CComponentList* out,
                   RepositorySearchState& status) {
    status.matchCount = 0;
    status.currentMatch = 0;
    if (!clips || clips->GetSize() == 0) return -1;
    if (!out) return 0;
    text = hx::toUpperAscii(text);
    int n = 0;
    CLockGuard a(clips->m_LockA, 0);
    for (int i = 0; i < clips->GetSize(); ++i) {
        const CComponent* c = clips->GetAt(i);
        if (!c || SearchKey(*c).find(text) == std::string::npos) continue;
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        out->Add(copy);
        ++n;
    }
    status.matchCount = n;
    return n;
}

int ClipsForRepository(CComponentList* timelineClips, CComponentList* out) {
    if (!timelineClips || !out) return 0;
    int added = 0;
    CLockGuard a(timelineClips->m_LockA, 0);
    for (int i = 0; i < timelineClips->GetSize(); ++i) {
        const CComponent* c = timelineClips->GetAt(i);
        if (!c || (c->header.linkId != 0 && c->header.linked == 0)) continue;
        auto* copy = new CComponent();
        // The copy keeps the id it was constructed with; otherwise it would share the timeline
        // clip's id.
        const ObjectId id = copy->header.id;
        copy->CopyFrom(*c);
        copy->header.id = id;
        // The place on the timeline is dropped: a clip at 5000 with a mediaLength of 3000 becomes
        // 0 to 3000.
        copy->header.timelineStart = 0;
        copy->header.timelineEnd = copy->header.mediaLength;
        out->Add(copy);
        ++added;
    }
    return added;
}

// Lists by timeline the clips that use mediaPath, ignoring case. Numbers restart with each
// timeline while the total runs on: two uses in one and one in another give 001, 002, 001 and a
// total of 003. Null timelines give the total line alone.
std::string ClipUseText(CTimelineList* timelines, const std::string& mediaPath) {
    std::string text;
    int total = 0;
    if (timelines) {
        for (int t = 0; t < timelines->GetSize(); ++t) {
            CTimeline* tl = timelines->GetAt(t);
            if (!tl) continue;
            // Both locks are held until this timeline's text is written, because used points at
            // the timeline's own clips.
            CLockGuard g1(tl->lock, 57);
            CLockGuard g2(tl->tracks.m_LockA, 58);
            // The timeline's own clips, gathered without copies and released
            // (not deleted) before the list goes.
            std::vector<const CComponent*> used;
            for (int k = 0; k < tl->tracks.GetSize(); ++k) {
                CTrack* track = tl->tracks.GetAt(k);
                if (!track) continue;
                for (int i = 0; i < track->clips.GetSize(); ++i) {
                    const CComponent* c = track->clips.GetAt(i);
                    if (c && SameIgnoringCase(c->header.mediaPath, mediaPath.c_str()))
                        used.push_back(c);
                }
            }
            std::stable_sort(used.begin(), used.end(),
                             [](const CComponent* a, const CComponent* b) {
                                 return a->header.timelineStart < b->header.timelineStart;
                             });
            int n = 0;
            for (const CComponent* c : used) {
                if (n == 0) {
                    const char* title = tl->header.title[0] ? tl->header.title : tl->header.name;
                    text += "--- TIMELINE:  ";
                    text += std::string(title,
                                        strnlen(title,
                                                tl->header.title[0] ? sizeof tl->header.title
                                                                    : sizeof tl->header.name));
                    text += "\r\n";
                }
                char line[96];
                std::snprintf(line, sizeof line, "%03d) In: %s    Out: %s\r\n", ++n,
                              MsText(c->header.timelineStart).c_str(),
                              MsText(c->header.timelineEnd).c_str());
                text += line;
                ++total;
            }
            if (n > 0) text += "\r\n";
        }
    }
    char end[32];
    std::snprintf(end, sizeof end, " TOT FOUND :%03d", total);
    return text + end;
}

// Removes the fixtures without a key group that suits the command and returns how many stay. No
// match returns 0 but leaves the clip's fixtures whole, so the caller has to check the result.
int FilterFixturesForCommand(CComponent* clip, int commandId) {
    if (!clip) return 0;
    if (commandId == 33766) return clip->fixtures.GetSize();
    // Positions noted before any removal. Going down through the list shifts only places already
    // visited: with five fixtures and 1 and 3 kept, 4, 2 and 0 go.
    std::vector<int> keep;
    {
        CLockGuard g(clip->fixtures.m_Lock, 0);
        for (int i = 0; i < static_cast<int>(clip->fixtures.RawArray().size()); ++i) {
            CFixture* f = clip->fixtures.RawArray()[static_cast<size_t>(i)];
            if (!f) continue;
            bool match = false;
            CLockGuard kg(f->keyGroups.m_LockA, 0);
            for (int k = 0; k < f->keyGroups.GetSize() && !match; ++k)
                if (const CKeyGroup* g2 = f->keyGroups.GetAt(k))
                    match = ChannelMatches(commandId, g2->name);
            if (match) keep.push_back(i);
        }
    }
    if (keep.empty()) return 0;
    // Drop the others from the back, so the kept ones keep their order.
    for (int i = clip->fixtures.GetSize() - 1; i >= 0; --i)
        if (std::find(keep.begin(), keep.end(), i) == keep.end()) clip->fixtures.RemoveAt(i);
    return static_cast<int>(keep.size());
}

// Swaps the extension for .Mrk: /a.b/clip.mov gives /a.b/clip.Mrk, and /a.b/clip gives the same.
// An empty path or one ending in a slash gives an empty result.
std::string SceneMarkerPath(const std::string& mediaPath) {
    if (mediaPath.empty()) return {};
    const size_t slash = mediaPath.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (nameStart >= mediaPath.size()) return {};
    const size_t dot = mediaPath.find_last_of('.');
    // Only a dot inside the file name (not its first character) starts an
    // extension; a dot in a folder name never does.
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::string path = (hasExtension ? mediaPath.substr(0, dot) : mediaPath) + ".Mrk";
    // The media may itself be an .mrk file; the empty result keeps its own path from being handed
    // out for markers.
    if (SameIgnoringCase(path.c_str(), mediaPath.c_str())) return {};
    return path;
}

namespace {
struct SequenceFormat {
    double rate;
    int fieldOrder;  // 0 progressive, 1 field 1 first, 2 field 2 first
};
// SequenceSettings::format is an index into this table, so the order matters: 25 frames a second
// stands at 0 with field 1 first and at 5 as progressive.
constexpr SequenceFormat kSequenceFormats[] = {{25.0, 1},
                                               {30000.0 / 1001.0, 2},
                                               {30.0, 2},
                                               {24000.0 / 1001.0, 0},
                                               {24.0, 0},
                                               {25.0, 0},
                                               {30000.0 / 1001.0, 0},
                                               {30.0, 0},
                                               {50.0, 0},
                                               {60000.0 / 1001.0, 0},
                                               {60.0, 0}};

// A whole number from the text, or -1 when it is not one.
long WholeNumber(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    while (end && *end == ' ') ++end;
    // Trailing spaces pass but other characters do not, so 12a gives -1. The upper limit also
    // catches strtol's overflow value.
    return end && *end == '\0' && v <= 1000000000L ? v : -1;
}
}  // namespace

double SequenceFormatRate(int format) {
    if (format < 0 || format >= static_cast<int>(std::size(kSequenceFormats))) return 0;
    return kSequenceFormats[format].rate;
}

// The rate comes first, because the length and the timecode are worked out from it. An unusable
// format, aspect or timecode leaves the clip's values alone; an unusable frame count means the
// whole sequence.
void ApplySequenceSettings(CComponent& clip, const SequenceSettings& settings,
                           long sequenceFrames) {
    CComponentData& h = clip.header;
    if (const double rate = SequenceFormatRate(settings.format); rate > 0) {
        h.frameDuration = 1e7 / rate;
        h.fieldOrder = kSequenceFormats[settings.format].fieldOrder;
    }
    long frames = WholeNumber(settings.frames);
    if (frames < 1 || frames > sequenceFrames) frames = sequenceFrames;
    if (frames > 0 && h.frameDuration > 0) {
        // A frame lasts 400000 units of 100 ns at 25 frames a second; dividing by 10000 gives
        // milliseconds, so 50 frames make 2000.
        h.mediaLength = std::round(static_cast<double>(frames) * h.frameDuration / 10000.0);
        h.fileDuration = h.mediaLength;
        h.mediaIn = 0;
        h.timelineStart = 0;
        h.timelineEnd = h.mediaLength;
    }
    const long x = WholeNumber(settings.aspectX), y = WholeNumber(settings.aspectY);
    // Both numbers must fit a byte and be at least 1; one bad value leaves the old pair in place.
    if (x >= 1 && x <= 255 && y >= 1 && y <= 255) {
        h.aspectX = static_cast<uint8_t>(x);
        h.aspectY = static_cast<uint8_t>(y);
    }
    if (h.frameDuration > 0) {
        CTimecode tc;
        tc.SetFps(1e7 / h.frameDuration);
        if (tc.Parse(settings.tapeTimecodeIn) == 0) h.mediaTimecode = tc.GetMs();
    }
    std::snprintf(h.reelName, sizeof h.reelName, "%s", settings.tape.c_str());
}

}  // namespace hx::repo
