// PlayKernel: the transport and time base of one playback path (play state,
// positions, range and loop, the device modes of the output and the live
// inputs, a copy of the timeline, the bound clips and the live-DMX
// subscribers). It has no threads of its own; its subclasses' threads wait on
// its control event, and the output queues and mixers call its virtual
// operations for the time of the next frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/LockObj.h"
#include "common/model/Component.h"
#include "common/model/DeviceMode.h"
#include "common/model/Timeline.h"
#include "platform/core/Event.h"

struct CompPlayerBind;

// Play states.
enum PlayState : int {
    kPlayInitial = 1,
    kPlayCueing = 2,
    kPlayPaused = 3,
    kPlayPlaying = 4,
};

// Copy of a kernel's transport block.
struct PlayStatus {
    int32_t state;
    double videoPosition;  // next video frame to compose (ms)
    double videoOutputPosition;  // last video frame handed to the device (ms)
    double audioPosition;
    double audioOutputPosition;
    int64_t rangeLength;
    int64_t rangeStart;
    int64_t rangeEnd;
    int64_t loopStart;  // -1 unless the last PlayRange had a mode
    int64_t loopEnd;
    int32_t loopFlag;  // SetLoop: the range end starts the range again
    int32_t playMode;  // 2 loop the range, 3 play the range once
    int32_t restartFlag;  // the positions jumped: sources re-seek
};

// The same record under the name the timeline and trim windows use.
using PlayStateRecord = PlayStatus;

// Main output, second output, live inputs 0 to 3; null keeps that mode.
struct PlayKernelModeSet {
    CDeviceMode* modes[6] = {};
};
using DeviceModeSet = PlayKernelModeSet;

// A subscriber of the computed DMX universes (4 x 512 bytes).
using LiveDmxCallback = void (*)(unsigned char* universes, int length, void* context);
struct LiveDmxData {
    LiveDmxCallback callback;
    void* context;
};

// Live-input modes run in the main output's format unless they are the
// "DEFAULT_OUT_MODE" placeholder, which keeps every field it sets itself.
void MergeDeviceModeDefaults(CDeviceMode* mode, const CDeviceMode* defaults);

class CProject;

class PlayKernel {
public:
    // project: what the kernel takes its timeline from again and steps
    // through; it outlives the kernel (null: none).
    explicit PlayKernel(CProject* project = nullptr);
    virtual ~PlayKernel();
    PlayKernel(const PlayKernel&) = delete;
    PlayKernel& operator=(const PlayKernel&) = delete;

    // Modes and windows. The three window values are the owners the output
    // player is created with: A the preview window, B the second, C the
    // auxiliary one.
    virtual int SetDeviceModes(const PlayKernelModeSet* modes);
    virtual int SetPreviewWindow(int64_t value) { return SetOwnerA(value); }
    virtual int SetSecondWindow(int64_t value) { return SetOwnerB(value); }
    virtual int SetAuxWindow(int64_t value) { return SetOwnerC(value); }
    int SetOwnerA(int64_t value);
    int SetOwnerB(int64_t value);
    int SetOwnerC(int64_t value);
    virtual void ReopenOutputs(int = 0) {}
    virtual int Shutdown() { return 0; }
    virtual int CheckStopMarkers() { return 0; }
    virtual int TraceSaturation() { return 0; }

    // Frame hooks of the output queues and mixers.
    virtual int PrepareFrame() { return 0; }
    virtual int PrepareVideoFrame() { return 0; }
    virtual int PrepareAudioFrame() { return 0; }
    virtual int AdvanceVideoFrame() { return 0; }
    virtual int AdvanceAudioFrame() { return 0; }
    // Played picture time so far (100 ns) into both outputs.
    virtual int GetClipCoverage(double*, double*) { return 0; }
    virtual int GetVideoTime(double* start, double* end);
    virtual int GetAudioTime(double* start, double* end);
    virtual int SetVideoOutputTime(int, int64_t, int64_t) { return 0; }
    virtual int SetAudioOutputTime(int, int64_t, int64_t) { return 0; }
    virtual int GetBufferFill() { return 0; }
    virtual int CloseOutputs() { return 0; }
    virtual int OpenOutputs() { return 0; }
    virtual int RunOutputs() { return 0; }
    virtual int SetStereoGain(int, int, int) { return 0; }
    virtual int GetStereoLevel(int*, int*) { return 0; }
    virtual int SetChannelGain(int, int) { return 0; }
    virtual int GetChannelLevel(int, int*) { return 0; }

