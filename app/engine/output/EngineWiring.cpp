#include "app/engine/output/EngineWiring.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/MixSource.h"
#include "app/engine/mixer/MultiGraphAudioMixer.h"
#include "app/engine/mixer/MultiGraphManager.h"
#include "app/engine/mixer/MultiGraphVideoMixer.h"
#include "app/engine/output/VideoHandOver.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/StageTimes.h"
#include "plugins/framework/MixDevice.h"

namespace {

// ---- the engine's mixers as their queues see them --------------------------------------------

// A video mixer with its hand-over: the frame queue's filler has it compose
// each entry, and a device's pull has it deliver the entry.
template <class Base>
class HandOverMixer : public Base, public QueueMixer {
public:
    explicit HandOverMixer(std::function<DeviceManager*()> devices)
        : m_devices(std::move(devices)) {
        m_hand.seams.readBack = [this](const MixFrame& f, uint8_t* dst, int pitch, int w, int h) {
            return ReadBack(f, dst, pitch, w, h);
        };
        m_hand.seams.trade = [this](MixFrame& f, IMediaSample* sample) {
            return m_lastSlot && &m_lastSlot->frame == &f && TradeIntoSample(*m_lastSlot, sample);
        };
        m_hand.seams.deviceKnown = [this](MixDevice* d) {
            DeviceManager* m = Manager();
            return m && m->FindDevice(d) != nullptr;
        };
        m_hand.seams.previewOutput = [this] {
            DeviceManager* m = Manager();
            return m ? m->PreviewVideo() : nullptr;
        };
        m_hand.seams.trimPreviewOutput = [this] {
            DeviceManager* m = Manager();
            return m ? m->TrimVideo() : nullptr;
        };
    }
    ~HandOverMixer() override {
        this->Close();
        m_shown.CloseLock();
    }

    int Open(MixDevice* device, MixerQueueLink* queue) override {
        const int r = Base::Open(device, queue);
        m_hand.output = device;
        m_hand.outputKind = this->m_mode.data.outputKind;
        m_hand.yuv422 = this->m_mode.data.yuv422;
        m_hand.exportOutput = this->m_export.load();
        m_hand.trim = this->m_trim;
        m_hand.noAuxiliary = this->m_noAux;
        m_hand.seams.deviceManager = Manager() != nullptr;
        m_hand.SetOutputSize(std::abs(this->m_composition.width),
                             std::abs(this->m_composition.height));
        AM_MEDIA_TYPE mt{};
        if (device && SUCCEEDED(device->GetVideoMediaType(&mt))) {
            m_hand.deviceTag = mt.subtype.Data1;
            FreeMediaType(mt);
        }
        return r;
    }

