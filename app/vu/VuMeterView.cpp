/*
 * Shows audio levels on one panel per output pair and per audio track, and carries the gains set
 * there back to the project and the level source. A sampling worker puts track levels with their
 * play position into a queue; a display worker takes out the record that fits the frame being
 * output and passes it to the panels. m_MeterLock guards the panel lists and the track list's own
 * lock guards the tracks. The workers are stopped before panels are deleted and started once new
 * ones exist.
 */
#include "app/vu/VuMeterView.h"

#include <QComboBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "app/vu/VuPanels.h"
#include "app/model/Project.h"
#include "common/core/RegistryAccess.h"
#include "common/kit/KitMessages.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/StringTable.h"

// ---- queue ----------------------------------------------------------------------------

bool VuLevelQueue::Push(const VuLevelRecord& r) {
    // A ring that leaves one slot unused, so that equal indices can only mean empty; it holds
    // kCapacity - 1 records. When it is full the new record is refused and the old ones stay.
    std::lock_guard g(m_Lock);
    const int next = (m_nWrite + 1) % kCapacity;
    if (next == m_nRead) return false;
    m_Records[static_cast<size_t>(m_nWrite)] = r;
    m_nWrite = next;
    return true;
}
// Copies the oldest record without taking it out, so the display worker can look at one that is
// still ahead of the output and leave it for the next pass.
bool VuLevelQueue::Peek(VuLevelRecord* out) {
    std::lock_guard g(m_Lock);
    if (m_nRead == m_nWrite) return false;
    *out = m_Records[static_cast<size_t>(m_nRead)];
    return true;
}
bool VuLevelQueue::Drop() {
    std::lock_guard g(m_Lock);
    if (m_nRead == m_nWrite) return false;
    m_nRead = (m_nRead + 1) % kCapacity;
    return true;
}
int VuLevelQueue::Count() {
    std::lock_guard g(m_Lock);
    // Adding kCapacity keeps the difference from going negative once the write index has wrapped:
    // with a capacity of 8, write 2 and read 5 give 5 records.
    return (m_nWrite - m_nRead + kCapacity) % kCapacity;
}

namespace vu {
// Each pair takes 9 bytes: the even channel's gain, the odd channel's gain and the link flag. Pair
// 2 thus starts 18 bytes after kGainsOffset. The gains are copied bytewise because such offsets
// are not aligned for a float. k is not checked; the block has to hold that pair.
PairGains ReadPair(const uint8_t* block, int k) {
    PairGains g;
    const uint8_t* p = block + kGainsOffset + 9 * k;
    std::memcpy(&g.even, p, 4);
    std::memcpy(&g.odd, p + 4, 4);
    g.linked = p[8];
    return g;
}
void WritePair(uint8_t* block, int k, const PairGains& g) {
    uint8_t* p = block + kGainsOffset + 9 * k;
    std::memcpy(p, &g.even, 4);
    std::memcpy(p + 4, &g.odd, 4);
    p[8] = g.linked;
}
}  // namespace vu

namespace {
// At least one pair and at most eight, which is what the 16-entry level and gain arrays below can
// take. An odd count passes: 5 channels give two pair panels.
int ClampChannels(int n) {
    return std::clamp(n, 2, 16);
}
}  // namespace

// ---- tool -----------------------------------------------------------------------------

CVUMeterTool::CVUMeterTool(QWidget* parent) : CChildDialog(11109, parent) {
    m_bClosable = 0;
}

void CVUMeterTool::OnInitDialog() {
    CRegistryAccess reg;
    reg.SetBaseKey("Software");
    // Without a stored value the mode is 1, the clip gain entry.
    m_nMode = static_cast<int>(reg.ReadDword("DmxHalvex", "iVumeterMode", 1));
    auto* l = new QVBoxLayout(this);
    m_pCombo = new QComboBox(this);
    hx::kit::SetControlId(m_pCombo, 1003);
    m_pCombo->addItem(QString::fromStdString(hx::translateText("  Volume - Track Gain")));
    m_pCombo->addItem(QString::fromStdString(hx::translateText("  Volume - Clip Gain")));
    // Chosen before the signal is connected, so showing the stored mode neither posts a command
    // nor writes the registry. A stored value outside 0 and 1 is clamped for the list.
    m_pCombo->setCurrentIndex(std::clamp(m_nMode, 0, 1));
    l->addWidget(m_pCombo);
    connect(m_pCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_nMode = i;
        // The tool tells its parent, the meter view, which answers both commands by writing the
        // gains to the panels again. With a parent that takes no commands the choice is still
        // saved.
        if (auto* t = dynamic_cast<hx::CommandTarget*>(parentWidget()))
            hx::CommandBus::instance().post(t, i == 0 ? 33000 : 32999);
        CRegistryAccess reg;
        reg.SetBaseKey("Software");
        reg.WriteDword("DmxHalvex", "iVumeterMode", static_cast<uint32_t>(i));
    });
}