    // Transport.
    virtual int SetPlayRange(double from, double to);
    virtual int PlayRange(double from, double to, int mode);
    virtual int Play(int mode);
    virtual int Seek(double time, int flag);
    virtual int Pause();
    // The pause's state change alone: the displays still follow the outputs
    // when an end was reached (the transport's pause parks the play first).
    int PauseKeepingEnd();
    virtual int Stop();
    virtual int StepForward(int);
    virtual int StepBackward(int);
    virtual int Hold();
    virtual void RestartPreview(int) {}
    virtual int StartBuffering() { return -1; }
    virtual int IsBuffering() { return 0; }
    virtual int StopOutputs() { return -1; }
    virtual int StartOutputs() { return -1; }
    // The base stores the rectangles; the application kernel also sizes
    // the windows of its output devices.
    virtual void SetOutputWindowRect(int x, int y, int w, int h) { SetVideoWindowRect(x, y, w, h); }
    virtual void SetPreviewWindowRect(int x, int y, int w, int h) { SetAuxWindowRect(x, y, w, h); }
    virtual void SetThirdWindowRect(int x, int y, int w, int h) { SetAuxWindowRect(x, y, w, h); }
    void SetVideoWindowRect(int x, int y, int w, int h);
    void SetAuxWindowRect(int x, int y, int w, int h);
    // Values the video mixer passes on to output-device operations that no
    // device implements.
    virtual int PassToVideoDevice1(int, int, int, int) { return -1; }
    virtual int PassToVideoDevice2(int, int, int, int) { return -1; }
    virtual int PassToVideoDevice3(int, int, int, int) { return 0; }
    virtual int PassToVideoDevice4(int, int, int, int) { return 0; }
    virtual int PassToVideoDevice5(int, int, int, int) { return 0; }

    // Positions.
    virtual int64_t GetFrame();
    virtual double GetPositionMs();
    virtual int64_t GetOutputFrame();
    virtual double GetOutputPositionMs();
    // What the displays follow: while playing from the output queue (a
    // loop going back to its start included), the frame the outputs were
    // handed last (the fill position runs the queue's depth ahead of it);
    // otherwise the position itself.
    double GetShownPositionMs();
    int64_t GetShownFrame() { return FrameOf(GetShownPositionMs()); }
    virtual int SeekFrame(double frames);
    virtual int SeekMs(double ms);
    // The mark: a pending end limit that seeks and steps do not pass (-1.0
    // none). Clearing it also forgets the pending seek target, except while
    // scrubbing, when that target is the position shown.
    virtual void ClearEndLimit();
    // What the fixture windows call before they seek inside their clip.
    void ResetMark() { ClearEndLimit(); }
    double Mark() const { return m_fEndLimit; }

    // Bound clips: the base only keeps the bound-list mode; the application
    // kernel binds the clips (BindClipList and its siblings).
    virtual int BindClips(CComponentList*, int value) { return SetBoundListMode(value); }
    virtual int BindClip(CComponent*, int value) { return SetBoundListMode(value); }
    virtual int UnbindAll() { return ClearBoundListMode(); }
    // Bound-list mode 1 with the value; mode 0 (the timeline plays).
    int SetBoundListMode(int value);
    int ClearBoundListMode();
    virtual int BindClipsForPreview(CComponentList*, int) { return 0; }
    virtual int BindClipForPreview(CComponent*, int) { return 0; }
    virtual int UnbindAllCounted() { return 0; }