    PlayKernel* QueueKernel() override { return this->GetPlayKernel(); }
    using Base::RenderFrame;
    // Composes the frame of a queue entry. For every output kind the picture
    // is read back once, as it is composed, into the entry's own picture: a
    // window output's pull hands it to the device's sample (by a trade of
    // buffers where it can, else a copy), a frame device and a grab read it
    // there. Outputs that show the mix from the GPU (all
    // but window outputs) also find it in the layer mixer's queue slot.
    //
    // A frame that is one decoded picture, or a plain dissolve of two, is
    // kept in the entry as its 4:2:0 planes (pixelTag kTagI420) and
    // converted as it is delivered, and the cleared mix is not written at
    // all (kTagClearedMix): the ring composed ahead then holds less than
    // half the memory. Nothing but this mixer's deliveries reads an entry;
    // they show the others a 32-bit picture (see Shown).
    int RenderFrame(FrameSlot* slot, int flags, int64_t start, int64_t end) override {
        const bool window = (this->m_mode.data.outputKind & kOutputKindWindow) != 0;
        slot->frame.queueSlot = window ? -1 : static_cast<int32_t>(slot->ringIndex);
        // Its picture changes: a conversion made of the one before is stale.
        const MixFrame* entry = &slot->frame;
        m_shownOf.compare_exchange_strong(entry, nullptr);
        int64_t bytes = CompositionBytes();
        uint8_t* picture = slot->Picture(bytes);
        this->ReadNextFrameInto(picture, picture ? bytes : 0, true);
        const int r = Base::RenderFrame(&slot->frame, flags, start, end);
        const KeptForm kept = this->FrameKeptAs();
        if (kept != KeptForm::Picture) {
            slot->frame.pixelTag = kept == KeptForm::Planes ? kTagI420 : kTagClearedMix;
            // Pages a 32-bit picture left beyond what is kept go back to the system.
            slot->ForgetPictureTail(this->KeptBytes(kept));
        } else {
            slot->pictureTailUsed = true;
        }
        if (!this->FrameReadIntoCaller()) {
            // Nothing was composed (no device or layer mixer yet): the entry
            // shows what the composition holds, as the output did before.
            bytes = CompositionBytes();
            picture = slot->Picture(bytes);
            if (picture) {
                hx::StageTimer copy(hx::Stage::HandOver);
                std::memcpy(picture, this->m_composition.gpuBuffer->pCpuPixels,
                            static_cast<size_t>(bytes));
            }
        }
        slot->frame.data = picture;
        slot->frame.dataCapacity = picture ? bytes : 0;
        slot->used = picture ? bytes : 0;
        return r;
    }
    int DeliverFrame(MixFrame* frame, IMediaSample* sample, unsigned value) override {
        m_hand.fieldStep = this->m_fieldStep.load();
        m_hand.previewEnabled = this->m_previewEnabled.load();
        return m_hand.DeliverFrame(Shown(frame), sample, value);
    }
    int PushPreview(MixFrame* frame, IMediaSample* sample, unsigned value) override {
        MixFrame* shown = Shown(frame);
        return shown ? m_hand.PushPreview(shown, sample, value) : -1;
    }
    int DeliverLast(FrameSlot* slot, IMediaSample* sample, unsigned changed) override {
        m_hand.fieldStep = this->m_fieldStep.load();
        m_hand.previewEnabled = this->m_previewEnabled.load();
        const KeptForm kept = KeptFormOf(slot->frame);
        if (kept != KeptForm::Picture) {
            // A kept frame is made straight in the sample when it takes the
            // whole picture as it is, or one field of it line-doubled (a
            // paused or stepped frame): the previews read the whole picture
            // there before the field is doubled.
            BYTE* buffer = nullptr;
            const bool whole = m_hand.TakesWholePicture(sample);
            if ((whole || m_hand.TakesDoubledField(sample)) &&
                SUCCEEDED(sample->GetPointer(&buffer)) && buffer) {
                // The picture made from the kept form counts as conversion,
                // the rest of the frame's way into the sample and to the
                // previews as hand-over, as the hand-over times a frame it
                // delivers itself.
                const int64_t start = hx::stageTimesEnabled() ? hx::hiresNowNs() : 0;
                const int made = this->MakeKeptPicture(kept, slot->frame.data, buffer);
                const int64_t converted = start ? hx::hiresNowNs() - start : 0;
                if (start) hx::stageAdd(hx::Stage::Conversion, converted);
                if (made != 0) return -1;
                // A picture made apart (for a grab, or an entry held at the
                // start of buffering) is not read again once frames go into
                // the sample: it goes, rather than stay resident through the play.
                if (!m_shownPicture.empty()) {
                    m_shownOf = nullptr;
                    std::vector<uint8_t>().swap(m_shownPicture);
                    m_shownBytes = 0;
                }
                const int r = m_hand.PushPreview(&ShownAs(slot->frame, buffer), sample, changed);
                if (!whole) m_hand.DoubleFieldInSample(buffer);
                if (start) hx::stageAdd(hx::Stage::HandOver, hx::hiresNowNs() - start - converted);
                return r;
            }
            MixFrame* shown = Shown(&slot->frame);
            if (!shown) return -1;
            m_hand.DeliverFrame(shown, sample, 0);
            return m_hand.PushPreview(shown, sample, changed);
        }
        m_lastSlot = slot;
        m_traded = false;
        m_hand.DeliverFrame(&slot->frame, sample, 0, true);
        m_lastSlot = nullptr;
        const int r = m_hand.PushPreview(&slot->frame, sample, changed);
        // After a trade the frame showed the picture where the sample holds
        // it; the entry's own buffer is written by its next frame.
        if (m_traded) slot->frame.data = slot->bufferA;
        return r;
    }
    size_t OwnPictureBytes() const override {
        return m_shownBytes.load() + m_hand.OwnPictureBytes();
    }
    int GrabFrame(int** pixels, int* bytes, int* pitch, unsigned* w, unsigned* h, int value,
                  int keepAlpha) override {
        return m_hand.GrabFrame(pixels, bytes, pitch, w, h, value, keepAlpha);
    }
    int DrawOverlayLayer(MixFrame* overlay, int64_t timeMs, int64_t frameValue, int size) override {
        GpuCpuBuffer* b = overlay ? overlay->gpuBuffer : nullptr;
        if (!b || !b->pCpuPixels) return -1;
        m_hand.timelineOriginMs = this->m_timelineOrigin.load();
        const int r = m_hand.DrawOverlayLayer(b->pCpuPixels, b->iWidth, b->iHeight,
                                              static_cast<double>(timeMs), frameValue, size);
        // The layer's pixels changed on the CPU side.
        b->iCpuSerial = ++b->iSerial;
        b->iState = 0;
        return r;
    }

private:
    // Bytes of the composition's CPU pixels (0 when it has none).
    int64_t CompositionBytes() const {
        const GpuCpuBuffer* c = this->m_composition.gpuBuffer;
        return c && c->pCpuPixels ? std::max(c->iCpuBytes, 0) : 0;
    }
    // The composed picture of a queue entry: its own picture, read back when
    // it was composed, else what the composition holds.
    int ReadBack(const MixFrame& f, uint8_t* dst, int pitch, int, int h) {
        const size_t bytes = static_cast<size_t>(pitch) * h;
        if (f.data && f.dataCapacity > 0) {
            std::memcpy(dst, f.data, std::min(bytes, static_cast<size_t>(f.dataCapacity)));
            return 0;
        }
        const GpuCpuBuffer* c = this->m_composition.gpuBuffer;
        if (!c || !c->pCpuPixels) return -1;
        std::memcpy(dst, c->pCpuPixels,
                    std::min(bytes, static_cast<size_t>(std::max(c->iCpuBytes, 0))));
        return 0;
    }

