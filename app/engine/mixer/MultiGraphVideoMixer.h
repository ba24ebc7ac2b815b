// The video mixers: once per output frame each takes the current frame of the
// first ready source of every layer and lays them over each other on the GPU
// through the layer mixer of its own converter instance (begin, one add per
// drawn layer, the timecode layer, end with the read-back), passing layers
// through a transition source where one stands below them and letting
// effect-layer sources work on what has been composed so far.
//
// Where the GL is a software one the mixers compose on the CPU instead: a
// video clip hands its decoded 4:2:0 planes with their strides
// (MixSource::GetFrameOrPlanes, tagPlanes420), the decoder's own picture,
// which its sample carries by reference (IHxSamplePicture, copied into the
// sample's buffer only for a consumer that asks for the buffer) and the
// clip's ring slot keeps while it shows it. A plain dissolve of two such
// clips blends the planes and converts once, a clip alone is converted
// straight into the mix, and anything else asks the source for its 32-bit
// picture (MakeArgbPicture).
//
// MultiGraphVideoMixerHlvx is the main output's mixer; the plain
// MultiGraphVideoMixer is the trim window's, which also shows sources that the
// main output leaves out (layer mode 1).
#pragma once

#include <vector>

#include "app/frames/MixAllocator.h"
#include "app/engine/mixer/MultiGraphMixer.h"
#include "image-converter/PixmillTypes.h"

struct MixLayersData;
struct GpuCpuBuffer;
struct AM_MEDIA_TYPE;

// Settings the composition reads (section Player of the settings record).
struct VideoMixerSettings {
    int tcOverlay = 0;  // 0 none; 1..3 every output; 4..6 export outputs only
    int overlayPosX = 50;  // percent of the picture
    int overlayPosY = 93;
    int prebufferMode = 2;  // picks the layer mixer's queue depth
    // Which road composes frames that no GPU reader needs: kComposeByRenderer
    // (the CPU where the GL renderer is a software one), kComposeOnGpu or
    // kComposeOnCpu. The environment's HALVEX_COMPOSE ("gpu" or "cpu")
    // overrides the choice by renderer.
    int composeRoad = 0;
    // The settings record's current values.
    static VideoMixerSettings FromConfig();
};

inline constexpr int kComposeByRenderer = 0;
inline constexpr int kComposeOnGpu = 1;
inline constexpr int kComposeOnCpu = 2;

class MultiGraphVideoMixer : public MultiGraphMixer, public MixAllocator {
public:
    static constexpr int kCommands = 4;
    static constexpr int kOverlayWidth = 690;
    static constexpr int kOverlayHeight = 90;
    static constexpr int kConverterFlags = 72;

    MultiGraphVideoMixer();
    ~MultiGraphVideoMixer() override;

    int Init() override;
    int Release() override;
    int CloseDevice() override;
    int OpenDevice() override;
    int Run() override;
    int Stop() override;
    int StopOutput() override;
    int StartOutput() override;
    int Open(MixDevice* device, MixerQueueLink* queue) override;
    int Close() override;
    int RenderFrame(MixFrame* entry, int value, int64_t time, int64_t end) override;
    int ReleaseBuffers() override;

    // Draws the timecode text into the overlay picture; the hand-over side
    // of the output provides it (nothing is drawn here).
    virtual int DrawOverlayLayer(MixFrame* overlay, int64_t timeMs, int64_t frameValue, int size);
    CPixmill* GetConverter() const { return Converter(); }
    // Creates the frame records' buffers for the device's picture format;
    // 0 or -1.
    virtual int CreateBuffers();
    // The same for a given picture format (what CreateBuffers does once it
    // has the device's); 0 or -1.
    int SetupBuffers(const AM_MEDIA_TYPE* mediaType);
    // Composes one frame into the composition frame (times in 100 ns).
    virtual int ComposeFrame(MixFrame* entry, int64_t time, int64_t end);