    // Clip edits pushed into the playing sources (the application kernel's).
    virtual int UpdateClipSource(const void*, CComponent*) { return 0; }
    virtual int UpdateBoundClip(CComponent*) { return 0; }
    virtual int UpdateClipSourceParam(const void*, CComponent*) { return 0; }
    virtual int RebindClip(CComponent*) { return 0; }
    virtual int ApplyClipList(CComponentList*) { return 0; }
    virtual int ApplyClip(CComponent*) { return 0; }
    virtual int ReleaseBoundClip(CComponent*) { return 0; }
    virtual int ReloadClip(CComponent*) { return 0; }
    virtual int FindBoundSource(CComponent*) { return 0; }
    virtual int FindBoundSource2(CComponent*) { return 0; }
    virtual int RestartBoundSources() { return 0; }

    // The loop flag: at the end of the play range the play clock starts the
    // range again instead of pausing.
    virtual void SetPreviewFlag(int flag) { SetLoop(flag); }
    virtual int GetPreviewFlag() { return GetLoop(); }
    void SetLoop(int flag);
    int GetLoop() const;
    virtual int GetOutputSize(int*, int*) { return -1; }
    virtual void GetStatus(PlayStatus* out) { GetPlayState(out); }
    // A copy of the transport block under the play lock; nothing for null.
    void GetPlayState(PlayStateRecord* out);
    virtual int SetTimeline(const CTimeline* timeline);
    virtual void NotifyClipsChanged();
    virtual void NotifyChangeQuiet();
    virtual int WaitScheduled(int) { return -1; }
    virtual void BeginScrub(int count);
    virtual int EndScrub();
    virtual int IsScrubbing();
    virtual int GetState();
    virtual void SetAutoFlag(int flag);
    // A still of the current output picture; -1 without a player.
    virtual int CaptureFrame(void** pixels, int* bytes, int* stride, int* width, int* height,
                             int value, int keepAlpha);
    virtual int ReadDmxUniverse(void*, int, int) { return 0; }
    // The second block of a universe (which channels a clip owns).
    virtual int ReadDmxInputUniverse(void*, int, int) { return 0; }
    virtual int SetVideoLayerCount(int count);
    virtual int SetAudioLayerCount(int count);
    virtual void SetTimelineOrigin(int64_t origin);
    virtual int64_t GetTimelineOrigin();

    void ResetControlEvent() { m_ControlEvent.reset(); }
    void SetControlEvent() { m_ControlEvent.set(); }
    // One frame of the main output mode in ms.
    double FrameDurationMs() const;
    // The project the kernel was made with (null: none).
    CProject* Project() const { return m_pProject; }
    int GoToStart();
    int GoToNextEdit();
    int GoToPrevEdit();
    int GoToMarker(int index);
    int GoToNextMarker();
    int GoToPrevMarker();
    int GoToAdjacentMarker(bool forward);
    int StepBy(int sign);
    int AddLiveDmxCallback(LiveDmxCallback callback, void* context);
    int RemoveLiveDmxCallback(const void* context);
    // Overrides write into the first universe (512 values) on every render,
    // after the timeline's DMX and before the universes go out. Removal
    // waits for a call in progress, so once it returns the context is never
    // called again. -1 for a null callback or context.
    int AddLiveDmxOverride(LiveDmxCallback callback, void* context);
    int RemoveLiveDmxOverride(const void* context);
    // Writes the overrides into universe (kDmxUniverseSize values); how
    // many ran.
    int ApplyLiveDmxOverrides(unsigned char* universe);
    int LiveDmxOverrideCount();
    // Replaces the clip with the same object id in the played timeline copy
    // by a deep copy of clip (an edit made in a dialog shows at once). 0, or
    // -1 when no clip of the copy has that id.
    virtual int UpdateClip(const CComponent* clip);
    int UpdateClipById(const CComponent* clip) { return UpdateClip(clip); }
    // How many DMX renders ran (tests and benchmarks wait on it).
    int64_t DmxRenderCount() const { return m_nDmxRenders.load(); }
    // Waits until a render that started after the call has finished; false
    // when none did within timeoutMs.
    bool WaitDmxRender(int timeoutMs);
    // Runs under the timeline copy's lock after UpdateClip replaced clip (in
    // place: same object, new content).
    virtual void OnClipReplaced(CComponent*) {}