    using KeptForm = typename Base::KeptForm;
    static KeptForm KeptFormOf(const MixFrame& f) {
        if (f.pixelTag == kTagI420) return KeptForm::Planes;
        return f.pixelTag == kTagClearedMix ? KeptForm::Cleared : KeptForm::Picture;
    }
    // The frame as the hand-over and the devices read it: a kept entry shows
    // a 32-bit picture made of it once (null when it cannot be made); any
    // other frame as it is. On the device's streaming thread.
    MixFrame* Shown(MixFrame* f) {
        const KeptForm kept = f ? KeptFormOf(*f) : KeptForm::Picture;
        if (kept == KeptForm::Picture) return f;
        const size_t bytes = static_cast<size_t>(CompositionBytes());
        if (m_shownOf.load() != f) {
            if (bytes == 0) return nullptr;
            if (m_shownPicture.size() != bytes) {
                m_shownPicture.assign(bytes, 0);
                m_shownBytes = bytes;
            }
            const hx::StageTimer timer(hx::Stage::Conversion);
            if (this->MakeKeptPicture(kept, f->data, m_shownPicture.data()) != 0) return nullptr;
            m_shownOf = f;
        }
        return &ShownAs(*f, m_shownPicture.data());
    }
    MixFrame& ShownAs(const MixFrame& f, uint8_t* picture) {
        static_cast<MixFrameFields&>(m_shown) = f;
        m_shown.data = picture;
        m_shown.dataCapacity = CompositionBytes();
        m_shown.pixelTag = kTagARGB32;
        return m_shown;
    }

    bool TradeIntoSample(FrameSlot& slot, IMediaSample* sample) {
        const int64_t bytes = static_cast<int64_t>(m_hand.width) * m_hand.height * 4;
        return m_traded = TradeSlotPicture(slot, sample, bytes);
    }

    DeviceManager* Manager() const { return m_devices ? m_devices() : nullptr; }

    const std::function<DeviceManager*()> m_devices;
    VideoHandOver m_hand;
    FrameSlot* m_lastSlot = nullptr;  // the entry DeliverLast hands over
    bool m_traded = false;  // its picture went into the sample
    // The 32-bit picture of kept planes shown outside a sample, the entry it
    // was made of (null: none, or the entry was composed again since) and
    // the frame record that shows it.
    std::vector<uint8_t> m_shownPicture;
    std::atomic<size_t> m_shownBytes{0};  // its size, for whoever asks from another thread
    std::atomic<const MixFrame*> m_shownOf{nullptr};
    MixFrame m_shown;
};

// The audio mixer as its queue sees it: a sound entry's block lives in the
// entry's own buffer; the mixer copies its mix there, and the device and the
// meters read it back.
class QueuedAudioMixer : public MultiGraphAudioMixer, public QueueMixer {
public:
    ~QueuedAudioMixer() override { Close(); }

