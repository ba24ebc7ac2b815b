/*
 * Exports the audio of a timeline stretch to a WAV file through a DirectShow graph and offers the
 * settings dialog for it. BuildGraph turns the in and out times into a frame count, picks a
 * temporary and a final path, and connects a discarded video branch and an audio branch that ends
 * in the file writer. Run works out how many sample frames the stretch holds, and OnAudio counts
 * and cuts the blocks against that number on the streaming thread. After the stop FinishFile
 * compares the two numbers and either renames the temporary file or deletes it.
 */
#include "plugins/Export_PcmWave/PcmWaveExport.h"

#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "filters/PcmFeed/PcmFeed.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/dshow/FilterServer.h"
#include "platform/dshow/MediaTypes.h"
#include "platform/ui/Dialogs.h"
#include "plugins/ExportSettings/ExportSettingsDialog.h"
#include "plugins/Export_PcmWave/WavSettingsDialog.h"
#include "plugins/framework/DeviceStrings.h"
#include "plugins/framework/GraphPins.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kCaptionId = 59000;

struct PcmBuild {
    int channels;
    const CLSID* clsid;
    const IID* settings;
    const char* name;
};
// Kept in ascending order of channels, because BuildFor takes the first entry that is large
// enough.
constexpr PcmBuild kPcmBuilds[] = {
    {2, &CLSID_PcmFeed2CH, &IID_IPcmFeed2CHSettings, "Audio Source 2CH"},
    {4, &CLSID_PcmFeed4CH, &IID_IPcmFeed4CHSettings, "Audio Source 4CH"},
    {8, &CLSID_PcmFeed8CH, &IID_IPcmFeed8CHSettings, "Audio Source 8CH"},
    {16, &CLSID_PcmFeed16CH, &IID_IPcmFeed16CHSettings, "Audio Source 16CH"},
};

// The smallest source build that holds count channels.
const PcmBuild& BuildFor(int count) {
    // First fit wins: a count of 3 passes over the 2-channel entry and takes the 4-channel one.
    for (const PcmBuild& b : kPcmBuilds)
        if (count <= b.channels) return b;
    // Reached only for a count above 16, which BuildAudio rules out by capping its argument.
    return kPcmBuilds[0];
}

// Returns the interface with the reference that QueryInterface added, so the caller must release a
// non-null result. A null source and an unsupported interface both give null.
template <class T>
T* Query(IUnknown* from, REFIID iid) {
    T* out = nullptr;
    if (!from || FAILED(from->QueryInterface(iid, reinterpret_cast<void**>(&out)))) return nullptr;
    return out;
}

std::string NominalOfMs(int64_t ms) {
    CTimecode tc;
    tc.SetMs(static_cast<double>(ms));
    std::string text;
    tc.FormatNominal(&text);
    return text;
}

// Starts from a frame number, so a duration counted in frames is shown without a detour through
// milliseconds.
std::string NominalOfFrames(int64_t frames) {
    CTimecode tc;
    tc.SetFrame(static_cast<double>(frames));
    std::string text;
    tc.FormatNominal(&text);
    return text;
}

// A folder the export can create files in.
bool WritableFolder(const std::string& folder) {
    // The error_code overload turns a failed lookup into false instead of an exception. Creating a
    // file in a directory takes both write and search permission, hence the two access bits.
    std::error_code ec;
    return !folder.empty() && fs::is_directory(folder, ec) &&
        ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The length test comes first because the pointer to the last four characters would otherwise lie
// before the start of a short name.
bool EndsWithWav(const std::string& name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".WAV") == 0;
}

}  // namespace

// ---- device -----------------------------------------------------------------------

WavExportDevice::WavExportDevice() {
    SetName(kWavExportDeviceName);
    m_direction = kDeviceDirectionOutput;
    m_mediaKind = kDeviceMediaAudioVideo;
    m_role = kDeviceRoleMain;
    m_export = 1;
    StandardVideoModeTable(&m_videoModes, 128);
}

// Releases here, while this class's part still exists: the base destructor could no longer reach
// this override, and the temporary file would not be finished or removed.
WavExportDevice::~WavExportDevice() {
    WavExportDevice::ReleaseGraph();
}

void WavExportDevice::GetFileExtension(char* out) {
    if (out) std::strcpy(out, ".WAV");
}