    // Calls of the application shell.
    void SetPlayMode(int mode);
    int SeekFrames(double frame) { return SeekFrame(frame); }
    void SignalControl() { SetControlEvent(); }
    int GetCurrentFrame(void** pixels, int* bytes, int* stride, int* width, int* height, int value,
                        int keepAlpha) {
        return CaptureFrame(pixels, bytes, stride, width, height, value, keepAlpha);
    }

    // Frame number (program rate) of a time in ms.
    static int64_t FrameOf(double ms);
    // One frame at the program rate in ms.
    static double ProgramFrameMs();
    // A time in ms as the log writes it (timecode at the program rate).
    static std::string TimecodeText(double ms);

    // ---- state (the subclasses and the queue threads read these) ----
    std::atomic<int> m_nAppFlag{0};
    CLockObj m_SubscriberLock;
    std::vector<LiveDmxData*> m_Subscribers;
    // Held while the subscribers are called; removal waits for it.
    std::recursive_mutex m_DispatchMutex;
    std::mutex m_OverrideMutex;  // held while the overrides run
    std::vector<LiveDmxData> m_Overrides;
    std::atomic<int64_t> m_nDmxRenders{0};
    std::mutex m_RenderWaitMutex;
    std::condition_variable m_RenderWaitCv;
    // Counts a finished render and wakes WaitDmxRender.
    void MarkDmxRender();
    int64_t m_nLastStopMarkerFrame = 0;
    int64_t m_nOwnerA = 0, m_nOwnerC = 0, m_nOwnerB = 0;
    CDeviceMode m_MainMode, m_SecondMode, m_LiveModes[4];
    std::atomic<int> m_nHoldCount{0};
    std::atomic<int> m_nBindFlag{0};  // bound-list mode: 0 timeline, 1 or 2 bound clips
    std::atomic<int> m_nExportFlag{0};
    std::atomic<int> m_nBindValue{0};
    std::vector<CompPlayerBind*> m_Bindings;  // playing bindings, owned by the subclass
    CLockObj m_BindLock;
    std::atomic<int> m_nLoopWork{0};
    std::atomic<int> m_nScrubCount{0};
    CProject* const m_pProject;
    CTimeline m_Timeline;
    int64_t m_nTimelineOrigin = 0;
    hx::Event m_ControlEvent{true, false};
    std::atomic<int> m_nScrub{0};
    int m_nAutoFlag = 1;
    double m_fSeekTarget = 0;
    std::atomic<int> m_nDirection{0};
    int m_nVideoLayers = 0, m_nAudioLayers = 0;
    int m_nOne = 1;

    // Transport block (under m_PlayLock; the state is also read without it).
    std::atomic<int> m_nPlayState{kPlayInitial};
    double m_fVideoPos = 0, m_fVideoOutPos = 0, m_fAudioPos = 0, m_fAudioOutPos = 0;
    int64_t m_nRangeLength = -1, m_nRangeStart = -1, m_nRangeEnd = -1, m_nLoopStart = -1,
            m_nLoopEnd = -1;
    int m_nPlayMode = 0;
    std::atomic<int> m_nRestartFlag{0};
    // A loop's go-back, and the play's end, are decided by the filler the
    // queue's depth ahead of the outputs, and the play stands paused until
    // the control thread starts it again at the range's start (or parks it
    // at the frame shown): meanwhile the outputs still show the last frames
    // before it, and the displays follow them. Set by the clock with the
    // go-back or the end, cleared when the transport next changes.
    std::atomic<bool> m_bPlayEnding{false};
    CLockObj m_PlayLock;

    int m_VideoRect[4] = {}, m_AuxRect[4] = {};
    std::atomic<int> m_nChangeCount{0};
    std::atomic<int> m_nQuietChangeCount{0};
    std::atomic<int64_t> m_nTimelineId{0};
    double m_fEndLimit = -1.0;
    std::atomic<int> m_nLoopFlag{0};
};