    PlayKernel* QueueKernel() override { return GetPlayKernel(); }
    using MultiGraphAudioMixer::RenderFrame;
    int RenderFrame(FrameSlot* slot, int flags, int64_t start, int64_t end) override {
        slot->frame.queueSlot = static_cast<int32_t>(slot->ringIndex);
        if (slot->bufferA) {
            slot->frame.data = slot->bufferA;
            slot->frame.dataCapacity = slot->capacityA;
        }
        return MultiGraphAudioMixer::RenderFrame(&slot->frame, flags, start, end);
    }
    int DeliverFrame(MixFrame* frame, IMediaSample* sample, unsigned value) override {
        return MultiGraphAudioMixer::DeliverFrame(frame, sample, value);
    }
    int PushPreview(MixFrame* frame, IMediaSample* sample, unsigned value) override {
        return MultiGraphAudioMixer::PushPreview(frame, sample, value);
    }
};

// ---- the sources of the main player ---------------------------------------------------------

class ManagerSources : public SourceHost {
public:
    explicit ManagerSources(SourceOptions options) : m_manager(std::move(options)) {}
    void SetMixers(MultiGraphMixer* video, MultiGraphMixer* audio) {
        m_video = video;
        m_audio = audio;
    }

    void SetOutputMode(const CDeviceMode& main) override { m_manager.MainMode() = main; }
    void SetTransportState(std::function<int()> state) override {
        m_manager.SetTransportState(std::move(state));
    }
    void ReleaseAll() override {
        // The mixers may still compose while the sources close (the trim
        // window's player runs on; the main player ends its fillers first):
        // no layer of theirs may still name a source the manager closes.
        for (MultiGraphMixer* m : {m_video, m_audio})
            if (m) m->DetachAllFromLayers();
        m_manager.Release();
        std::lock_guard<std::mutex> g(m_mutex);
        m_marked.clear();
    }