    MixLayersData* GetLayerCommand(int index) const;
    void SetSettings(const VideoMixerSettings& s) { m_settings = s; }
    MixFrame& CompositionFrame() { return m_composition; }
    int RenderedFrames() const { return m_rendered.load(); }
    // Where the next composed frame is read back to instead of the
    // composition's own pixels (null: there); at least the composition's
    // size. Cleared by the frame; true once a frame was read back there.
    // keepWelcome: the frame may be left there in a smaller form (see
    // FrameKeptAs), to be made a 32-bit picture when it is shown.
    void ReadNextFrameInto(uint8_t* pixels, int64_t bytes, bool keepWelcome = false) {
        m_readBackTo = pixels;
        m_readBackBytes = bytes;
        m_readBackDone = false;
        m_readBackKeepWelcome = keepWelcome;
        m_readBackKept = KeptForm::Picture;
    }
    bool FrameReadIntoCaller() const { return m_readBackDone; }
    // How a frame read into the caller lies there: the 32-bit picture; a
    // frame that is one decoded 4:2:0 picture, or a plain dissolve of two,
    // as a kFmtI420 picture of the composition's size (Y, then U, then V,
    // rows unpadded); the cleared mix (nothing drawn) as nothing at all.
    enum class KeptForm { Picture, Planes, Cleared };
    KeptForm FrameKeptAs() const { return m_readBackDone ? m_readBackKept : KeptForm::Picture; }
    // Bytes of a frame kept in that form.
    int64_t KeptBytes(KeptForm form) const;
    // Makes a frame kept in that form (at kept) the 32-bit picture of the
    // composition's size (bottom-up, as composed frames are); 0, or -1.
    // Any thread.
    int MakeKeptPicture(KeptForm form, const uint8_t* kept, uint8_t* dst);
    // Frames composed wholly on the CPU so far.
    int CpuComposedFrames() const { return m_cpuFrames.load(); }

protected:
    // Both variants' composition; mainOutput leaves out sources of layer
    // mode 1.
    int Compose(MixFrame* entry, int64_t time, int64_t end, bool mainOutput);
    // A frame composed on the CPU: the pixels it ends in (null once the GPU
    // composes it) and whether a layer was drawn into them yet.
    struct CpuMix {
        uint8_t* pixels = nullptr;
        size_t count = 0;
        bool drawn = false;
        bool opaque = false;  // every pixel of the mix so far has alpha 255
        // A first layer not copied into pixels yet, its source's frame still
        // held: a dissolve above it reads it where it is, anything else
        // settles it (copies it into pixels and lets the frame go) first.
        const uint8_t* below = nullptr;
        bool belowOpaque = false;  // its picture is marked opaque
        MixSource* belowSource = nullptr;
        MixFrame* belowFrame = nullptr;
        // The first layer held as its source's 4:2:0 planes instead (below
        // is null then): a dissolve above blends the planes and converts the
        // result once; settling converts them straight into pixels.
        const tagPlanes420* belowPlanes = nullptr;  // held by its source with the frame
        int planesHeight = 0;  // the planes' height as their frame gives it
        // A plain dissolve from belowPlanes to these planes, not made yet:
        // settling blends and converts both into pixels; a frame that ends
        // with it may keep the blend as planes.
        const tagPlanes420* abovePlanes = nullptr;
        float aboveProgress = 0;
        MixSource* aboveSource = nullptr;
        MixFrame* aboveFrame = nullptr;
        CPixmill* converter = nullptr;
    };
    // Whether the frame of a queue entry starts on the CPU road.
    bool CpuRoadFor(const MixFrame* entry);
    bool SoftwareGl();
    bool TimecodeLayerDrawn() const;
    // Composes a layer's picture (through the pending transition, when there
    // is one) into the CPU mix; false, with nothing drawn, when the GPU must.
    // A first layer's frame may be kept (held set) for the layer above: the
    // caller then leaves its release to the mix.
    // planes: the frame's picture as the source's 4:2:0 planes (its 32-bit
    // picture not made yet), or null.
    bool CpuLayer(CpuMix& cpu, MixSource* transition, GpuCpuBuffer* picture, MixSource* source,
                  MixFrame* frame, bool* held, const tagPlanes420* planes);
    static void SettleBelow(CpuMix& cpu);
    static void ReleaseBelow(CpuMix& cpu);
    // The frame's end on the CPU road, where the caller's picture may keep
    // it: a mix that is still held planes goes into pixels as planes; true
    // when it did.
    bool KeepPlanes(CpuMix& cpu);
    // Starts the layer mixer's frame; true when its queue slots can be used.
    bool BeginGpuMix();
    // Hands a frame begun on the CPU to the layer mixer, with what was
    // composed so far as its mix; returns what BeginGpuMix does.
    bool ContinueOnGpu(CpuMix& cpu);
    int ApplyTransition(MixSource* transition, GpuCpuBuffer* incoming);
    int RenderEffectLayer(MixSource* layer, int64_t time, int64_t end);
    void AddTimecodeLayer(int shownLayers);
    int CreateLayerCommand();
    // Hands the layer command's set-up to the layer mixer once its engine
    // takes it; true when it has.
    bool InitLayerMixer();
    // Whether frames no GPU reader needs are composed on the CPU, as far as
    // it is known without a GL engine (the settings, or a software-only GL).
    bool CpuRoadByDefault() const;
    void ReleaseLayerCommands();
    // Sets the frame record's geometry; allocate: also its picture.
    int SetupFrameRecord(const AM_MEDIA_TYPE* mediaType, MixFrame* frame, int kind, bool allocate);
    // A picture of a set-up record, made when a frame first needs it (null
    // when it cannot be).
    GpuCpuBuffer* OnFirstUse(MixFrame* frame, GpuCpuBuffer** slot);
    MixDevice* LookUpDevice(int tag);

    std::atomic<int> m_rendered{0};
    std::atomic<int> m_cpuFrames{0};
    int m_softwareGl = -1;  // -1 until the converter's engine has told its renderer
    int m_transitionFlush = 0;
    MixLayersData* m_commands[kCommands] = {};
    bool m_layersReady = false;
    CPixmill* m_readBack = nullptr;
    VideoMixerSettings m_settings;
    MixFrame m_composition;
    MixFrame m_transition;
    MixFrame m_overlay;
    uint8_t* m_readBackTo = nullptr;
    int64_t m_readBackBytes = 0;
    bool m_readBackDone = false;
    bool m_readBackKeepWelcome = false;
    KeptForm m_readBackKept = KeptForm::Picture;
};

class MultiGraphVideoMixerHlvx : public MultiGraphVideoMixer {
public:
    MultiGraphVideoMixerHlvx() = default;
    ~MultiGraphVideoMixerHlvx() override = default;
    int ComposeFrame(MixFrame* entry, int64_t time, int64_t end) override;
};
