/*
 * Lets the VU meters read transport, track and output levels from the attached play kernel and
 * send gains back to it. The methods work under m_Lock, so Attach waits for a call in progress
 * before it swaps the pointer. Without a kernel the reads fail and ApplyGains does nothing.
 */
#include "app/shell/KernelVuLevelSource.h"

#include "app/engine/AppPlayKernel.h"
#include "app/engine/CompPlayerBind.h"

void KernelVuLevelSource::Attach(PlayKernel* kernel) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_pKernel = kernel;
}

bool KernelVuLevelSource::Attached() const {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_pKernel != nullptr;
}

bool KernelVuLevelSource::ReadTransport(VuTransport* out) {
    std::lock_guard<std::mutex> g(m_Lock);
    if (!m_pKernel || !out) return false;
    const int state = m_pKernel->GetState();
    // A state above kPlayInitial other than kPlayPlaying gives started without playing.
    out->started = state > kPlayInitial;
    out->playing = state == kPlayPlaying;
    out->frame = m_pKernel->GetFrame();
    out->outputFrame = m_pKernel->GetOutputFrame();
    return true;
}

int KernelVuLevelSource::ReadTrackLevels(int32_t* levels, int tracks) {
    std::lock_guard<std::mutex> g(m_Lock);
    if (!m_pKernel) return -1;
    CLockGuard b(m_pKernel->m_BindLock, 10);
    int count = 0;
    for (const CompPlayerBind* bind : m_pKernel->m_Bindings) {
        // Only the audio clips that play on a track of the timeline.
        if (!bind->sourceKey || !bind->active || bind->kind != 2 || bind->trackIndex < 0 ||
            bind->trackIndex >= tracks)
            continue;
        ++count;
        // With tracks = 4 and active audio clips on tracks 1, 1 and 6, the count is 2 and
        // levels[1] gets the later non-zero level; other entries keep what the caller put there.
        if (levels && bind->meterLevel != 0) levels[bind->trackIndex] = bind->meterLevel;
    }
    return count;
}

bool KernelVuLevelSource::ReadOutputLevels(int* levels, int channels, bool* saturated) {
    std::lock_guard<std::mutex> g(m_Lock);
    if (!m_pKernel || !levels) return false;
    for (int c = 0; c < channels; ++c) {
        int level = 0;
        m_pKernel->GetChannelLevel(c, &level);
        levels[c] = level;
    }
    if (saturated) {
        // SaturationCount is reached through AppPlayKernel; a kernel of another type reports
        // false.
        auto* app = dynamic_cast<AppPlayKernel*>(m_pKernel);
        *saturated = app && app->SaturationCount() != 0;
    }
    return true;
}

void KernelVuLevelSource::ApplyGains(const int* gains, int channels, bool clipsChanged) {
    std::lock_guard<std::mutex> g(m_Lock);
    if (!m_pKernel) return;
    // Null gains skip this loop, but the notifications still go out.
    for (int c = 0; gains && c < channels; ++c) m_pKernel->SetChannelGain(c, gains[c]);
    if (clipsChanged) m_pKernel->NotifyClipsChanged();
    m_pKernel->NotifyChangeQuiet();
}
