/*
 * Keeps the track layers that the audio and video mixers compose from, and works out ring depths
 * and meter levels for them. Sources are attached to a layer under a handle and later found by
 * that handle; the layers own neither the sources nor their lifetime. Changes to the layers take
 * m_layerLock, which a video composition holds for its whole frame, so they fall between two
 * frames. Layers must be added before sources are attached, since an attach to a missing layer
 * leaves no entry yet still returns 0.
 */
#include "app/engine/mixer/MultiGraphMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/engine/MixSource.h"
#include "plugins/framework/MixDevice.h"

void MixerDeviceHost::ApplyMode(MixDevice* device, const CDeviceMode& mode) {
    if (device) device->m_mode = mode;
}

int RingSizeForSetting(int setting) {
    switch (setting) {
    case 0: return 2;
    case 1: return 8;
    case 2: return 16;
    case 3: return 32;
    case 4: return 48;
    default: return 0;
    }
}

float MeterLevel(double value) {
    // Below one LSB the logarithm falls away to minus infinity: a silent
    // channel shows the floor.
    if (!(value >= 1.0)) return kMeterFloor;
    // A value of 1 gives exactly -60, the floor, so the curve joins it without a step; 10 gives
    // about -21.6.
    return static_cast<float>(16.666666 * std::log(value) - 60.0);
}

MultiGraphMixer::MultiGraphMixer() = default;

MultiGraphMixer::~MultiGraphMixer() {
    // Only the layers go here: virtual calls no longer reach a derived class at this point, so
    // each derived mixer has to release its buffers and device in its own destructor.
    ClearLayers();
}

int MultiGraphMixer::Release() {
    // Layers go first, so that no later frame finds a source while the buffers and the device are
    // being let go.
    ClearLayers();
    ReleaseBuffers();
    Close();
    return 0;
}

int MultiGraphMixer::ShowLayer(int index) {
    CLockGuard g(m_layerLock, 20);
    if (index >= 0 && index < static_cast<int>(m_layers.size())) m_layers[index]->hidden = 0;
    return 0;
}

int MultiGraphMixer::HideLayer(int index) {
    CLockGuard g(m_layerLock, 21);
    // A hidden layer's sources are still asked for their frames by the video mixer; only the
    // drawing is left out.
    if (index >= 0 && index < static_cast<int>(m_layers.size())) m_layers[index]->hidden = 1;
    return 0;
}

void MultiGraphMixer::SetPlayKernel(PlayKernel* kernel) {
    CLockGuard g(m_lock, 1);
    m_kernel.store(kernel);
}

void MultiGraphMixer::AddLayer() {
    CLockGuard g(m_layerLock, 302);
    m_layers.push_back(new MixerLayer);
    // Overwrites a count given through SetActiveLayers, so a smaller count has to be set after the
    // last layer is added.
    m_activeLayers.store(static_cast<int>(m_layers.size()));
}

void MultiGraphMixer::ClearLayers() {
    CLockGuard g(m_layerLock, 301);
    for (MixerLayer* l : m_layers) delete l;
    m_layers.clear();
    m_layers.shrink_to_fit();
    m_activeLayers.store(0);
}

int MultiGraphMixer::LayerCount() {
    CLockGuard g(m_layerLock, 304);
    return static_cast<int>(m_layers.size());
}

bool MultiGraphMixer::LayerHidden(int index) {
    CLockGuard g(m_layerLock, 305);
    return index >= 0 && index < static_cast<int>(m_layers.size()) && m_layers[index]->hidden;
}