    int SourceCount() override { return m_manager.SourceCount(); }
    bool HasSource(SourceKey key) override { return Find(key) != nullptr; }
    // The kernel's stop leaves the source cued: the paused pass stops and
    // re-seeks every source that is not cued, so a source left idle here
    // (a clip source's Stop also rewinds and stops its graph) would be
    // stopped and its graph restarted again on every pass, for ever, with
    // the binding lock held.
    void StopSource(SourceKey key) override {
        if (auto s = Find(key)) {
            s->Stop();
            if (s->GetState() != 1) s->Pause();
        }
    }
    void ResetSource(SourceKey key) override {
        if (auto s = Find(key)) {
            s->SetInactive(1);
            std::lock_guard<std::mutex> g(m_mutex);
            m_marked.insert(key);
        }
    }
    void SetSourceMutes(SourceKey key, int, int picture, int, int sound) override {
        if (auto s = Find(key)) {
            s->Flags().clipVideoOff = picture;
            s->Flags().audioOff2 = sound;
        }
    }
    int CreateSource(const char* path, SourceKey* key, CComponent* clip, int noAudio, int noPicture,
                     int exportMode) override {
        SourceKey made = kNoSource;
        const int r = m_manager.CreateSource(path, &made, clip, noPicture, noAudio, exportMode);
        // A clip whose media file is missing still gets its source, which shows the missing
        // media picture: the kernel marks the clip and plays on with it rather than building
        // the source again at every update. The -1 says so; the key comes with it.
        if (r == -1 && made && m_manager.FindSource(made)) {
            *key = made;
            return -1;
        }
        if (r < 0 || !made) {
            if (made) m_manager.ReleaseSource(made);
            return r < 0 ? r : -1;
        }
        *key = made;
        return 0;
    }
    void AttachVideo(SourceKey key, int layer) override { Attach(key, m_video, layer); }
    void AttachAudio(SourceKey key) override { Attach(key, m_audio, 0); }
    void DetachSource(SourceKey key) override {
        DetachFromPlayerMixers(key);
        m_manager.DetachSource(key);
    }
    void ReleaseSource(SourceKey key) override {
        DetachFromPlayerMixers(key);
        m_manager.ReleaseSource(key);
        std::lock_guard<std::mutex> g(m_mutex);
        m_marked.erase(key);
    }
    int CueSource(SourceKey key, CComponent* clip, CompPlayerBind* b, int64_t time) override {
        const std::shared_ptr<MixSource> s = Find(key);
        return s ? s->Attach(clip, b, static_cast<double>(time) / 10000.0) : -1;
    }
    void SetSourceClipTimes(SourceKey key, const CComponent* clip) override {
        if (auto s = Find(key)) s->SetClipTimes(clip);
    }
    void SetSourceIdle(SourceKey key, int idle) override {
        if (auto s = Find(key)) s->SetInactive(idle);
    }
    void ClearSourceHold(SourceKey key) override {
        if (auto s = Find(key)) s->ClearHold();
    }
    void MarkSourceForExport(SourceKey key) override {
        if (auto s = Find(key)) s->Flags().exportMode = 1;
    }
    bool IsMarkedForRelease(SourceKey key) override {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_marked.count(key) != 0;
    }
    int SourceState(SourceKey key) override {
        const std::shared_ptr<MixSource> s = Find(key);
        return s ? s->GetState() : 0;
    }
    int RunSource(SourceKey key, float speed) override {
        const std::shared_ptr<MixSource> s = Find(key);
        return s ? s->Run(speed) : -1;
    }
    int SeekSource(SourceKey key, int64_t time, int ms, int flag, int code) override {
        const std::shared_ptr<MixSource> s = Find(key);
        return s ? s->Seek(time, ms, flag, code) : -1;
    }
    bool SourcePositions(SourceKey key, int64_t* cur, int64_t* stop) override {
        const std::shared_ptr<MixSource> s = Find(key);
        double end = 0;
        if (!s || s->GetPosition(cur, &end) < 0) return false;
        *stop = static_cast<int64_t>(end);
        return true;
    }
    void SetSourceChannelGain(SourceKey key, int ch, int gain) override {
        if (auto s = Find(key)) s->SetChannelGain(ch, std::max(gain, 0));
    }
    void SetSourceChannelRoute(SourceKey key, int ch, int a, int b) override {
        if (auto s = Find(key)) s->SetChannelRoute(ch, a, b);
    }
    int SourceLevels(SourceKey key, int ch, int* a, int* b) override {
        return m_manager.GetSourceChannelPeak(key, ch, a, b);
    }
    bool SourceHasNewFrame(SourceKey key) override {
        const std::shared_ptr<MixSource> s = Find(key);
        return s && s->HasNewFrame();
    }
    bool SourceHasPictureAt(SourceKey key, int64_t time) override {
        const std::shared_ptr<MixSource> s = Find(key);
        return !s || s->HasPictureAt(time);
    }
    void SetSourceScrubbing(SourceKey key, int on) override {
        if (auto s = Find(key)) s->SetScrubbing(on);
    }
    void SetSourcePaused(SourceKey key, int on) override {
        if (auto s = Find(key)) s->SetPaused(on);
    }
    void SetSourceFieldMode(SourceKey key, int mode) override {
        if (auto s = Find(key)) s->SetFieldMode(mode);
    }
    void SetSourceChannelOutput(SourceKey key, int ch, int output) override {
        if (auto s = Find(key)) s->SetChannelOutput(ch, output);
    }
    void SetSourceTimes(SourceKey key, int64_t in, int64_t out, int64_t startMs) override {
        if (auto s = Find(key)) s->SetTimes(in, out, startMs);
    }
    void MarkSourceReloaded(SourceKey key) override {
        if (auto s = Find(key)) s->MarkReloaded();
    }
    void UpdateSourceEffects(SourceKey key, const CComponent* clip) override {
        m_manager.UpdateSourceEffects(key, clip);
    }
    void UpdateSourceParams(SourceKey key, const CComponent* clip) override {
        m_manager.UpdateSourceParams(key, clip);
    }
    void ReloadSource(SourceKey key) override {
        if (auto s = Find(key)) s->Reload();
    }

private:
    std::shared_ptr<MixSource> Find(SourceKey key) {
        return key ? m_manager.FindSource(key) : nullptr;
    }
    // The player owns its mixers: they are never listed with the manager
    // (which deletes the mixers it lists), so sources are attached to them
    // and detached from them here.
    void Attach(SourceKey key, MultiGraphMixer* mixer, int layer) {
        const std::shared_ptr<MixSource> s = Find(key);
        if (mixer && s) mixer->AttachToLayer(s.get(), key, layer);
    }
    void DetachFromPlayerMixers(SourceKey key) {
        for (MultiGraphMixer* m : {m_video, m_audio})
            if (m) m->DetachFromLayers(key);
    }