// ---- view -----------------------------------------------------------------------------

CVUMeterView::CVUMeterView(QWidget* parent, CProject* project,
                           std::shared_ptr<VuLevelSource> levels)
    : CCustomFormView(155, parent), m_pProject(project), m_pLevels(std::move(levels)) {
    vu::RegisterTexts();
    onCommand(vu::kChangeVolume, [this] { RebuildMeters(false); });
    onCommand(32999, [this] { PushGainsToPanels(); });
    onCommand(33000, [this] { PushGainsToPanels(); });
}

// The workers run on this object's members, so they have to end before the members are destroyed.
CVUMeterView::~CVUMeterView() {
    DestroyMeters();
}

void CVUMeterView::ClearFieldAfterVuBlock() {
    if (m_pProject) m_pProject->m_Header.reserved873 = 0;
}

int CVUMeterView::SetTimeline(const CTimeline* timeline) {
    if (!timeline) return -1;
    {
        CLockGuard g(m_Timeline.lock, 0);
        m_Timeline.CopyFrom(*timeline);
    }
    ReloadFromProject(true);
    return 0;
}

// Takes the channel count, the meter settings and the timeline from the project. With rebuild
// false only these copies are refreshed and the panels stay as they are. Returns -1 without a
// project.
int CVUMeterView::ReloadFromProject(bool rebuild) {
    if (!m_pProject) return -1;
    // Stops the workers before the settings and the timeline they read are replaced.
    if (rebuild) DestroyMeters();
    m_nChannels = ClampChannels(m_pProject->m_OutputMode.data.audioChannels);
    std::memcpy(m_Settings, m_pProject->m_Header.m_VuMeterState, vu::kBlockSize);
    // An id of 0 means that no timeline has been set, so there is nothing to fetch.
    if (m_Timeline.header.id != 0) {
        CLockGuard g(m_Timeline.lock, 0);
        m_pProject->FetchTimeline(&m_Timeline);
    }
    if (rebuild) {
        CreateMeters();
        LayoutMeters();
        PushGainsToPanels();
        update();
    }
    return 0;
}

void CVUMeterView::OnInitialUpdate() {
    ReloadFromProject(true);
    if (!m_pTool) {
        m_pTool = new CVUMeterTool(this);
        m_pTool->CreateHidden(this);
    }
    // The argument true makes the source take the clips' gains again, even if no clip has a
    // reading yet.
    RebuildMeters(true);
}

// The unscaled width of all panels. Six channels with a preview and three tracks of kind 2 give 4
// + 3 pair widths + 1 for the preview + 3 track widths. It must count the same panels that
// CreateMeters makes, or LayoutMeters scales them wrongly.
int CVUMeterView::NaturalWidth() {
    int tracks = 0;
    {
        CLockGuard g(m_Timeline.tracks.m_LockA, 0);
        for (CTrack* t : m_Timeline.tracks.RawArray())
            if (t->header.kind == 2) ++tracks;
    }
    const bool preview = m_Settings[vu::kShowPreviewOffset] != 0;
    return 4 + vu::kPairWidth * (m_nChannels / 2) + (preview ? vu::kPairWidth : 0) +
        vu::kTrackWidth * tracks;
}

void CVUMeterView::CreateMeters() {
    DestroyMeters();
    {
        std::lock_guard m(m_MeterLock);
        m_nChannels = ClampChannels(m_nChannels);
        for (int k = 0; k < m_nChannels / 2; ++k) {
            auto* p = new VUMeterDialog2C(this);
            p->m_nOutputPair = 1;
            p->SetTitle(QString::asprintf("M %d-%d ", 2 * k + 1, 2 * k + 2));
            const vu::PairGains g = vu::ReadPair(m_Settings, k);
            p->SetLinked(g.linked != 0);
            p->ShowInParent(this);
            p->SetGains(g.even, g.odd);
            m_Pairs.push_back(p);
        }
        if (m_Settings[vu::kShowPreviewOffset]) {
            m_pPreview = new VUMeterDialog2C(this);
            m_pPreview->SetTitle(QString::fromStdString(hx::translateText("Preview")));
            m_pPreview->ShowInParent(this);
        }
        CLockGuard g(m_Timeline.tracks.m_LockA, 0);
        // Counts only the tracks that get a panel: the second of them is A2, wherever it stands in
        // the timeline.
        int rank = 0;
        for (CTrack* t : m_Timeline.tracks.RawArray()) {
            if (t->header.kind != 2) continue;
            auto* p = new VUMeterDialog1C(this);
            p->SetTitle(QString::asprintf("A%d", ++rank));
            // The panel keeps the track's id and not a pointer, and is matched by it whenever
            // gains or levels pass between the two.
            p->m_nTrackId = static_cast<int64_t>(t->header.id);
            p->ShowInParent(this);
            p->SetGain(t->header.volume, 0);
            m_Tracks.push_back(p);
        }
    }
    // Started last, when the lists are full and the locks above have been released.
    StartThreads();
}

