// TrimPlayKernel: the trim window's own play kernel. It owns a trim output
// player (the first secondary output device of the device manager) and one
// video and one audio source for the clip being trimmed; its clocks count
// media time in 100 ns units and move one frame each time the player's
// queues build one while it plays. The window drives it from the UI thread
// and from its position thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/engine/CompPlayerBind.h"
#include "app/engine/KernelPlayer.h"
#include "app/engine/PlayKernel.h"
#include "app/engine/output/OutputPlayer.h"

class CTrimOutPlayer;

class TrimPlayKernel : public PlayKernel {
public:
    enum PlayerState : int { kStopped = 0, kPaused = 1, kPlaying = 2 };
    // output: the seams the trim output player is made with (none: the
    // player finds no device).
    explicit TrimPlayKernel(OutputPlayerSeams output = {});
    ~TrimPlayKernel() override;

    // ---- clocks (100 ns of media time)
    int AdvanceVideoFrame() override;
    int AdvanceAudioFrame() override;
    int GetVideoTime(double* now, double* next) override;
    int GetAudioTime(double* now, double* next) override;
    int StopOutputs() override;
    // The video clock while a player exists and the state is not stopped, else 0.
    int64_t Position();
    // The video clock, whatever the state.
    int64_t ClockPosition();
    // All four clocks to t.
    void SeekClocks(int64_t t);
    int Stop() override;

    // ---- player
    // Makes the trim output player on the preview window (the QWidget the
    // output shows in, as an integer; 0 for none); negative when it cannot
    // be made (no player then).
    int CreatePlayer(int64_t previewWindow, const CDeviceMode& mode);
    // Names in mode the secondary output device at position (counted from
    // 0) of the program's device manager, its index within its plug-in, and
    // takes that device's mode matching it; no device there leaves the mode
    // and a device index of 0. False without such a device.
    bool ChooseTrimDevice(CDeviceMode& mode, int position) const;
    void ReleasePlayer();
    bool HasPlayer() const { return m_pPlayer != nullptr; }
    CTrimOutPlayer* Player() const { return m_pPlayer.get(); }
    SourceHost* Sources() const { return m_pSources.get(); }
    SourceKey VideoSource() const { return m_Video; }
    SourceKey AudioSource() const { return m_Audio; }
    // The application kernel is paused when its main output is the device
    // the trim output plays to (a shared software renderer excepted).
    int ActivateOutputs(PlayKernel* appKernel);
    // True when the application's main output device (by name) is the trim
    // output's own; the software renderer is not shared that way.
    static bool SharesDevice(const std::string& mainDevice, const std::string& trimDevice);
    void RestartOutputs();
    void ResizePreview(int width, int height);

    // ---- transport
    // Opens the clip's media as one video and one audio source: 0, -1
    // without clip or player or when the media cannot be opened.
    int OpenMedia(const CComponent* clip, int scaleMode, int arCorrMode);
    // Plays from the position: sources that are elsewhere are sought there
    // first, so the picture follows the clock from the first frame.
    int StartPlay();
    // Pauses; the audio source scrubs on seeks when scrub is set (the video
    // source never does, so each seek shows its frame). Sources that are not
    // at the position (they played, or were stopped) are sought there: the
    // paused picture is the frame at the position.
    int PauseScrub(bool scrub, int pauseScrubMode);
    int StopPlayer(int pauseScrubMode);
    int SeekPlayer(int64_t t);
    // The media length (100 ns) from the sources, 0 without them.
    int64_t MediaLength();
    // Silences the audio source (mute, no audio or a split video clip).
    void SetAudioMute(bool mute);
    bool AudioMuted() const { return m_bAudioMuted; }
    int PlayerState() const { return m_nState.load(); }
    const CComponent& SourceClip() const { return m_SourceClip; }

private:
    void ReleaseSources();
    // Seeks both sources to t (100 ns) without waiting.
    void SeekSources(int64_t t);
    int64_t FrameLength() const;
    // One frame on (while playing) of the video or the audio clock.
    int AdvanceClock(bool video);

    const OutputPlayerSeams m_Output;
    std::unique_ptr<CTrimOutPlayer> m_pPlayer;
    std::unique_ptr<SourceHost> m_pSources;
    SourceKey m_Video{}, m_Audio{};
    CompPlayerBind m_Bind{};
    CComponent m_SourceClip;
    std::atomic<int> m_nState{kStopped};
    bool m_bAudioMuted = false;
    std::mutex m_ClockLock;
    // The window's UI thread and its position thread both drive the sources.
    std::recursive_mutex m_TransportLock;
    double m_fVideoClock = 0, m_fPrevVideo = 0, m_fAudioClock = 0, m_fPrevAudio = 0;
    int m_bReset = 0;
    // Where the sources were last sought or cued to (100 ns); -1 while they
    // play or after a stop, when they are somewhere else.
    int64_t m_nSourcesAt = -1;
};
