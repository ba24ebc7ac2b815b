// Export to file: the device the operator chose is the one the export
// starts, and the export thread ends an export exactly once.
#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <atomic>
#include <ctime>
#include <optional>

#include "app/devicemanager/ExportToFile.h"
#include "app/devicemanager/tests/DeviceTestSupport.h"
#include "common/core/RegistryAccess.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"

using namespace devtest;

namespace {

// What the dialog and the Export menu leave in the store; a null name: none.
void StoreChoice(std::optional<uint32_t> position, const char* name) {
    hx::SettingsStore& store = hx::SettingsStore::instance();
    store.deleteValue("DmxHalvex", "lastExportDevice");
    store.deleteValue("DmxHalvex", "lastExportDeviceName");
    CRegistryAccess r;
    r.SetBaseKey("Software");
    if (position) r.WriteDword("DmxHalvex", "lastExportDevice", *position);
    if (name) r.WriteString("DmxHalvex", "lastExportDeviceName", name);
}

// A kernel that plays from 0 ms and advances 40 ms a look until it stalls.
class FakeKernel : public ExportKernel {
public:
    int Play(int) override {
        ++plays;
        if (throwOnPlay) throw std::runtime_error("encoder");
        return 0;
    }
    int RunOutputDevices() override { return 0; }
    int Pause() override {
        ++pauses;
        return 0;
    }
    int GetState() override { return 4; }
    double GetCurrentMs() override {
        if (position < stallAt) position += 40;
        return position;
    }
    void SetEditState(int s) override { editState = s; }
    std::atomic<int> plays{0}, pauses{0}, editState{0};
    double position = 0, stallAt = 1e12;
    bool throwOnPlay = false;
};

// Counts the end commands the application receives.
class EndCounter : public hx::CommandTarget {
public:
    EndCounter() {
        onCommand(kEndExportToFile, [this] { ++ends; });
        hx::CommandBus::instance().setApplication(this);
    }
    ~EndCounter() override { hx::CommandBus::instance().setApplication(nullptr); }
    int ends = 0;
};

void Pump(
    int ms, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !done()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        manager =
            std::make_unique<ManagerScope>(MakeProgramFolder("export", {}, {"Export_FakeWriters"}));
    }
    void TearDown() override { manager.reset(); }
    // What the progress windows drive: the fake kernel.
    ExportKernelProvider Kernel() {
        return [this]() -> ExportKernel* { return &kernel; };
    }
    std::unique_ptr<ManagerScope> manager;
    FakeKernel kernel;
};

ExportBlock Stretch(int64_t startMs, int64_t endMs) {
    ExportBlock b;
    std::snprintf(b.fileName, sizeof b.fileName, "clip.avi");
    b.startMs = startMs;
    b.endMs = endMs;
    return b;
}

}  // namespace

// Offered: the AVI writer and the BMP sequence, in that order (the
// audio-only device and the MP4 and XDCam writers are not). The dialog shows
// the device at the stored position, and Export starts the one it showed.
TEST_F(ExportTest, TheDeviceTheDialogShowsIsTheOneTheExportStarts) {
    struct Case {
        std::optional<uint32_t> position;
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {std::nullopt, nullptr, "Fake AVI Writer"},  // a first export: the first device
        {1, nullptr, "Fake BMP Sequence"},
        {1, "Fake AVI Writer", "Fake BMP Sequence"},  // the position wins
        // The menu's format numbers lie past this list: the device used
        // last, else the first.
        {6, "Fake BMP Sequence", "Fake BMP Sequence"},
        {4, "Gone Device", "Fake AVI Writer"},
    };
    for (const Case& k : cases) {
        StoreChoice(k.position, k.name);
        {
            ExportToFileDialog dlg(nullptr, manager->get());
            dlg.show();
            auto* combo = qobject_cast<QComboBox*>(dlg.GetDlgItem(ExportToFileDialog::kIdDevice));
            ASSERT_EQ(combo->count(), 2);
            EXPECT_EQ(combo->currentText().toStdString(), k.shown);
            dlg.accept();
        }
        MixDevice* started = ChosenExportDevice(OfferedExportDevices(manager->get()));
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(DeviceName(started), k.shown);
    }

    // The operator picks another device in the dialog: that one starts.
    StoreChoice(1, "Fake BMP Sequence");
    {
        ExportToFileDialog dlg(nullptr, manager->get());
        dlg.show();
        auto* combo = qobject_cast<QComboBox*>(dlg.GetDlgItem(ExportToFileDialog::kIdDevice));
        combo->setCurrentIndex(0);
        dlg.OnDeviceChanged();
        dlg.accept();
    }
    MixDevice* started = ChosenExportDevice(OfferedExportDevices(manager->get()));
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(DeviceName(started), "Fake AVI Writer");
    EXPECT_EQ(ChosenExportDevice({}), nullptr);
}

