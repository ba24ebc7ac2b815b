#include "plugins/Device_AsioGlPreview/AudioPreviewDevice.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/core/Timecode.h"
#include "filters/PairMixFilters/PairMixFilters.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "plugins/Device_AsioGlPreview/AudioBoardsDialog.h"
#include "plugins/PreviewOutput/GraphSupport.h"
#include "plugins/framework/DeviceStrings.h"

namespace {

constexpr unsigned kCaptionId = 59000;

int ValidChannels(int channels) {
    return channels >= 1 && channels <= 16 ? channels : 2;
}

std::string PairName(const char* format, int pair) {
    char name[64];
    std::snprintf(name, sizeof name, format, 2 * pair + 1, 2 * pair + 2);
    return name;
}

}  // namespace

MixDeviceAudioPreview::MixDeviceAudioPreview()
    : m_handOver(m_events[0], m_events[1], m_events[2], true) {
    m_direction = kDeviceDirectionOutput;
    m_mediaKind = kDeviceMediaAudio;
    m_role = kDeviceRolePreview;
    SetName((std::string(kAsioGlPreviewName) + " (Audio)").c_str());
    ReadAudioPreviewSettings(&m_settings);
    ChooseAsioMode();
}

MixDeviceAudioPreview::~MixDeviceAudioPreview() {
    MixDeviceAudioPreview::ReleaseGraph();
    m_ring.reset();
}

void MixDeviceAudioPreview::ChooseAsioMode() {
    m_asioMode = 0;
    m_asioLabel[0] = 0;
    const int count = std::clamp(m_settings.boardCount, 0, kAudioBoards);
    for (int k = 0; k < count; ++k) {
        const AudioBoardEntry& b = m_settings.boards[k];
        if (b.isAsio && b.channelCount > 0 && b.asioLabel[0]) {
            const size_t n = strnlen(b.asioLabel, sizeof m_asioLabel - 1);
            std::memcpy(m_asioLabel, b.asioLabel, n);
            m_asioLabel[n] = 0;
            m_asioMode = 1;
            return;
        }
    }
}

int MixDeviceAudioPreview::ShowDeviceSettings(DeviceWindow parent) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    AudioBoardsDialog dialog(static_cast<QWidget*>(parent), &m_settings);
    dialog.Initialise();
    dialog.exec();
    return 0;
}

int MixDeviceAudioPreview::BuildGraph(void* hostValue, void* hostContext) {
    m_hostValue = hostValue;
    m_buildContext = hostContext;
    // The old graph and driver go first: the driver's thread reads the ring.
    ReleaseGraph();
    ReadAudioPreviewSettings(&m_settings);
    ChooseAsioMode();
    m_ring.reset();
    if (m_asioMode) m_ring = std::make_unique<AudioSampleRing>();
    return m_asioMode ? BuildAsioGraph() : BuildBoardGraph();
}