void CVUMeterView::StartThreads() {
    // A worker that is already running is left alone, so calling this again does not start a
    // second one.
    if (!m_Sampler.running())
        m_Sampler.start(
            [this](hx::Event& stop) {
                for (;;) {
                    // Index 0 is the stop event. Otherwise a pass begins when m_Update is set or
                    // after 50 ms; with the 10 ms wait below that is about 60 ms a round. That
                    // second wait also keeps the loop from spinning while m_Update stays set.
                    if (hx::waitAny({&stop, &m_Update}, 50) == 0) return;
                    SampleOnce();
                    if (stop.wait(10)) return;
                }
            },
            "VuSample");
    if (!m_Display.running())
        m_Display.start(
            [this](hx::Event& stop) {
                for (;;) {
                    const int r = hx::waitAny({&stop, &m_Update}, 70);
                    if (r == 0) return;
                    DisplayOnce();
                    // Only the display worker resets the event, after its pass, so until then it
                    // can wake the sampler too.
                    if (r == 1) m_Update.reset();
                    if (stop.wait(10)) return;
                }
            },
            "VuDisplay");
}

void CVUMeterView::StopThreads() {
    m_Display.finish(4000);
    m_Sampler.finish(4000);
}

void CVUMeterView::DestroyMeters() {
    // Must come before the lock is taken: the display worker needs m_MeterLock to finish its pass,
    // and waiting for it while holding the lock would block both.
    StopThreads();
    std::lock_guard m(m_MeterLock);
    delete m_pPreview;
    // The pointer and the lists are emptied, so a second call, as from the frame's destructor and
    // then the view's, deletes nothing twice.
    m_pPreview = nullptr;
    for (auto* p : m_Pairs) delete p;
    for (auto* p : m_Tracks) delete p;
    m_Pairs.clear();
    m_Tracks.clear();
}

void CVUMeterView::LayoutMeters() {
    const int w = width(), h = height();
    const int nw = std::max(1, NaturalWidth());
    // Panels are stretched to fill the view but never shrunk below their natural size: a natural
    // width of 400 in a view of 600 gives 1.5, in a view of 300 it gives 1.
    double xs = static_cast<double>(std::max(w, nw)) / nw;
    double ys = static_cast<double>(std::max(h, vu::kPanelHeight)) / vu::kPanelHeight;
    if (xs == 0) xs = 1;
    if (ys == 0) ys = 1;
    const int ph = static_cast<int>(ys * vu::kPanelHeight);
    const int pw = static_cast<int>(xs * vu::kPairWidth);
    const int tw = static_cast<int>(xs * vu::kTrackWidth);
    if (m_pTool) m_pTool->hide();
    std::lock_guard m(m_MeterLock);
    int x = 1;
    if (m_pPreview && m_Settings[vu::kShowPreviewOffset]) {
        m_pPreview->setGeometry(x, 0, pw, ph);
        m_pPreview->show();
        x += pw;
    }
    for (auto* p : m_Pairs) {
        p->setGeometry(x, 0, pw, ph);
        p->show();
        x += pw;
    }
    for (auto* p : m_Tracks) {
        p->setGeometry(x, 0, tw, ph);
        p->show();
        x += tw;
    }
    // The minimum is the unscaled size. When the frame gets smaller than this, its scroll area
    // scrolls instead of squeezing the panels.
    setMinimumSize(nw, vu::kPanelHeight);
}

void CVUMeterView::resizeEvent(QResizeEvent* e) {
    CCustomFormView::resizeEvent(e);
    LayoutMeters();
}