    MultiGraphManager m_manager;
    MultiGraphMixer* m_video = nullptr;
    MultiGraphMixer* m_audio = nullptr;
    std::mutex m_mutex;
    std::set<SourceKey> m_marked;
};

// ---- the device manager -----------------------------------------------------------------------

std::vector<MixDevice*> ToVector(const MixDeviceList& list) {
    return {list.begin(), list.end()};
}

}  // namespace

class OutputSide::Devices : public PlayerDeviceHost, public MixerDeviceHost {
public:
    Devices(DeviceManager& manager, EngineReport report)
        : m_manager(manager), m_report(std::move(report)) {}
    DeviceManager* Manager() { return &m_manager; }

    int SetMainOutput(int64_t owner, int64_t second, int64_t aux,
                      const CDeviceMode& mode) override {
        return Manager()->SetMainOutput(reinterpret_cast<void*>(owner),
                                        reinterpret_cast<void*>(second),
                                        reinterpret_cast<void*>(aux), &mode);
    }
    int SetTrimOutput(int64_t owner, const CDeviceMode& mode) override {
        return Manager()->SetTrimOutput(reinterpret_cast<void*>(owner), &mode);
    }
    int SetupLiveInput(int i, const CDeviceMode& mode) override {
        return Manager()->SetupLiveInput(i, &mode);
    }
    int ReleaseLiveInput(int i) override { return Manager()->ReleaseLiveInput(i); }
    int ReleaseTrimOutputs() override { return Manager()->ReleaseTrimOutputs(); }
    std::vector<MixDevice*> OutputDevices() override {
        MixDeviceList l;
        Manager()->GetOutputDevices(&l);
        return ToVector(l);
    }
    std::vector<MixDevice*> ExportDevices() override {
        MixDeviceList l;
        Manager()->GetExportDevices(&l);
        return ToVector(l);
    }
    std::vector<MixDevice*> SecondaryOutputDevices() override {
        MixDeviceList l;
        Manager()->GetSecondaryOutputDevices(&l);
        return ToVector(l);
    }
    int ApplyDeviceMode(MixDevice* d, const CDeviceMode& mode) override {
        return DeviceManager::ApplyDeviceMode(d, &mode);
    }
    int StopDevice(MixDevice* d) override { return Manager()->StopDevice(d); }
    int RestartPreviewOutputs(int ms) override { return Manager()->RestartPreviewOutputs(ms); }
    void SetAudioMixer(MultiGraphMixer*) override {}
    MixDevice* TrimPreviewVideoOutput() override { return Manager()->TrimVideo(); }
    int SetWindowSize(int which, int w, int h) override {
        // The manager keeps the preview pair only; the main device sizes its
        // own window from the mode.
        MixDevice* d = which == 0 ? Manager()->PreviewVideo() : nullptr;
        return d ? d->SetWindowSize(w, h) : -1;
    }
    void RestartPreviewAudio() override {
        if (MixDevice* d = Manager()->PreviewAudio()) {
            d->Stop();
            d->Run();
        }
    }

    // What the mixers need.
    bool IsListed(MixDevice* device) override { return m_manager.FindDevice(device) != nullptr; }
    MixDevice* PreviewAudioOutput(bool trim) override {
        return trim ? m_manager.TrimAudio() : m_manager.PreviewAudio();
    }
    void Message(const char* text, const char*) override { m_report.Message(text ? text : ""); }
    // The mixers give a device its mode the way the players do.
    void ApplyMode(MixDevice* device, const CDeviceMode& mode) override {
        DeviceManager::ApplyDeviceMode(device, &mode);
    }

private:
    DeviceManager& m_manager;
    const EngineReport m_report;
};

