// The kernel's readings of what was played and its forwarding to the main
// output player.
#include <algorithm>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/ClipFields.h"

// Adds up how much unmuted picture material on the first track lies between the movie start and
// the play position, and hands level, device and window calls on to m_pPlayer. The sum is taken
// under the timeline, binding and track list locks, acquired in that order, with the clip list
// lock inside them. The forwarding calls take no lock here and return -1 while there is no player.
// The rectangle setters end in the size setters, so a size takes the same path to the player
// either way.
int AppPlayKernel::GetPlayedVideoTime(double* out1, double* out2) {
    double sum = 0;
    {
        CLockGuard tl(m_Timeline.lock, 0);
        CLockGuard bl(m_BindLock, 106);
        CLockGuard tr(m_Timeline.tracks.m_LockA, 0);
        CTrack* first = m_Timeline.tracks.GetSize() > 0 ? m_Timeline.tracks.GetAt(0) : nullptr;
        // With no first track both outputs stay untouched, whereas a first track of another kind
        // falls through and reports 0.
        if (!first) return -1;
        if (first->header.kind == kTrackVideo) {
            const double from = TimelineField<double>(m_Timeline, timelineoff::kMovieStart);
            const double to = m_fVideoPos;
            CLockGuard cl(first->clips.m_LockA, 0);
            for (const CComponent* c : first->clips.RawArray()) {
                if (!c || ClipField<int32_t>(*c, clipoff::kPictureStreams) <= 0 ||
                    ClipField<uint8_t>(*c, clipoff::kPictureMute))
                    continue;
                const double clipStart = c->header.timelineStart, clipEnd = c->header.timelineEnd;
                // Each clip is cut to the played span. With from 2000 and to 9000, clips at
                // 1000-5000 and 6000-12000 add 3000 + 3000 = 6000, which is reported as 60000000.
                // A clip wholly outside the span has e <= s and adds nothing.
                const double s = std::max(clipStart, from);
                const double e = std::min(clipEnd, to);
                if (e > s) sum += e - s;
            }
        }
    }
    const double v = std::max(sum, 0.0) * 10000;
    if (out1) *out1 = v;
    if (out2) *out2 = v;
    return 0;
}

// ---- forwarding to the main player ------------------------------------------------

int AppPlayKernel::SetStereoGain(int left, int right, int value) {
    return m_pPlayer ? m_pPlayer->SetStereoGains(left, right, value) : -1;
}
int AppPlayKernel::GetStereoLevel(int* left, int* right) {
    return m_pPlayer ? m_pPlayer->GetStereoLevels(left, right) : -1;
}
int AppPlayKernel::SetChannelGain(int channel, int value) {
    return m_pPlayer ? m_pPlayer->SetChannelGain(channel, value) : -1;
}
int AppPlayKernel::GetChannelLevel(int channel, int* level) {
    return m_pPlayer ? m_pPlayer->GetChannelLevel(channel, level) : -1;
}
int AppPlayKernel::PassToVideoDevice1(int a, int b, int c, int d) {
    return m_pPlayer ? m_pPlayer->PassToVideoDevice(1, a, b, c, d) : -1;
}
int AppPlayKernel::PassToVideoDevice2(int a, int b, int c, int d) {
    return m_pPlayer ? m_pPlayer->PassToVideoDevice(2, a, b, c, d) : -1;
}
int AppPlayKernel::PassToVideoDevice3(int a, int b, int c, int d) {
    return m_pPlayer ? m_pPlayer->PassToVideoDevice(3, a, b, c, d) : -1;
}
int AppPlayKernel::PassToVideoDevice4(int a, int b, int c, int d) {
    return m_pPlayer ? m_pPlayer->PassToVideoDevice(4, a, b, c, d) : -1;
}
int AppPlayKernel::PassToVideoDevice5(int a, int b, int c, int d) {
    return m_pPlayer ? m_pPlayer->PassToVideoDevice(5, a, b, c, d) : -1;
}

int AppPlayKernel::SetPreviewWindowSize(int width, int height) {
    m_nPreviewW = width;
    m_nPreviewH = height;
    // The player gets one row less than is stored: 720 is kept as 720 but sent as 719. Windows 1
    // and 2 get their full height.
    return m_pPlayer ? m_pPlayer->SetWindowSize(0, width, height - 1) : -1;
}

int AppPlayKernel::SetMainWindowSize(int width, int height) {
    m_nMainW = width;
    m_nMainH = height;
    return m_pPlayer ? m_pPlayer->SetWindowSize(1, width, height) : -1;
}

int AppPlayKernel::SetAuxWindowSize(int width, int height) {
    return m_pPlayer ? m_pPlayer->SetWindowSize(2, width, height) : -1;
}

void AppPlayKernel::SetOutputWindowRect(int x, int y, int w, int h) {
    PlayKernel::SetOutputWindowRect(x, y, w, h);
    SetMainWindowSize(w, h);
}

void AppPlayKernel::SetPreviewWindowRect(int x, int y, int w, int h) {
    PlayKernel::SetPreviewWindowRect(x, y, w, h);
    SetPreviewWindowSize(w, h);
}

void AppPlayKernel::SetThirdWindowRect(int, int, int w, int h) {
    // The position is ignored and no copy of the size is kept, so without a player the call has no
    // effect.
    SetAuxWindowSize(w, h);
}

void AppPlayKernel::SetTimelineOrigin(int64_t origin) {
    PlayKernel::SetTimelineOrigin(origin);
    // Stored before the player check, so the kernel holds the origin even when there is no player
    // to receive it.
    m_nTimelineValue = origin;
    if (m_pPlayer) m_pPlayer->SetTimelineValue(origin);
}