// Settings and track volumes go to the panels; PullGainsFromPanels is the way back. Nothing is
// stored in the project or sent to the source here.
void CVUMeterView::PushGainsToPanels() {
    CLockGuard tl(m_Timeline.tracks.m_LockA, 0);
    for (size_t k = 0; k < m_Pairs.size(); ++k) {
        const vu::PairGains g = vu::ReadPair(m_Settings, static_cast<int>(k));
        m_Pairs[k]->SetGains(g.even, g.odd);
        m_Pairs[k]->SetLinked(g.linked != 0);
    }
    std::lock_guard m(m_MeterLock);
    for (CTrack* t : m_Timeline.tracks.RawArray()) {
        if (t->header.kind != 2) continue;
        for (auto* p : m_Tracks)
            if (p->m_nTrackId == static_cast<int64_t>(t->header.id))
                p->SetGain(t->header.volume, 0);
    }
    ClearFieldAfterVuBlock();
}

// Overwrites the settings and the track volumes with what the panels show. A value changed in the
// settings has to be pushed to the panels first or it is lost here. Pairs without a panel keep
// their stored gains.
void CVUMeterView::PullGainsFromPanels() {
    for (size_t k = 0; k < m_Pairs.size(); ++k) {
        vu::PairGains g;
        m_Pairs[k]->GetGains(&g.even, &g.odd);
        g.linked = m_Pairs[k]->Linked() ? 1 : 0;
        vu::WritePair(m_Settings, static_cast<int>(k), g);
    }
    CLockGuard tl(m_Timeline.tracks.m_LockA, 0);
    std::lock_guard m(m_MeterLock);
    for (CTrack* t : m_Timeline.tracks.RawArray()) {
        if (t->header.kind != 2) continue;
        for (auto* p : m_Tracks)
            if (p->m_nTrackId == static_cast<int64_t>(t->header.id)) {
                float gain = 0;
                p->GetGain(&gain, nullptr);
                t->header.volume = gain;
            }
    }
    ClearFieldAfterVuBlock();
}

// Keeps the existing panels: it collects their gains, stores them in the project and hands the
// output gains to the source. With reset the clips' gains are treated as changed in any case.
void CVUMeterView::RebuildMeters(bool reset) {
    if (!m_pProject) return;
    PullGainsFromPanels();
    std::memcpy(m_pProject->m_Header.m_VuMeterState, m_Settings, vu::kBlockSize);
    if (m_Timeline.header.id != 0) m_pProject->StoreTrackLayout(&m_Timeline);
    int count = reset ? 1 : 0;
    VuTransport transport;
    if (m_pLevels && m_pLevels->ReadTransport(&transport)) {
        if (!transport.playing) {
            CLockGuard tl(m_Timeline.tracks.m_LockA, 0);
            // The null array asks for the count alone, and a result of -1, no kernel, counts as 0.
            // While playing this is skipped, so the clips' gains are passed as changed only on
            // reset.
            count += std::max(0, m_pLevels->ReadTrackLevels(nullptr, m_Timeline.tracks.GetSize()));
        }
        int gains[2 * 8] = {};
        // As many channels as there are pair panels, held to the size of the array. The gains are
        // cut to whole numbers: 75.9 goes out as 75.
        const int channels =
            static_cast<int>(std::min<size_t>(2 * m_Pairs.size(), std::size(gains)));
        for (int p = 0; p < channels / 2; ++p) {
            const vu::PairGains g = vu::ReadPair(m_Settings, p);
            gains[2 * p] = static_cast<int>(g.even);
            gains[2 * p + 1] = static_cast<int>(g.odd);
        }
        m_pLevels->ApplyGains(gains, channels, count != 0);
    }
    if (count) hx::CommandBus::instance().post(nullptr, 33411);
    ClearFieldAfterVuBlock();
}

// Sets all eight pairs of the block, also those without a panel. The link flags and the track
// gains stay as they are.
int CVUMeterView::SetAllGains(float gain) {
    for (int k = 0; k < 8; ++k) {
        vu::PairGains g = vu::ReadPair(m_Settings, k);
        g.even = g.odd = gain;
        vu::WritePair(m_Settings, k, g);
    }
    // Push before pull: RebuildMeters starts by reading the panels, and old values there would
    // undo the new gain.
    PushGainsToPanels();
    PullGainsFromPanels();
    RebuildMeters(false);
    return 0;
}