int MultiGraphMixer::AttachToLayer(MixSource* source, SourceKey handle, int layer) {
    if (!source) return -1;
    source->Flags().exportMode = m_export.load() ? 1 : 0;
    if (source->SourceKind() != 1) {
        // A count of -1 is not known yet: the source is taken.
        const int streams =
            m_mediaKind == 1 ? source->AudioStreamCount() : source->VideoStreamCount();
        // A clip without a stream of this mixer's kind is no error: it is left out and the caller
        // gets 0.
        if (streams == 0) return 0;
    }
    const CDeviceModeData& m = m_mode.data;
    // The output format is written before the source is listed, so a composition never meets it
    // half set up.
    source->m_fieldMode = m.fieldOrder;
    source->m_outWidth = m.width;
    source->m_outHeight = m.height;
    source->m_pixelFormat = kTagARGB32;
    source->m_aspectX = static_cast<float>(m.aspectX);
    source->m_aspectY = static_cast<float>(m.aspectY);
    source->m_frameQuantum = m_mediaKind == 1 ? m.frameDurationC : m.frameDurationA;
    CLockGuard g(m_layerLock, 303);
    if (layer >= 0 && layer < static_cast<int>(m_layers.size()) && m_layers[layer]) {
        MixerLayer* l = m_layers[layer];
        CLockGuard lg(l->lock, 0);
        l->sources.push_back({source, handle});
    }
    return 0;
}

int MultiGraphMixer::DetachFromLayers(SourceKey handle) {
    CLockGuard g(m_layerLock, 300);
    for (MixerLayer* l : m_layers) {
        CLockGuard lg(l->lock, 0);
        auto it = std::find_if(l->sources.begin(), l->sources.end(),
                               [&](const MixerLayer::Entry& e) { return e.handle == handle; });
        if (it != l->sources.end()) l->sources.erase(it);
    }
    return 0;
}

void MultiGraphMixer::DetachAllFromLayers() {
    // The layer lock is held through a whole composition: taken, no frame
    // being composed still uses a source.
    CLockGuard g(m_layerLock, 307);
    for (MixerLayer* l : m_layers) {
        CLockGuard lg(l->lock, 0);
        l->sources.clear();
    }
}

bool MultiGraphMixer::HoldsHandle(SourceKey handle) {
    CLockGuard g(m_layerLock, 306);
    for (MixerLayer* l : m_layers) {
        CLockGuard lg(l->lock, 0);
        for (const auto& e : l->sources)
            if (e.handle == handle) return true;
    }
    return false;
}

MixDevice* MultiGraphMixer::ListedDevice() {
    MixerDeviceHost* host = DeviceHost();
    MixDevice* d = m_device.load();
    if (!host || !d || !host->IsListed(d)) return nullptr;
    return d;
}

void MultiGraphMixer::HandOverToPartner() {
    if (!m_export.load()) return;
    if (m_mixDone) m_mixDone->set();
    // The event is reset only when it came in time; after a timeout the export goes on, and a late
    // signal ends the next wait at once.
    if (m_partner && m_partner->wait(kPartnerWaitMs)) m_partner->reset();
}

int PrebufferRingSize(int setting) {
    const int size = RingSizeForSetting(setting);
    // Setting 7, say, has ring size 0 and so plays with setting 2's 16 entries.
    return size ? size : RingSizeForSetting(kDefaultPrebufferSetting);
}

int VideoRingSize(int setting, int width, int height, double frameDuration) {
    const int wanted = PrebufferRingSize(setting);
    const int64_t picture = int64_t(std::abs(width)) * std::abs(height) * 4;
    // Without a picture size there is nothing to divide by, so the setting's depth stands.
    if (picture <= 0) return wanted;
    const int64_t byBytes = kVideoRingBytes / picture;
    // frameDuration in 100 ns; an unknown rate counts as 25 frames per second.
    const double frameMs = frameDuration > 0 ? frameDuration / 10000.0 : 40.0;
    const int64_t byTime = static_cast<int64_t>(std::ceil(kVideoRingAheadMs / frameMs)) + 2;
    // 1080p at 50 frames per second with setting 2: 7 entries by bytes, 12 by time, 16 wanted, so
    // 12. With setting 0 the wanted 2 wins over both.
    return static_cast<int>(std::min<int64_t>(wanted, std::max(byBytes, byTime)));
}