// The duration is the difference of the two frame numbers, the same formula BuildGraph uses for
// the stretch, so the text agrees with what is exported. No size is passed in, so the caller's
// buffer must hold the whole line and its terminator.
int WavExportDevice::GetInfoText(char* out) {
    if (!out) return 0;
    const std::string line = "TcIn=" + NominalOfMs(m_exportIn) +
        " TcOut=" + NominalOfMs(m_exportOut) + " Duration=" +
        NominalOfFrames(CTimecode::FrameOfMs(m_exportOut) - CTimecode::FrameOfMs(m_exportIn)) +
        "\r\n";
    std::strcpy(out, line.c_str());
    return 0;
}

// Shows the message in the interface language and returns a code that is a failure in every case:
// hr itself when it is one, otherwise E_FAIL. Callers can therefore return the result directly.
int WavExportDevice::Fail(HRESULT hr, const char* english, const char* italian) {
    hx::messageBox(nullptr, DeviceUiItalian() ? italian : english,
                   DeviceUiItalian() ? "Errore" : "Error", hx::mb::OK | hx::mb::ICONERROR);
    return FAILED(hr) ? hr : E_FAIL;
}

// The grabber takes a plain function pointer, so the device travels as the context argument and
// the call is passed on to the member function.
HRESULT WavExportDevice::AudioCallback(IMediaSample* sample, int mediaTypeChanged, void* device) {
    if (!device) return S_OK;
    return static_cast<WavExportDevice*>(device)->OnAudio(sample, mediaTypeChanged);
}

// Runs for each audio block on the streaming thread. The host callback goes first, so the length
// read afterwards is the one it left in the sample.
HRESULT WavExportDevice::OnAudio(IMediaSample* sample, int mediaTypeChanged) {
    CallAudioCallback(sample, mediaTypeChanged);
    if (!sample) return S_OK;
    const int align = m_blockAlign.load();
    if (align <= 0) return S_OK;
    // Only the stretch reaches the file: the block that crosses its end is
    // cut there, later ones are not passed on.
    const int64_t left = m_stretch.load() - m_written.load();
    // Whole sample frames in the block. With 4 bytes per frame, 100 frames left and a block of
    // 480, the sample is cut to 400 bytes and 100 is added to the count; the next block finds
    // nothing left and gets S_FALSE.
    const int64_t frames = sample->GetActualDataLength() / align;
    if (left <= 0) return S_FALSE;
    if (frames > left) sample->SetActualDataLength(static_cast<LONG>(left * align));
    m_written.fetch_add(std::min(frames, left));
    return S_OK;
}

HRESULT WavExportDevice::BuildAudio(const CDeviceModeData& mode) {
    // The file carries exactly what the host fills: the source build's
    // channels (2 for no count, 16 above 16). A resampler in the chain would
    // hold back its last block at the stop and shorten the file.
    const int c = mode.audioChannels;
    // The count is brought into 1 to 16 before the lookup: 0 asks for 2 channels and 24 is capped
    // at 16.
    const PcmBuild& build = BuildFor(c < 1 ? 2 : std::min(c, 16));

    CreateAndAdd(m_graph, *build.clsid, build.name, &m_audioSource);
    if (!m_audioSource) {
        hx::messageBox(nullptr,
                       "MixDeviceAudioOut cannot create FrameSource filter: PolyreelFilters.dll is "
                       "not registered? ",
                       "Error", hx::mb::OK | hx::mb::ICONERROR);
        return E_FAIL;
    }
    // The settings interface is asked of the output pin, not of the filter, and the frame duration
    // is set before the pin is connected below. FirstPin's reference is released whether or not
    // the interface was found.
    if (IPin* out = FirstPin(m_audioSource, PINDIR_OUTPUT)) {
        if (auto* settings = Query<IToneSourceSettings>(out, *build.settings)) {
            settings->SetFrameDuration(mode.frameDurationC > 0 ? mode.frameDurationC
                                                               : mode.frameDurationB);
            settings->Release();
        }
        out->Release();
    }
    CreateAndAdd(m_graph, CLSID_SampleFrameGrabber, "Audio Sample Grabber", &m_audioGrabber);
    if (!m_audioGrabber) return E_FAIL;
    if (auto* grab = Query<IFrameGrabberSample>(m_audioGrabber, IID_IFrameGrabberSample)) {
        // The grabber keeps a bare pointer to this device, so the graph must be gone before the
        // device is; the destructor sees to that.
        grab->SetCallback(&AudioCallback, this);
        grab->Release();
    }
    // Joins only the source to the grabber. BuildGraph makes the link from the grabber to the
    // formatter, and only if this one succeeded.
    return ConnectFilters(m_graph, m_audioSource, m_audioGrabber);
}

