// What a repository window and its browsers are handed by whoever makes
// them: the project they read and store their repositories in, the preview
// caches their cells draw from, the windows their clips open, the device
// manager whose live inputs its live clips describe, what runs their dialogs
// and the tools their media commands run, with the recode tool's link. Each may be left out: a browser
// without a project shows its own copy and stores nothing, one without a
// cache draws plain cells, one without the windows leaves those commands
// without effect, one without a manager makes live clips of the default
// format. All must outlive the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CProject;
class DeviceManager;
class ThumbnailServer;
class WaveFormServer;
namespace hx {
struct SpawnOptions;
}
namespace hx::app {
class ModalRunner;
}
namespace hx::tl {
class TrimWindowLink;
struct TimelineState;
}  // namespace hx::tl

namespace hx::repo {

class FixtureWindows;

// The programs outside this one the repository's commands run, as the
// program finds them in its folders (see ProgramMediaTools); one left empty
// is looked for there when it runs.
struct MediaToolPaths {
    std::string waveExtract;  // converts compressed audio to WAV on import
    std::string tone;  // writes a test tone
    std::string recode;  // the batch recode program
};

// What hands the recode tool its link to this program (its receiving socket
// and where to report, so it is this program's whatever else runs on the
// machine): it fills the start's options and answers the port the tool then
// listens on (0: nothing handed, the tool takes its fixed port).
using RecodeLinkHandOver = std::function<uint16_t(hx::SpawnOptions* options)>;

struct RepositoryParts {
    CProject* project = nullptr;
    ThumbnailServer* thumbnails = nullptr;
    WaveFormServer* waveforms = nullptr;
    // The fixture windows its DMX clips open.
    FixtureWindows* fixtures = nullptr;
    // The trim window its other clips open.
    hx::tl::TrimWindowLink* trim = nullptr;
    // The timeline windows' state, whose gesture the selection commands and
    // a drag dropped nowhere end.
    hx::tl::TimelineState* timelines = nullptr;
    // The live inputs as the device manager bound them.
    DeviceManager* devices = nullptr;
    // Brings the timeline window forward (the tool bar's T and F5 keys).
    std::function<void()> showTimelines;
    // What runs the dialogs its commands open (none: each runs its own modal
    // loop).
    hx::app::ModalRunner* modals = nullptr;
    MediaToolPaths tools;
    // The recode tool's link (none: the fixed ports).
    RecodeLinkHandOver recodeLink;
};

}  // namespace hx::repo