std::unique_ptr<MultiGraphMixer> MakeEngineMixer(OutputPlayerSeams::MixerKind kind,
                                                 std::function<DeviceManager*()> devices,
                                                 std::function<MixerDeviceHost*()> host) {
    std::unique_ptr<MultiGraphMixer> mixer;
    switch (kind) {
    case OutputPlayerSeams::MixerKind::MainVideo:
        mixer = std::make_unique<HandOverMixer<MultiGraphVideoMixerHlvx>>(devices);
        break;
    case OutputPlayerSeams::MixerKind::TrimVideo:
        mixer = std::make_unique<HandOverMixer<MultiGraphVideoMixer>>(devices);
        break;
    case OutputPlayerSeams::MixerKind::Audio: break;
    }
    if (!mixer) mixer = std::make_unique<QueuedAudioMixer>();
    mixer->SetDeviceHost(std::move(host));
    return mixer;
}

std::unique_ptr<SourceHost> MakeManagerSources(SourceOptions options) {
    return std::make_unique<ManagerSources>(std::move(options));
}

void SetSourceMixers(SourceHost* sources, MultiGraphMixer* video, MultiGraphMixer* audio) {
    if (auto* s = dynamic_cast<ManagerSources*>(sources)) s->SetMixers(video, audio);
}

void KeepFrameMemoryReturnable() {
    // glibc raises its mapping threshold to the largest block freed so far
    // (up to 32 MB) and its trim threshold to twice that: after the first
    // picture is freed, pictures come from the arenas of the threads that
    // make them (decoders, graphs, converters, fillers), and each arena keeps
    // the top it once grew to, play after play. Fixed thresholds stop that:
    // blocks of 1 MB and more (pictures, planes, sample buffers) are mapped
    // apart and go back to the system when freed, and free arena tops past
    // 128 KB are given back. Those blocks are made once per play or per
    // picture ring, never per frame, so this costs no speed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    // glibc gives threads arenas of their own, up to eight per core, and a
    // play runs some thirty threads (sources, codec frame threads, queues,
    // fillers): each arena keeps its own free lists, its own fragments and
    // the pages they sit on. Two arenas hold the same small blocks; their
    // pictures are mapped apart anyway, so nothing per frame waits on them
    // (measured on the play road: some 10 MB less resident at the peak of a
    // 1080p dissolve, CPU per frame unchanged). Arenas made before this call
    // stay; the side is made before the first play's threads.
    mallopt(M_ARENA_MAX, 2);
}

// What the seams handed out reach the devices through. Cleared as the side
// goes, so that a player or mixer outliving it (a window closed after the
// program's end took the devices away) finds no devices instead of freed ones.
struct OutputDeviceLink {
    std::atomic<OutputSide::Devices*> host{nullptr};
    std::atomic<DeviceManager*> manager{nullptr};
};

OutputSide::OutputSide(DeviceManager& devices, EngineReport report, SourceOptions sources)
    : m_pDevices(std::make_unique<Devices>(devices, report)),
      m_pLink(std::make_shared<OutputDeviceLink>()),
      m_Report(std::move(report)),
      m_Sources(std::move(sources)) {
    m_pLink->host = m_pDevices.get();
    m_pLink->manager = &devices;
    KeepFrameMemoryReturnable();
}

OutputSide::~OutputSide() {
    m_pLink->host = nullptr;
    m_pLink->manager = nullptr;
}

PlayerDeviceHost* OutputSide::DeviceHost() const {
    return m_pDevices.get();
}

OutputPlayerSeams OutputSide::PlayerSeams() const {
    OutputPlayerSeams seams;
    std::shared_ptr<OutputDeviceLink> link = m_pLink;
    seams.deviceHost = [link]() -> PlayerDeviceHost* { return link->host.load(); };
    seams.makeMixer = [link](OutputPlayerSeams::MixerKind kind) {
        return MakeEngineMixer(
            kind, [link] { return link->manager.load(); },
            [link]() -> MixerDeviceHost* { return link->host.load(); });
    };
    seams.makeSources = [sources = m_Sources] { return MakeManagerSources(sources); };
    seams.report = m_Report;
    seams.queueWatch = m_pQueueWatch;
    return seams;
}

KernelPlayerFactory OutputSide::PlayerFactory() const {
    return MainPlayerFactory(PlayerSeams());
}
