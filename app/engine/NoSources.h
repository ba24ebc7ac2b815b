/*
 * Implements the SourceHost interface with fixed answers and no data of its own, so no call
 * depends on an earlier one. Calls that would create, cue, run or seek a source report failure
 * with -1, queries answer zero or false, and the setters have empty bodies. A caller can therefore
 * go through its usual sequence and meet the same results as with a key that was never created.
 */
#pragma once
// A source host that holds no source: every key is unknown, every call does
// nothing (or answers as for an unknown key). The kernel runs on it before it
// has a player; a test derives from it to watch one call alone.

#include "app/engine/KernelPlayer.h"

class NoSources : public SourceHost {
public:
    void SetOutputMode(const CDeviceMode&) override {}
    void ReleaseAll() override {}
    int SourceCount() override { return 0; }
    bool HasSource(SourceKey) override { return false; }
    // Fails without writing the key, so a caller must check for -1 before it uses its key
    // variable.
    int CreateSource(const char*, SourceKey*, CComponent*, int, int, int) override { return -1; }
    void AttachVideo(SourceKey, int) override {}
    void AttachAudio(SourceKey) override {}
    void DetachSource(SourceKey) override {}
    void ReleaseSource(SourceKey) override {}
    void ResetSource(SourceKey) override {}
    bool IsMarkedForRelease(SourceKey) override { return false; }
    void MarkSourceForExport(SourceKey) override {}
    int CueSource(SourceKey, CComponent*, CompPlayerBind*, int64_t) override { return -1; }
    int RunSource(SourceKey, float) override { return -1; }
    void StopSource(SourceKey) override {}
    int SeekSource(SourceKey, int64_t, int, int, int) override { return -1; }
    int SourceState(SourceKey) override { return 0; }
    // Both positions stay unwritten; the false result tells the caller not to read them.
    bool SourcePositions(SourceKey, int64_t*, int64_t*) override { return false; }
    void SetSourceIdle(SourceKey, int) override {}
    void SetSourceScrubbing(SourceKey, int) override {}
    void SetSourcePaused(SourceKey, int) override {}
    bool SourceHasNewFrame(SourceKey) override { return false; }
    void SetSourceClipTimes(SourceKey, const CComponent*) override {}
    void SetSourceTimes(SourceKey, int64_t, int64_t, int64_t) override {}
    void SetSourceFieldMode(SourceKey, int) override {}
    void SetSourceMutes(SourceKey, int, int, int, int) override {}
    void ClearSourceHold(SourceKey) override {}
    void MarkSourceReloaded(SourceKey) override {}
    void UpdateSourceEffects(SourceKey, const CComponent*) override {}
    void UpdateSourceParams(SourceKey, const CComponent*) override {}
    void ReloadSource(SourceKey) override {}
    void SetSourceChannelGain(SourceKey, int, int) override {}
    void SetSourceChannelOutput(SourceKey, int, int) override {}
    void SetSourceChannelRoute(SourceKey, int, int, int) override {}
    // Unlike SourcePositions, this clears the outputs although it fails, so a meter drawn without
    // checking the result shows silence. Either pointer may be null.
    int SourceLevels(SourceKey, int, int* a, int* b) override {
        if (a) *a = 0;
        if (b) *b = 0;
        return -1;
    }
};