int MixDeviceAudioPreview::CreateGraph() {
    m_handOver.SetStop(0);
    const CDeviceModeData& mode = m_mode.data;
    if (mode.frameDurationB > 0.0) DefaultFrameRate = 10000000.0 / mode.frameDurationB;
    IUnknown* graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr) || !graph) {
        ShowErrorBox(nullptr, 59001, kCaptionId, "Failed to create the filter graph.", "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph));
    graph->Release();
    if (FAILED(hr) || !m_graph) {
        m_graph = nullptr;
        ShowErrorBox(nullptr, 59002, kCaptionId, "Cannot get IGraphBuilder from the filter graph.",
                     "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    return 0;
}

int MixDeviceAudioPreview::FinishGraph() {
    RemoveGraphClock(m_graph);
    HRESULT hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
    if (FAILED(hr) || !m_control) {
        m_control = nullptr;
        ShowErrorBox(nullptr, 59006, kCaptionId, "Cannot find IMediaControl interface.", "Error",
                     0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking));
    if (FAILED(hr) || !m_seeking) {
        m_seeking = nullptr;
        ShowErrorBox(nullptr, 59007, kCaptionId, "Cannot find IMediaSeeking interface.", "Error",
                     0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (m_ring) m_ring->Reset();
    m_graphBuilt = kGraphBuilt;
    return hr;
}

int MixDeviceAudioPreview::BuildBoardGraph() {
    UnloadAsioDriver();
    if (const int r = CreateGraph(); r != 0) return r;
    const int channels = ValidChannels(m_mode.data.audioChannels);
    int requested = channels;
    BuildAudioChain(this, channels, &requested, m_graph, &GrabberCallback, &m_audioSource,
                    &m_audioResampler, &m_audioGrabber, false, 0);
    // The samples carry the source build's channels, which may be more than the mode's.
    m_sampleChannels = requested;
    const int pairs = std::min(channels / 2, kAudioBoards);

    if (m_frameShiftDelay > 0) {
        CreateFilter(m_graph, CLSID_SampleFrameShift, "FrameShiftSample PostBuff",
                     &m_optionalFilter1);
        if (!m_optionalFilter1) return -4;
        IFrameShiftSample* shift = nullptr;
        if (SUCCEEDED(m_optionalFilter1->QueryInterface(IID_IFrameShiftSample,
                                                        reinterpret_cast<void**>(&shift))) &&
            shift) {
            shift->SetDelay(m_frameShiftDelay);
            shift->Release();
        }
    }

    for (int i = 0; i < pairs; ++i) {
        Pair& pair = m_pairs[i];
        if (pairs != 1) {
            CreateFilter(m_graph, CLSID_AudioMix22, PairName("Audio Mix CH%d%d", i).c_str(),
                         &pair.mixer);
            if (!pair.mixer) return -5;
            IAudioMixSampleSettings* mix = nullptr;
            if (SUCCEEDED(pair.mixer->QueryInterface(IID_IAudioMixSampleSettings,
                                                     reinterpret_cast<void**>(&mix))) &&
                mix) {
                mix->SetLeftChannel(2 * i);
                mix->SetRightChannel(2 * i + 1);
                mix->SetInputChannels(m_sampleChannels);
                mix->SetPairIndex(i);
                mix->Release();
            }
        }
        const AudioBoardEntry& board = m_settings.boards[i];
        const std::string boardName(board.displayName,
                                    strnlen(board.displayName, sizeof board.displayName));
        pair.renderer = FindAudioRenderer(boardName.c_str(), board.instance);
        if (pair.renderer) {
            m_graph->AddFilter(pair.renderer,
                               hx::toWide(PairName("Audio Renderer CH%d%d", i)).c_str());
        } else {
            CreateFilter(m_graph, CLSID_NullRenderer,
                         PairName("Null Audio Renderer CH%d%d", i).c_str(), &pair.renderer);
            if (!pair.renderer) return -5;
        }
    }

    IBaseFilter* from = m_audioGrabber;
    if (m_optionalFilter1) {
        ConnectFree(m_graph, m_audioGrabber, m_optionalFilter1);
        from = m_optionalFilter1;
    }
    if (pairs == 1) {
        ConnectFree(m_graph, from, m_pairs[0].renderer);
    } else {
        CreateFilter(m_graph, CLSID_InfTee, "Infinite Tee", &m_optionalFilter2);
        if (!m_optionalFilter2) return -5;
        ConnectFree(m_graph, from, m_optionalFilter2);
        for (int i = 0; i < pairs; ++i) {
            ConnectFree(m_graph, m_optionalFilter2, m_pairs[i].mixer);
            ConnectFree(m_graph, m_pairs[i].mixer, m_pairs[i].renderer);
        }
    }
    return FinishGraph();
}

int MixDeviceAudioPreview::BuildAsioGraph() {
    LoadAsioDriver(m_asioLabel);
    SetAsioConsumer(&AsioOutputCallback, this);
    if (const int r = CreateGraph(); r != 0) return r;
    const int channels = ValidChannels(m_mode.data.audioChannels);
    int requested = channels;
    BuildAudioChain(this, channels, &requested, m_graph, &GrabberCallback, &m_audioSource,
                    &m_audioResampler, &m_audioGrabber, false, 0);
    m_sampleChannels = requested;
    CreateFilter(m_graph, CLSID_NullRenderer, "Null Audio Renderer ", &m_nullAudioRenderer);
    if (!m_nullAudioRenderer) return -5;
    ConnectFree(m_graph, m_audioGrabber, m_nullAudioRenderer);
    return FinishGraph();
}

void MixDeviceAudioPreview::ReleasePairs() {
    for (Pair& pair : m_pairs) {
        RemoveFilter(m_graph, pair.mixer);
        RemoveFilter(m_graph, pair.renderer);
    }
}

int MixDeviceAudioPreview::ReleaseGraph() {
    m_graphBuilt = 0;
    // The driver stops before the graph, so its thread no longer reads the ring.
    if (m_asioMode) UnloadAsioDriver();
    if (!m_graph) {
        MixDeviceAudioVideoOut::ReleaseGraph();
        return 0;
    }
    m_handOver.WaitFillIdle(100);
    StopUntilStopped(m_control, 0);
    ReleasePairs();
    MixDeviceAudioVideoOut::ReleaseGraph();
    return 0;
}

HRESULT MixDeviceAudioPreview::Run() {
    m_handOver.SetStop(0);
    if (!m_control) return E_UNEXPECTED;
    const HRESULT hr = m_control->Run();
    if (m_asioMode) StartAsio();
    return hr;
}

HRESULT MixDeviceAudioPreview::Pause() {
    m_handOver.SetStop(0);
    if (!m_control) return E_UNEXPECTED;
    return m_control->Pause();
}

HRESULT MixDeviceAudioPreview::Stop() {
    if (!m_graph || !m_control) return E_UNEXPECTED;
    m_handOver.WaitFillIdle(200);
    HRESULT hr = m_control->Stop();
    for (int round = 0; round < 100; ++round) {
        OAFilterState state = State_Running;
        hr = m_control->GetState(100, &state);
        if (FAILED(hr) || state == State_Stopped) break;
        hx::sleepMs(50);
    }
    if (m_asioMode) StopAsio();
    return hr;
}

HRESULT MixDeviceAudioPreview::SetVolumeBalance(int, int) {
    return E_UNEXPECTED;
}

int MixDeviceAudioPreview::ProcessFrame(MixFrame* block, unsigned, int waitMs) {
    if (!block) return -1;
    if (m_graphBuilt != kGraphBuilt || m_handOver.Stopping()) return 0;
    return m_handOver.Deliver(block, waitMs);
}

HRESULT MixDeviceAudioPreview::GrabberCallback(IMediaSample* sample, int, void* device) {
    if (device) static_cast<MixDeviceAudioPreview*>(device)->FillAudioSample(sample);
    return S_OK;
}

int MixDeviceAudioPreview::FillAudioSample(IMediaSample* sample) {
    if (!sample) return E_INVALIDARG;
    if (m_asioMode) return AsioFill(sample);
    const int channels = m_sampleChannels;
    return m_handOver.Pull(sample, [channels](const MixFrame* block, IMediaSample* s) {
        CopyBlockFrames(block, s, channels);
    });
}

int MixDeviceAudioPreview::AsioFill(IMediaSample* sample) {
    AudioSampleRing* ring = m_ring.get();
    return m_handOver.Pull(sample, [ring](const MixFrame* block, IMediaSample* s) {
        CopyBlockFrames(nullptr, s, 1);  // the sample goes on silent
        if (!ring || !block || !block->data || block->audioBytes <= 0) return;
        int bytes = block->audioBytes;
        if (block->audioCapacity > 0) bytes = std::min(bytes, block->audioCapacity);
        ring->Append(block->data, bytes, block->audioFormat.channels,
                     static_cast<int>(block->audioFormat.samplesPerSec),
                     block->audioFormat.bitsPerSample);
    });
}

void AsioOutputCallback(AsioDriverEntry* entry, hx::asio::Time*, int half) {
    if (!entry) return;
    auto* device = static_cast<MixDeviceAudioPreview*>(entry->consumerDevice);
    const int n = entry->preferredSize;
    AudioSampleRing* ring = device ? device->Ring() : nullptr;
    bool ready = false;
    if (ring && n > 0) {
        for (int check = 0; check < 5 && !ready; ++check) {
            ready = ring->ReadyToPlay(n);
            if (!ready) hx::sleepMs(2);
        }
        if (!ready) ring->Starved();
    }
    const int buffers = std::min(entry->inputBuffers + entry->outputBuffers, kAsioRecords);
    for (int i = 0; i < buffers; ++i) {
        const hx::asio::BufferInfo& b = entry->buffers[i];
        const AsioChannelRecord& c = entry->channels[i];
        if (b.isInput || !c.isActive) continue;
        void* dst = b.buffers[half & 1];
        if (!dst) continue;
        const int a = b.channelNum;
        int source = -1;
        for (int k = 0; device && k < kAudioBoards; ++k) {
            const AudioBoardEntry& board = device->m_settings.boards[k];
            if (strncmp(board.asioLabel, entry->label, sizeof board.asioLabel) == 0 &&
                board.startChannel / 2 == a / 2)
                source = 2 * k + a % 2;
        }
        int width = 0;
        switch (c.type) {
        case hx::asio::kInt16LSB: width = 16; break;
        case hx::asio::kInt24LSB: width = 24; break;
        case hx::asio::kInt32LSB: width = 32; break;
        default: break;
        }
        if (ready && source >= 0 && width > 0 && ring->Read(dst, n, source, width) == 0) continue;
        const int bytes = hx::asio::SampleBytes(c.type);
        if (bytes > 0) std::memset(dst, 0, static_cast<size_t>(bytes) * n);
    }
    if (ready) ring->Played(n);
}
