// CVUMeterView: the row of VU meter panels of the VU window: an optional
// "Preview" panel, one panel per pair of main-output channels and one per
// audio track of the active timeline; and the gains they set.
//
// Two workers feed the panels. The sampling thread reads, every 50 ms, the
// level of every audio clip the play kernel has bound, keeps the loudest
// reading per track with a decay, stamps it with the play position and queues
// it. The display thread, every 70 ms, picks the queued record that belongs to
// the frame the output shows now and hands its levels and the output
// channels' levels to the panels, which repaint on the UI thread. A fader
// move goes the other way: the panels are read back into the view's settings
// and timeline copy, stored into the project and handed to the kernel. The
// kernel is reached only through the VuLevelSource the view is handed.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/vu/VuLevelSource.h"
#include "common/kit/KitWindows.h"
#include "common/model/Timeline.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"

class CProject;
class QComboBox;
class VUMeterDialog1C;
class VUMeterDialog2C;

struct VuLevelRecord {
    int32_t level[128] = {};
    int64_t position = 0;  // play position (frames) when sampled
};

// A ring of 64 records; one slot stays free (full when the write index
// would reach the read index).
class VuLevelQueue {
public:
    static constexpr int kCapacity = 64;
    bool Push(const VuLevelRecord& r);
    // The oldest record without taking it.
    bool Peek(VuLevelRecord* out);
    bool Drop();
    int Count();

private:
    std::mutex m_Lock;
    int m_nRead = 0, m_nWrite = 0;
    std::array<VuLevelRecord, kCapacity> m_Records{};
};

// The VU block of the project header as the view reads it.
namespace vu {
inline constexpr int kBlockSize = 119;
inline constexpr int kShowPreviewOffset = 17;
inline constexpr int kGainsOffset = 19;
struct PairGains {
    float even = 0, odd = 0;
    uint8_t linked = 0;
};
PairGains ReadPair(const uint8_t* block, int k);
void WritePair(uint8_t* block, int k, const PairGains& g);
}  // namespace vu

class CVUMeterTool : public CChildDialog {
    Q_OBJECT
public:
    explicit CVUMeterTool(QWidget* parent);
    int m_nMode = 1;

protected:
    void OnInitDialog() override;

private:
    QComboBox* m_pCombo = nullptr;
};

class CVUMeterView : public CCustomFormView {
    Q_OBJECT
public:
    // project: where the meters' settings and the tracks' gains are read
    // from and stored (null: no meters); it must outlive the view.
    // levels: what the meters read and the gains go to (none: the meters
    // stay still and the gains only go to the project). The view keeps it.
    explicit CVUMeterView(QWidget* parent = nullptr, CProject* project = nullptr,
                          std::shared_ptr<VuLevelSource> levels = nullptr);
    ~CVUMeterView() override;

    void RequestUpdate() { m_Update.set(); }
    int SetTimeline(const CTimeline* timeline);
    void RebuildMeters(bool reset);
    int SetAllGains(float gain);
    int SetChangedGains(const float* gains, int* changed);
    int ReloadFromProject(bool rebuild);
    void CreateMeters();
    void DestroyMeters();
    void LayoutMeters();
    void PushGainsToPanels();
    void PullGainsFromPanels();
    void OnInitialUpdate();
    int NaturalWidth();
    int ChannelCount() const { return m_nChannels; }

    // One pass of each worker (the threads run these; tests call them too).
    void SampleOnce();
    void DisplayOnce();

    // Panels (UI thread).
    const std::vector<VUMeterDialog2C*>& PairPanels() const { return m_Pairs; }
    const std::vector<VUMeterDialog1C*>& TrackPanels() const { return m_Tracks; }
    VUMeterDialog2C* PreviewPanel() const { return m_pPreview; }
    const uint8_t* Settings() const { return m_Settings; }
    VuLevelQueue& Queue() { return m_Queue; }
    const VuLevelRecord& Working() const { return m_Working; }
    bool ThreadsRunning() const { return m_Sampler.running() && m_Display.running(); }
    // Display passes that handed levels to the panels.
    int DisplayPasses() const { return m_nDisplayPasses.load(); }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void StartThreads();
    void StopThreads();
    void ClearFieldAfterVuBlock();

    hx::Thread m_Sampler, m_Display;
    hx::Event m_Update{true, false};
    uint8_t m_Settings[vu::kBlockSize] = {};
    VuLevelQueue m_Queue;
    VuLevelRecord m_Working;
    CVUMeterTool* m_pTool = nullptr;
    CTimeline m_Timeline;
    std::vector<VUMeterDialog1C*> m_Tracks;
    std::vector<VUMeterDialog2C*> m_Pairs;
    VUMeterDialog2C* m_pPreview = nullptr;
    std::recursive_mutex m_MeterLock;
    int m_nChannels = 2;
    CProject* const m_pProject;
    // Set once at construction: the workers read it without a lock.
    const std::shared_ptr<VuLevelSource> m_pLevels;
    std::atomic<int> m_nDisplayPasses{0};
};