// Both arrays need 16 entries. Channel 5, for example, is the odd one of pair 2. Each flag is
// cleared once its gain is taken, and if none was set nothing is stored or sent.
int CVUMeterView::SetChangedGains(const float* gains, int* changed) {
    if (!gains || !changed) return -1;
    bool any = false;
    for (int i = 0; i < 16; ++i) {
        if (!changed[i]) continue;
        vu::PairGains g = vu::ReadPair(m_Settings, i / 2);
        (i % 2 ? g.odd : g.even) = gains[i];
        vu::WritePair(m_Settings, i / 2, g);
        changed[i] = 0;
        any = true;
    }
    if (any) {
        PushGainsToPanels();
        PullGainsFromPanels();
        RebuildMeters(false);
    }
    return 0;
}

// ---- workers ----------------------------------------------------------------------------

void CVUMeterView::SampleOnce() {
    VuTransport transport;
    // Before the kernel has ever been started nothing is sampled.
    if (!m_pLevels || !m_pLevels->ReadTransport(&transport) || !transport.started) return;
    // With the queue full the pass ends before the levels are touched, so they don't decay for a
    // sample that could not be queued.
    if (m_Queue.Count() >= VuLevelQueue::kCapacity - 1) return;
    m_Working.position = transport.frame;
    // Each level loses a quarter per sample, 1000, 750, 562, 421, and the source then overwrites
    // those of tracks that have a reading. A track whose clip has ended thus falls off gradually
    // instead of freezing.
    for (int32_t& l : m_Working.level) l = static_cast<int32_t>(static_cast<double>(l) * 0.75);
    m_pLevels->ReadTrackLevels(m_Working.level, static_cast<int>(std::size(m_Working.level)));
    m_Queue.Push(m_Working);
}

void CVUMeterView::DisplayOnce() {
    VuTransport transport;
    if (!m_pLevels || !m_pLevels->ReadTransport(&transport)) return;
    const bool running = transport.playing;
    const int64_t outPos = transport.outputFrame;
    const int64_t curPos = transport.frame;
    VuLevelRecord chosen;
    bool have = false;
    if (running) {
        // Waits for the sampler in steps of 5 ms, 20 ms at most over the whole pass, when the
        // queue has run empty.
        for (int waited = 0;;) {
            VuLevelRecord r;
            if (!m_Queue.Peek(&r)) {
                if (waited >= 20) break;
                hx::Event().wait(5);
                waited += 5;
                continue;
            }
            // Takes the first record at or after the frame being output and leaves it in the
            // queue. With output at 100 and records at 96, 99 and 102, the first two are dropped
            // and 102 is shown until the output has passed it. If the output frame is ahead of the
            // play position, no record fits and the queue is emptied.
            if (outPos <= curPos && outPos <= r.position) {
                chosen = r;
                have = true;
                break;
            }
            m_Queue.Drop();
        }
    } else {
        VuLevelRecord r;
        // When not playing there is no output frame to match: the newest record is shown and the
        // queue is left empty, so that old positions don't remain for the next start.
        while (m_Queue.Peek(&r)) {
            m_Queue.Drop();
            chosen = r;
            have = true;
        }
    }
    // Without a record the panels keep their last levels, the output pairs included.
    if (!have) return;
    // Read before the panels' locks are taken: the source may wait for its
    // kernel, which never waits for the meters.
    int levels[16] = {};
    bool saturated = false;
    const int channels = ClampChannels(m_nChannels);
    if (!m_pLevels->ReadOutputLevels(levels, channels, &saturated)) return;
    CLockGuard tl(m_Timeline.tracks.m_LockA, 0);
    std::lock_guard m(m_MeterLock);
    for (int c = 0; c < channels; c += 2) {
        // The panel list can be shorter than the channel count suggests, for instance when the
        // count is odd.
        if (static_cast<size_t>(c / 2) < m_Pairs.size())
            m_Pairs[static_cast<size_t>(c / 2)]->SetLevels(static_cast<float>(levels[c]),
                                                           static_cast<float>(levels[c + 1]),
                                                           saturated ? 1 : 0);
    }
    const auto& tracks = m_Timeline.tracks.RawArray();
    // Levels are stored by the track's place in the timeline, counting tracks of every kind, so j
    // is used as the index and not the panel's rank.
    for (size_t j = 0; j < tracks.size() && j < 128; ++j) {
        if (tracks[j]->header.kind != 2) continue;
        for (auto* p : m_Tracks)
            if (p->m_nTrackId == static_cast<int64_t>(tracks[j]->header.id))
                p->SetLevel(static_cast<float>(chosen.level[j]));
    }
    // Counts only the passes that reached the panels.
    ++m_nDisplayPasses;
}

#include "moc_VuMeterView.cpp"
