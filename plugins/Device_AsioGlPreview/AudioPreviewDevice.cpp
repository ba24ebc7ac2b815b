/*
 * Carries the mixed preview audio to its outputs in one of two modes, chosen from the settings at
 * each BuildGraph. In board mode FillAudioSample copies blocks into the graph's samples, and a tee
 * and mixers split them into stereo pairs for the renderers. In driver mode the graph only sets
 * the pace: its samples go on silent to a null renderer, while AsioFill appends the audio to
 * m_ring and AsioOutputCallback reads it on the driver's thread. The driver must therefore be
 * unloaded before the ring is replaced or destroyed.
 */
#include "plugins/Device_AsioGlPreview/AudioPreviewDevice.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filters/PairMixFilters/PairMixFilters.h"
#include "plugins/Device_AsioGlPreview/AudioBoards.h"
#include "plugins/Device_AsioGlPreview/AudioBoardsDialog.h"
#include "plugins/PreviewOutput/GraphSupport.h"

namespace {

// 6 stays 6, while 0 and 17 both become 2.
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
    : PreviewAudioDevice((std::string(kAsioGlPreviewName) + " (Audio)").c_str(), kDeviceRolePreview,
                         true, 50) {
    ReadAudioPreviewSettings(&m_settings);
    ChooseAsioMode();
}

MixDeviceAudioPreview::~MixDeviceAudioPreview() {
    // Unloads the driver in driver mode, so it has to come before the ring goes: the callback
    // reaches the ring through this object.
    MixDeviceAudioPreview::ReleaseGraph();
    m_ring.reset();
}

// The first board with a driver label and a positive channel count decides the mode and the
// driver; later boards are not looked at. Edits made in the settings dialog do not change the mode
// until the next BuildGraph.
void MixDeviceAudioPreview::ChooseAsioMode() {
    m_asioMode = 0;
    m_asioLabel[0] = 0;
    const int count = std::clamp(m_settings.boardCount, 0, kAudioBoards);
    for (int k = 0; k < count; ++k) {
        const AudioBoardEntry& b = m_settings.boards[k];
        if (b.isAsio && b.channelCount > 0 && b.asioLabel[0]) {
            // At most 254 characters are taken, leaving room for the terminator in the 255-byte
            // field.
            const size_t n = strnlen(b.asioLabel, sizeof m_asioLabel - 1);
            std::memcpy(m_asioLabel, b.asioLabel, n);
            m_asioLabel[n] = 0;
            m_asioMode = 1;
            return;
        }
    }
}

int MixDeviceAudioPreview::ShowDeviceSettings(DeviceWindow parent) {
    // The dialog needs widgets, so without a QApplication nothing is shown and the result is still
    // 0.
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
    // Read only after ReleaseGraph, which looks at m_asioMode to decide whether to unload the
    // driver and so needs the mode of the old graph.
    ReadAudioPreviewSettings(&m_settings);
    ChooseAsioMode();
    m_ring.reset();
    if (m_asioMode) m_ring = std::make_unique<AudioSampleRing>();
    return m_asioMode ? BuildAsioGraph() : BuildBoardGraph();
}

// Returns the mode's channel count, from which the board graph derives its pairs; the width of a
// sample frame is kept apart in m_sampleChannels.
int MixDeviceAudioPreview::BuildSourceChain() {
    const int channels = ValidChannels(m_mode.data.audioChannels);
    int requested = channels;
    BuildAudioChain(this, channels, &requested, m_graph, &GrabberCallback, &m_audioSource,
                    &m_audioResampler, &m_audioGrabber, false, 0);
    // The samples carry the source build's channels, which may be more than the mode's.
    m_sampleChannels = requested;
    return channels;
}

// A failure returns at once; mixers and renderers made so far stay in m_pairs, where ReleasePairs
// finds them.
int MixDeviceAudioPreview::BuildBoardGraph() {
    UnloadAsioDriver();
    if (const int r = CreateGraph(); r != 0) return r;
    const int channels = BuildSourceChain();
    // 6 channels give 3 pairs and 16 give 8; an odd last channel has no pair of its own.
    const int pairs = std::min(channels / 2, kAudioBoards);

    if (AddFrameShift() != 0) return -4;

    for (int i = 0; i < pairs; ++i) {
        Pair& pair = m_pairs[i];
        // A single pair is connected straight to its renderer and needs no mixer.
        if (pairs != 1) {
            CreateFilter(m_graph, CLSID_AudioMix22, PairName("Audio Mix CH%d%d", i).c_str(),
                         &pair.mixer);
            if (!pair.mixer) return -5;
            IAudioMixSampleSettings* mix = nullptr;
            if (SUCCEEDED(pair.mixer->QueryInterface(IID_IAudioMixSampleSettings,
                                                     reinterpret_cast<void**>(&mix))) &&
                mix) {
                // Channels are counted from 0, so pair 1 takes channels 2 and 3. The input width
                // is that of the samples FillAudioSample writes, not the mode's count.
                mix->SetLeftChannel(2 * i);
                mix->SetRightChannel(2 * i + 1);
                mix->SetInputChannels(m_sampleChannels);
                mix->SetPairIndex(i);
                mix->Release();
            }
        }
        // A disabled or vanished board gives null here; the null renderer below then ends the
        // branch, so the other pairs still play.
        pair.renderer = FindBoardRenderer(m_settings.boards[i]);
        if (pair.renderer) {
            m_graph->AddFilter(pair.renderer,
                               hx::toWide(PairName("Audio Renderer CH%d%d", i)).c_str());
        } else {
            CreateFilter(m_graph, CLSID_NullRenderer,
                         PairName("Null Audio Renderer CH%d%d", i).c_str(), &pair.renderer);
            if (!pair.renderer) return -5;
        }
    }

    // from is the last filter before the split: the grabber, or the optional filter when there is
    // one.
    IBaseFilter* from = m_audioGrabber;
    if (m_optionalFilter1) {
        ConnectFree(m_graph, m_audioGrabber, m_optionalFilter1);
        from = m_optionalFilter1;
    }
    if (pairs == 1) {
        ConnectFree(m_graph, from, m_pairs[0].renderer);
    } else {
        // The tee offers the same full-width samples to each mixer, which picks out its own two
        // channels.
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
    // Passing this makes the device the consumerDevice that the callback casts back. The driver is
    // started later, by OnRun.
    LoadAsioDriver(m_asioLabel, &AsioOutputCallback, this);
    if (const int r = CreateGraph(); r != 0) return r;
    BuildSourceChain();
    // The null renderer gives the graph an end to stream to, so samples keep being requested; the
    // sound itself leaves through the ring.
    CreateFilter(m_graph, CLSID_NullRenderer, "Null Audio Renderer ", &m_nullAudioRenderer);
    if (!m_nullAudioRenderer) return -5;
    ConnectFree(m_graph, m_audioGrabber, m_nullAudioRenderer);
    if (const int r = FinishGraph(); r != 0) return r;
    // BuildGraph has made the ring whenever this mode is chosen, so the pointer is not null here.
    m_ring->Reset();
    return 0;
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
    // The pairs are removed while m_graph still exists, hence before the base class releases the
    // rest.
    StopGraphForRelease();
    ReleasePairs();
    MixDeviceAudioVideoOut::ReleaseGraph();
    return 0;
}

void MixDeviceAudioPreview::OnRun() {
    if (m_asioMode) StartAsio();
}

void MixDeviceAudioPreview::OnStopped() {
    if (m_asioMode) StopAsio();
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
        // Never reads beyond the block's buffer when its capacity is known.
        int bytes = block->audioBytes;
        if (block->audioCapacity > 0) bytes = std::min(bytes, block->audioCapacity);
        ring->Append(block->data, bytes, block->audioFormat.channels,
                     static_cast<int>(block->audioFormat.samplesPerSec),
                     block->audioFormat.bitsPerSample);
    });
}