TEST_F(ExportTest, DialogProposesADatedNameAndTakesBackWhatTheDeviceSettingsChanged) {
    StoreChoice(0, nullptr);
    ExportToFileDialog dlg(nullptr, manager->get());
    dlg.m_strExportDir = "/tmp/out/";
    dlg.m_nStartMs = 1000;
    dlg.m_nEndMs = 5000;
    const std::time_t before = std::time(nullptr);
    dlg.show();
    const std::string name = dlg.m_strFileName;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Exp_\\d{8}_\\d{6}$"))
                    .match(QString::fromStdString(name))
                    .hasMatch())
        << name;
    std::tm tm{};
    localtime_r(&before, &tm);
    char day[16];
    std::strftime(day, sizeof day, "Exp_%Y%m%d", &tm);
    EXPECT_EQ(name.rfind(day, 0), 0u) << name;
    // The device's information line shows the stretch it was given.
    EXPECT_TRUE(dlg.InfoText().startsWith(QStringLiteral("TcIn=1000 TcOut=5000")))
        << dlg.InfoText().toStdString();
    dlg.OnSettings();
    EXPECT_EQ(dlg.m_nStartMs, 2000);
    EXPECT_EQ(dlg.m_nEndMs, 7000);
    EXPECT_EQ(dlg.m_strExportDir, "/tmp/settings-folder/");
    EXPECT_EQ(dlg.m_strFileName, name);  // the name stays

    // Without export devices nothing is selected; Settings then does
    // nothing, and Export stores no choice.
    ExportToFileDialog none(nullptr, nullptr);
    none.show();
    EXPECT_EQ(
        qobject_cast<QComboBox*>(none.GetDlgItem(ExportToFileDialog::kIdDevice))->currentIndex(),
        -1);
    none.OnSettings();
    EXPECT_EQ(none.m_nStartMs, 0);
    none.accept();
    CRegistryAccess r;
    r.SetBaseKey("Software");
    EXPECT_EQ(r.ReadDword("DmxHalvex", "lastExportDevice", 99), 0u);
}

TEST_F(ExportTest, AStallingExportEndsOnceWithTheBarFull) {
    EndCounter counter;
    kernel.stallAt = 2000;  // the device stops taking frames at 2 s
    auto* dlg = new ExportProgressDialog(nullptr, Kernel());
    dlg->SetBlock(Stretch(0, 10000));
    dlg->CreateHidden(nullptr);
    dlg->ShowInside(nullptr);
    dlg->StartExport();
    Pump(20000, [&] { return counter.ends > 0; });
    EXPECT_EQ(counter.ends, 1);
    EXPECT_EQ(dlg->Progress(), 100);
    EXPECT_EQ(kernel.plays, 1);
    EXPECT_EQ(kernel.editState, 15);
    // Neither a stop nor the window's end posts it again.
    dlg->StopExport();
    delete dlg;
    Pump(300);
    EXPECT_EQ(counter.ends, 1);
}

TEST_F(ExportTest, CancelPausesTheKernelAndEndsOnce) {
    EndCounter counter;
    auto* dlg = new ExportProgressDialog(nullptr, Kernel());
    dlg->SetBlock(Stretch(0, 600000));
    dlg->ShowInside(nullptr);
    dlg->StartExport();
    Pump(400);
    auto* cancel = qobject_cast<QAbstractButton*>(dlg->GetDlgItem(2));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(kernel.pauses, 1);
    delete dlg;
    Pump(300);
    EXPECT_EQ(counter.ends, 1);
}

TEST_F(ExportTest, EmptyStretchPlaysNothingAndAFailingStartReportsAndEnds) {
    EndCounter counter;
    {
        ExportProgressDialog dlg(nullptr, Kernel());
        dlg.SetBlock(Stretch(1000, 1000));
        dlg.StartExport();
        Pump(300);
        EXPECT_EQ(kernel.plays, 0);
        EXPECT_EQ(counter.ends, 0);  // the thread posts nothing
    }
    Pump(100);
    EXPECT_EQ(counter.ends, 1);  // the stop does, once

    hx::ScriptedDialogs boxes;
    boxes.answerMessage(1);
    kernel.throwOnPlay = true;
    ExportProgressDialog dlg(nullptr, Kernel());
    dlg.SetBlock(Stretch(0, 4000));
    dlg.StartExport();
    Pump(3000, [&] { return counter.ends > 1 && !boxes.messages().empty(); });
    EXPECT_EQ(counter.ends, 2);
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.messages()[0].text, "Export error: Cannot start encoder...");
    EXPECT_EQ(boxes.messages()[0].caption, "Error");
}