// Builds everything afresh and returns 0 or a negative code. An early failure return leaves the
// filters made so far in place; the next ReleaseGraph, which is also the first step here, clears
// them.
int WavExportDevice::BuildGraph(void* hostValue, void* hostContext) {
    ReleaseGraph();
    m_hostValue = hostValue;
    m_buildContext = hostContext;
    LoadWaveSettings(&WavWorkingRecord());
    const CDeviceModeData& mode = m_mode.data;
    // Frame durations are in units of 100 ns, so 400000 gives 25 frames per second. A duration of
    // zero leaves the rate as it was instead of dividing by it.
    if (mode.frameDurationB > 0.0) DefaultFrameRate = 10000000.0 / mode.frameDurationB;

    // An empty or reversed stretch ends the build with 0 before any filter is created.
    m_stretchVideoFrames = CTimecode::FrameOfMs(m_exportOut) - CTimecode::FrameOfMs(m_exportIn);
    if (m_stretchVideoFrames <= 0) return 0;

    std::string folder = MapDefaultLocation(hx::GetText(m_folder));
    // An empty folder stays empty, so WritableFolder refuses it; with a slash added it would name
    // the root directory.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string name = hx::GetText(m_fileName);
    if (!EndsWithWav(name)) name += ".WAV";
    if (!WritableFolder(folder)) {
        const std::string en = "The export folder does not exist or cannot be written: " + folder;
        const std::string it =
            "La cartella di esportazione non esiste o non è scrivibile: " + folder;
        return Fail(E_ACCESSDENIED, en.c_str(), it.c_str());
    }
    m_outputPath = folder + name;
    // The temporary file sits in the target folder so that the final rename stays within one file
    // system. The process id keeps two running programs apart: "take1" in process 4711 gives
    // ".take1.WAV.4711.part".
    m_tempPath = folder + "." + name + "." + std::to_string(getpid()) + ".part";

    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph));
    if (FAILED(hr) || !m_graph) {
        m_graph = nullptr;
        ShowErrorBox(nullptr, 59001, kCaptionId,
                     "MixDeviceAudioVideoOut Failed to create the filter graph", "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }

    // The formatter and the writer (kept in the device's two further slots).
    IBaseFilter*& wavDest = m_optionalFilter1;
    IBaseFilter*& writer = m_optionalFilter2;
    if (FAILED(CreateAndAdd(m_graph, CLSID_WavDest, "Wave Dest", &wavDest)) || !wavDest) return -4;
    if (FAILED(CreateAndAdd(m_graph, CLSID_FileWriter, "FileWriter", &writer)) || !writer)
        return -4;
    auto* sink = Query<IFileSinkFilter>(writer, IID_IFileSinkFilter);
    if (!sink) return -4;
    // The writer is given the temporary path only; the final name is first used in FinishFile.
    hr = sink->SetFileName(hx::toWide(m_tempPath).c_str(), nullptr);
    sink->Release();
    if (FAILED(hr)) return -5;

    hr = CreateAndAdd(m_graph, CLSID_SampleFrameGrabber, "Video Frame Grabber", &m_videoGrabber);
    if (!m_videoGrabber) {
        ShowErrorBox(nullptr, 59004, kCaptionId,
                     "MixDeviceAudioVideoOut cannot create FrameGrabber filter: "
                     "PolyreelFilters.dll is not registered? ",
                     "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (auto* grab = Query<IFrameGrabberSample>(m_videoGrabber, IID_IFrameGrabberSample)) {
        grab->SetCallback(&VideoGrabberCallback, this);
        grab->Release();
    }
    if (FAILED(CreateAndAdd(m_graph, CLSID_NullRenderer, "Null Renderer", &m_nullVideoRenderer)) ||
        !m_nullVideoRenderer)
        return -5;
    hr = CreateAndAdd(m_graph, CLSID_FrameSource, "Video Frame Source", &m_frameSource);
    if (!m_frameSource) {
        ShowErrorBox(nullptr, 59003, kCaptionId,
                     "MixDeviceAudioVideoOut cannot create FrameSource filter: PolyreelFilters.dll "
                     "is not registered? ",
                     "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (IPin* out = FirstPin(m_frameSource, PINDIR_OUTPUT)) {
        VIDEOINFOHEADER2 v{};
        v.AvgTimePerFrame = static_cast<REFERENCE_TIME>(mode.frameDurationA);
        v.dwInterlaceFlags = mode.fieldOrder == 1 ? 0xA5 : mode.fieldOrder == 2 ? 0xA1 : 0;
        v.dwPictAspectRatioX = static_cast<DWORD>(mode.aspectX);
        v.dwPictAspectRatioY = static_cast<DWORD>(mode.aspectY);
        v.bmiHeader.biSize = 40;
        v.bmiHeader.biWidth = mode.width;
        v.bmiHeader.biHeight = mode.height;
        v.bmiHeader.biPlanes = 1;
        v.bmiHeader.biBitCount = 32;
        v.bmiHeader.biCompression = BI_RGB;
        // Needs the width, height and bit count set above, since the size is worked out from the
        // header; the sample size of the media type then uses it.
        v.bmiHeader.biSizeImage = GetBitmapSize(&v.bmiHeader);
        CMediaType mt;
        mt.SetType(&MEDIATYPE_Video);
        mt.SetSubtype(&MEDIASUBTYPE_RGB32);
        mt.SetFormatType(&FORMAT_VideoInfo2);
        mt.SetTemporalCompression(FALSE);
        mt.SetSampleSize(v.bmiHeader.biSizeImage);
        mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
        // The format goes to the pin before ConnectFilters runs, because the media type is settled
        // when two pins connect.
        if (auto* settings = Query<IFrameSourceSettings>(out, IID_IFrameSourceSettings)) {
            settings->SetMediaType(&mt);
            settings->SetFrameDuration(static_cast<LONGLONG>(mode.frameDurationA));
            settings->Release();
        }
        out->Release();
    }

    hr = BuildAudio(mode);
    // Every pin must connect: a graph that cannot carry the audio to the
    // file would report an export that wrote nothing.
    HRESULT links[] = {ConnectFilters(m_graph, m_frameSource, m_videoGrabber),
                       ConnectFilters(m_graph, m_videoGrabber, m_nullVideoRenderer),
                       SUCCEEDED(hr) ? ConnectFilters(m_graph, m_audioGrabber, wavDest) : hr,
                       ConnectFilters(m_graph, wavDest, writer)};
    // All the links are attempted before this check, and the first failure in list order is the
    // one reported. The audio entry carries BuildAudio's own code when that failed, so a missing
    // grabber is never connected.
    for (HRESULT link : links)
        if (FAILED(link))
            return Fail(link, "MixDeviceAudioVideoOut cannot connect the export graph",
                        "MixDeviceAudioVideoOut non riesce a collegare il grafo di esportazione");

    // A filter graph chooses a reference clock by itself unless it is told to use none, and would
    // then pace the export to real time.
    if (auto* filter = Query<IMediaFilter>(m_graph, IID_IMediaFilter)) {
        filter->SetSyncSource(nullptr);
        filter->Release();
    }
    if (const auto* settings = static_cast<const MainConfig*>(m_hostSettings);
        settings && settings->iEnableGraphSave)
        DumpGraph(this, m_graph, "WAV_Export", settings->sExternalDir);

    hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
    if (FAILED(hr) || !m_control) {
        m_control = nullptr;
        ShowErrorBox(nullptr, 59006, kCaptionId, "Cannot find IMediaControl interface", "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking));
    if (FAILED(hr) || !m_seeking) {
        m_seeking = nullptr;
        ShowErrorBox(nullptr, 59007, kCaptionId, "Cannot find IMediaSeeking interface", "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Set last, so the graph counts as built only once both the control and the seeking interface
    // are held.
    m_graphBuilt = kGraphBuilt;
    return 0;
}

// Safe to call twice for one export: after Stop has renamed or removed the file, the call from
// ReleaseGraph finds no temporary file and returns. A stretch of 0, as Run leaves it when the
// audio format could not be read, counts as incomplete.
void WavExportDevice::FinishFile() {
    if (m_tempPath.empty()) return;
    std::error_code ec;
    if (!fs::exists(m_tempPath, ec)) return;
    const bool complete = m_stretch.load() > 0 && m_written.load() >= m_stretch.load();
    if (complete) {
        // Replaces an existing file of that name in one step. If the rename fails, control falls
        // through and the temporary file is deleted.
        fs::rename(m_tempPath, m_outputPath, ec);
        if (!ec) return;
    }
    fs::remove(m_tempPath, ec);
}

int WavExportDevice::ReleaseGraph() {
    m_runState = 0;
    // Noted before the base class takes the graph down, as FinishFile must run after that, once
    // the writer has let go of the file.
    const bool hadGraph = m_graph != nullptr;
    if (m_control) StopInRounds();
    // The formatter finished its header at the stop; removing the writer
    // closes the file.
    MixDeviceAudioVideoOut::ReleaseGraph();
    if (hadGraph) FinishFile();
    m_tempPath.clear();
    return 0;
}

// Takes two calls to start: the first only arms the device (0 to 1), the second measures the
// stretch and runs the graph (1 to 2). Further calls while running return 0 and do not reset the
// count.
HRESULT WavExportDevice::Run() {
    if (!m_control) return E_UNEXPECTED;
    if (m_runState == 0) {
        m_runState = 1;
        return 0;
    }
    if (m_runState == 2) return 0;
    // What the stretch holds in sample frames of the connected type.
    AM_MEDIA_TYPE mt{};
    int align = 0;
    int64_t stretch = 0;
    if (SUCCEEDED(GetAudioMediaType(&mt))) {
        if (const WAVEFORMATEX* wf = GetWaveFormat(&mt); wf && wf->nBlockAlign > 0) {
            align = wf->nBlockAlign;
            // 50 video frames of 400000 units last 2 seconds, which is 96000 sample frames at
            // 48000 Hz. Rounding to the nearest matters when the product is not whole: one frame
            // of 333667 units gives 1601.6, taken as 1602.
            const double seconds =
                static_cast<double>(m_stretchVideoFrames) * m_mode.data.frameDurationB / 1e7;
            stretch = std::llround(seconds * wf->nSamplesPerSec);
        }
        FreeMediaType(mt);
    }
    // Stored before the graph starts, because OnAudio reads these values from the first block on.
    m_blockAlign = align;
    m_stretch = stretch;
    m_written = 0;
    m_runState = 2;
    return m_control->Run();
}

// Leaves the graph and the run state alone; the result only tells whether there is a graph to
// control.
HRESULT WavExportDevice::Pause() {
    return m_control ? 0 : E_UNEXPECTED;
}

// Clears the state first, so a second Stop returns 0 without touching the graph or the file.
// FinishFile has to follow StopInRounds, since blocks may still arrive and the header is still
// open until then.
HRESULT WavExportDevice::Stop() {
    if (m_runState == 0) return 0;
    m_runState = 0;
    if (!m_control) return E_UNEXPECTED;
    const HRESULT hr = StopInRounds();
    FinishFile();
    return hr;
}

// Runs the modal dialog on the shared working record. The in and out times and the folder reach
// the device only when the dialog was accepted with 1; edits of the working record itself are made
// in place.
int WavExportDevice::ShowExportSettings(DeviceWindow parent) {
    WavDeviceConfiguration& working = WavWorkingRecord();
    const std::string folder = hx::GetText(m_folder);
    const std::string name = hx::GetText(m_fileName) + ".WAV";
    CopyPathText(working.outputPath, sizeof working.outputPath, folder + name);
    int result = 0;
    {
        WavSettingsDialog dialog(static_cast<QWidget*>(parent), &working, true, name, folder,
                                 static_cast<int32_t>(m_exportIn),
                                 static_cast<int32_t>(m_exportOut));
        result = dialog.exec();
        if (result == 1) {
            m_exportIn = dialog.TcInMs();
            m_exportOut = dialog.TcOutMs();
            CopyPathText(m_folder, sizeof m_folder, dialog.SystemPath());
        }
    }
    return result;
}

// ---- plug-in ----------------------------------------------------------------------

Export_PcmWave::~Export_PcmWave() {
    // The dialog points into m_settings, so it goes before the members do. The QPointer is null if
    // a parent widget already deleted the dialog, and deleting null does nothing.
    delete m_dialog.data();
    ReleaseDevices();
}

// Drops earlier devices first, so calling it again does not add a second export device.
int Export_PcmWave::Init(unsigned) {
    ReleaseDevices();
    LoadWaveSettings(&m_settings);
    AddDevice(new WavExportDevice, kWavExportDeviceName, 0, 0);
    return 1;
}

int Export_PcmWave::OpenSettingsDialog(DeviceWindow parent, int x, int y) {
    // Widgets need a QApplication; with only a core application, or none, the stored settings are
    // loaded and no window is made.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        LoadWaveSettings(&m_settings);
        return 1;
    }
    if (!m_dialog)
        m_dialog = new WavSettingsDialog(static_cast<QWidget*>(parent), &m_settings, false);
    m_dialog->move(x, y);
    m_dialog->show();
    LoadWaveSettings(&m_settings);
    return 1;
}

// Only hides the window, so the next OpenSettingsDialog can show the same dialog again.
int Export_PcmWave::HideSettingsDialog() {
    if (m_dialog) m_dialog->hide();
    return 0;
}