// Runs on the driver's thread. Each active output buffer leaves here with ring audio or, where its
// sample size is known, with silence.
void AsioOutputCallback(AsioDriverEntry* entry, hx::asio::Time*, int half) {
    if (!entry) return;
    auto* device = static_cast<MixDeviceAudioPreview*>(entry->consumerDevice);
    const int n = entry->preferredSize;
    AudioSampleRing* ring = device ? device->Ring() : nullptr;
    bool ready = false;
    if (ring && n > 0) {
        // Gives the graph's thread up to five checks, each failed one followed by a 2 ms sleep,
        // about 10 ms in all, to supply n frames. After that this buffer is given up and the
        // outputs play silence.
        for (int check = 0; check < 5 && !ready; ++check) {
            ready = ring->ReadyToPlay(n);
            if (!ready) hx::sleepMs(2);
        }
        if (!ready) ring->Starved();
    }
    // buffers and channels are parallel arrays of kAsioRecords, so index i describes the same
    // channel in both.
    const int buffers = std::min(entry->inputBuffers + entry->outputBuffers, kAsioRecords);
    for (int i = 0; i < buffers; ++i) {
        const hx::asio::BufferInfo& b = entry->buffers[i];
        const AsioChannelRecord& c = entry->channels[i];
        if (b.isInput || !c.isActive) continue;
        void* dst = b.buffers[half & 1];
        if (!dst) continue;
        const int a = b.channelNum;
        int source = -1;
        // Board k carries mix channels 2k and 2k + 1. For driver channel 5, a board k = 1 with
        // startChannel 4 matches, since 4 / 2 and 5 / 2 are both 2, and gives source 2 * 1 + 1 =
        // 3. If two boards name the same pair, the later one wins.
        for (int k = 0; device && k < kAudioBoards; ++k) {
            const AudioBoardEntry& board = device->m_settings.boards[k];
            if (strncmp(board.asioLabel, entry->label, sizeof board.asioLabel) == 0 &&
                board.startChannel / 2 == a / 2)
                source = 2 * k + a % 2;
        }
        // Other sample types keep width 0 and get silence instead of ring audio.
        int width = 0;
        switch (c.type) {
        case hx::asio::kInt16LSB: width = 16; break;
        case hx::asio::kInt24LSB: width = 24; break;
        case hx::asio::kInt32LSB: width = 32; break;
        default: break;
        }
        if (ready && source >= 0 && width > 0 && ring->Read(dst, n, source, width) == 0) continue;
        // Reached when the ring is not ready, no board maps the output, or the read failed.
        // Without the zeros the driver would repeat what the buffer held before.
        const int bytes = hx::asio::SampleBytes(c.type);
        if (bytes > 0) std::memset(dst, 0, static_cast<size_t>(bytes) * n);
    }
    // Called once, after the loop, because the outputs read the same n frames one channel at a
    // time.
    if (ready) ring->Played(n);
}
