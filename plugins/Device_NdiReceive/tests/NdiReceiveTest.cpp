// The NDI input: pictures and sound of a loopback sender received, converted
// and handed to subscribers through the device's own graph; the plug-in is
// loaded from bin/MixDevices as the host loads it; the source dialog's
// search runs against the same loopback.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/core/Timecode.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/devices/ndi/NdiLib.h"
#include "plugins/Device_NdiReceive/NdiReceive.h"
#include "plugins/Device_NdiReceive/NdiSourceDialog.h"
#include "plugins/framework/tests/ModalDialogCheck.h"
#include "plugins/framework/tests/PluginTestHost.h"
#include "common/testing/WaitFor.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A loopback source: BGRA (or UYVY) pictures of one colour and a 1 kHz sine
// on every channel, 25 times a second, until it goes.
class TestSender {
public:
    TestSender(const std::string& name, int width, int height, uint32_t fourCC = kNdiFourCCBGRA)
        : m_width(width), m_height(height), m_fourCC(fourCC) {
        NdiSendCreate create;
        create.name = name.c_str();
        m_sender = NDIlib_send_create(&create);
        // The full name is the one NDI gives the source, not the short name passed in, and it is
        // what a receiver has to look for. It stays empty when the sender could not be created.
        m_full = m_sender ? NDIlib_send_get_source_name(m_sender) : "";
        // Started last, because the loop uses m_sender and the picture's size and format from its
        // first pass.
        m_thread.start([this](hx::Event& stop) { Loop(stop); }, "test-sender");
    }
    ~TestSender() {
        // The thread ends before the sender is destroyed, since the loop sends through it.
        m_thread.finish(5000);
        if (m_sender) NDIlib_send_destroy(m_sender);
    }
    const std::string& FullName() const { return m_full; }
    void SetFormatType(int type) { m_formatType.store(type); }

private:
    void Loop(hx::Event& stop) {
        const int bpp = m_fourCC == kNdiFourCCUYVY ? 2 : 4;
        std::vector<uint8_t> picture(size_t(m_width) * m_height * bpp);
        // Four bytes are one BGRA pixel or a pair of UYVY pixels, so the same step covers both
        // formats.
        for (size_t i = 0; i < picture.size(); i += 4) {
            if (bpp == 4) {  // red: B G R A
                picture[i] = 0;
                picture[i + 1] = 0;
                picture[i + 2] = 255;
                picture[i + 3] = 255;
            } else {  // red in UYVY
                picture[i] = 90;
                picture[i + 1] = 81;
                picture[i + 2] = 240;
                picture[i + 3] = 81;
            }
        }
        // One picture's worth of sound: 48,000 samples a second divided by 25 pictures.
        constexpr int kSamples = 1920;
        std::vector<float> audio(size_t(kSamples) * 2);
        // Counts on across frames, so the sine has no jump where one frame meets the next.
        int64_t sample = 0;
        // The wait both paces the loop at 40 ms and ends it as soon as the stop event is set.
        while (!stop.wait(40)) {
            NdiVideoFrame v;
            v.xres = m_width;
            v.yres = m_height;
            v.fourCC = m_fourCC;
            v.frameRateN = 25;
            v.frameRateD = 1;
            v.frameFormatType = m_formatType.load();
            v.data = picture.data();
            v.lineStrideBytes = m_width * bpp;
            NDIlib_send_send_video_v2(m_sender, &v);
            for (int s = 0; s < kSamples; ++s, ++sample) {
                const float value =
                    0.5f * static_cast<float>(std::sin(2 * kPi * 1000 * sample / 48000.0));
                // The audio is planar: the first 1920 values are the left channel and the next
                // 1920 the right, which is why the channel stride below is 1920 * 4 bytes.
                audio[size_t(s)] = value;
                audio[size_t(kSamples + s)] = value;
            }
            NdiAudioFrame a;
            a.sampleRate = 48000;
            a.channels = 2;
            a.samplesPerChannel = kSamples;
            a.data = audio.data();
            a.channelStrideBytes = kSamples * 4;
            NDIlib_send_send_audio_v2(m_sender, &a);
        }
    }

    int m_width, m_height;
    uint32_t m_fourCC;
    // Atomic because the test changes it while the sender thread reads it for each picture.
    std::atomic<int> m_formatType{kNdiFrameProgressive};
    NdiSender* m_sender = nullptr;
    std::string m_full;
    hx::Thread m_thread;
};

// A live clip's subscription: samples counted, the last picture's centre
// word and the audio's peak kept.
struct Subscriber {
    std::mutex m;
    std::condition_variable cv;
    int samples = 0;
    int redSamples = 0;
    int peak = 0;
    LONG lastLength = 0;
    LiveCallbackParams params;
    bool video;

    // The parameters hold this object's address, so it must stay where it is, and outlive the
    // device's use of the callback.
    explicit Subscriber(bool isVideo) : video(isVideo) {
        params.userData = this;
        params.callback = &Subscriber::Call;
    }
    static int64_t Call(IMediaSample* sample, int, void* self, LiveCallbackParams*) {
        auto* s = static_cast<Subscriber*>(self);
        BYTE* data = nullptr;
        if (!sample || FAILED(sample->GetPointer(&data)) || !data) return 0;
        // The device delivers samples while the test waits or reads, so the counters are touched
        // only under this lock.
        std::lock_guard<std::mutex> lock(s->m);
        const LONG length = sample->GetActualDataLength();
        s->lastLength = length;
        if (s->video) {
            // Red in UYVY: U about 90, Y about 81, V about 240.
            const size_t centre = (size_t(length) / 2) & ~size_t(3);
            // The offset is rounded down to a multiple of four so that it lands on a U byte. For
            // 1920x1080 the length is 4,147,200 and half of it, 2,073,600, is the first pixel of
            // row 540. A distance of up to 7 from the expected colour leaves room for rounding in
            // the conversions.
            if (length >= 4 && std::abs(data[centre] - 90) < 8 &&
                std::abs(data[centre + 1] - 81) < 8 && std::abs(data[centre + 2] - 240) < 8)
                ++s->redSamples;
        } else {
            const auto* values = reinterpret_cast<const int16_t*>(data);
            // Two bytes a value. Widening to int before abs keeps -32768 from overflowing.
            for (LONG i = 0; i < length / 2; ++i)
                s->peak = std::max(s->peak, std::abs(int(values[i])));
        }
        ++s->samples;
        s->cv.notify_all();
        return 0;
    }
    template <class Done>
    bool WaitUntil(Done done) {
        // The condition runs with the lock held, so it may read the fields directly but must not
        // lock m itself. False means the time limit passed before it held.
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, hx::testing::kHangLimit, [&] { return done(*this); });
    }
};

// Waits (bounded, against a hang) until the condition holds.
template <class Cond>
bool Eventually(Cond cond) {
    return hx::testing::WaitFor(cond);
}

CDeviceMode Mode(int width, int height, int channels = 2) {
    CDeviceMode m;
    m.data.width = width;
    m.data.height = height;
    m.data.fieldOrder = 0;
    // 400000 units of 100 ns are 40 ms, one picture at 25 a second.
    m.data.frameDurationA = m.data.frameDurationB = m.data.frameDurationC = 400000.0;
    m.data.audioChannels = static_cast<int8_t>(channels);
    return m;
}

class NdiReceive : public ::testing::Test {
protected:
    void SetUp() override {
        ft::registerAll();
        DefaultFrameRate = 25.0;
    }
};

// A device wired up in-process for a 1080p25 clip, looking for source.
struct LoneDevice {
    // The index is set before the settings are saved, and both use the same one. The source goes
    // into the device's record and into the stored settings, so it is found whichever of the two
    // is read.
    explicit LoneDevice(const std::string& source, int index = 0) {
        device.m_index = index;
        device.RefreshModes();
        std::snprintf(device.m_settings.source, sizeof device.m_settings.source, "%s",
                      source.c_str());
        WriteNdiSourceSettings(&device.m_settings, index);
        device.m_secondMode = Mode(1920, 1080);
    }
    NdiInputDevice device;
};

}  // namespace

TEST_F(NdiReceive, TheLoadedPluginOffersFourDevicesWithTheAutomaticMode) {
    PluginTestHost host("Device_NdiReceive");
    ASSERT_NE(host.plugin, nullptr);
    MixDeviceList devices;
    host.plugin->GetDevices(&devices);
    ASSERT_EQ(devices.size(), 4u);
    int i = 0;
    for (MixDevice* d : devices) {
        // One byte more than the name size and zeroed, so a name that fills the whole size still
        // ends.
        char name[kDeviceNameSize + 1] = {};
        d->GetName(name);
        // The names count from 1, while the devices' indexes in the settings start at 0.
        EXPECT_EQ(std::string(name), "NDI Source Device " + std::to_string(++i) + " (A/V)");
        CDeviceModeList modes;
        d->CopyModeList(&modes, 0);
        ASSERT_EQ(modes.GetCount(), 1);
        EXPECT_STREQ(modes.GetAt(0)->data.displayName, "Automatic");
    }
    EXPECT_EQ(host.plugin->RefreshDevices(0), 0);
}

TEST_F(NdiReceive, A720pSourceReachesTheSubscribersAs1080UyvyWithItsSound) {
    TestSender sender("clip-720", 1280, 720);
    // The configured text may hold more than the source's name.
    LoneDevice lone("Studio feed: " + sender.FullName());
    NdiInputDevice& device = lone.device;
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    Subscriber video(true), audio(false);
    AM_MEDIA_TYPE type{};
    // Subscribing fills in this type. The format block it receives belongs to the test, which
    // frees it below once the header is checked.
    video.params.mediaType = &type;
    device.AddVideoLiveCallback(&video.params);
    device.AddAudioLiveCallback(&audio.params);
    ASSERT_EQ(type.subtype, MEDIASUBTYPE_UYVY);
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(&type);
    ASSERT_NE(bih, nullptr);
    EXPECT_EQ(bih->biWidth, 1920);
    EXPECT_EQ(bih->biHeight, 1080);
    FreeMediaType(type);
    ASSERT_EQ(device.Run(), S_OK);

    // Red samples are counted rather than samples alone: a running graph without the sender's
    // picture would not pass.
    ASSERT_TRUE(video.WaitUntil([](Subscriber& s) { return s.redSamples >= 10; }));
    ASSERT_TRUE(audio.WaitUntil([](Subscriber& s) { return s.samples >= 10 && s.peak > 0; }));
    {
        std::lock_guard<std::mutex> lock(video.m);
        // The sample has the mode's size, 4,147,200 bytes, although the source sends 1280x720.
        EXPECT_EQ(video.lastLength, 1920 * 1080 * 2);
    }
    {
        std::lock_guard<std::mutex> lock(audio.m);
        // The sine has 48 samples a cycle, so one of them falls exactly on the crest, and 0.5 of
        // full scale is 16384.
        EXPECT_NEAR(audio.peak, 16384, 400);  // the sine's level, 0.5
    }
    const NdiPicture picture = device.PictureCopy();
    EXPECT_EQ(picture.modeWidth, 1920);
    // The sender hands over BGRA, yet the picture reaches the receiver as UYVY.
    EXPECT_EQ(picture.sourceFourCC, kNdiFourCCUYVY);

    // The source switches to single fields: field mode 1.
    sender.SetFormatType(kNdiFrameField0);
    EXPECT_TRUE(Eventually([&] { return device.PictureCopy().fieldMode == 1; }));

    // Stop frees the pictures; running again makes new ones.
    EXPECT_EQ(device.Stop(), S_OK);
    // Stop has to have ended the receiver by the time it returns; otherwise a late picture could
    // fill the buffers again after the next check.
    EXPECT_FALSE(device.ReceiverRunning());
    EXPECT_TRUE(device.PictureCopy().picture.empty());
    ASSERT_EQ(device.Run(), S_OK);
    // The count starts again with each receiver run: it would be 2 if it carried on from the first
    // run.
    EXPECT_TRUE(Eventually([&] { return device.PictureCopy().allocations == 1; }));
    device.Stop();
    EXPECT_EQ(device.ReleaseGraph(), 0);
    EXPECT_EQ(device.VideoSubscriberCount(), 0);
}

TEST_F(NdiReceive, AfterCloseAndOpenTheDeviceReceivesItsOwnSourceAgain) {
    TestSender sender("clip-reopen", 320, 240);
    LoneDevice lone(sender.FullName());
    NdiInputDevice& device = lone.device;
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    Subscriber video(true);
    device.AddVideoLiveCallback(&video.params);
    device.Run();
    ASSERT_TRUE(video.WaitUntil([](Subscriber& s) { return s.redSamples >= 3; }));
    EXPECT_EQ(device.CloseDevice(0), 0);
    EXPECT_FALSE(device.ReceiverRunning());
    int closed = 0;
    {
        // Samples may have been delivered up to the close, so the count is taken only afterwards.
        // The three more awaited below must then come from the reopened device.
        std::lock_guard<std::mutex> lock(video.m);
        closed = video.redSamples;
    }
    // No DeckLink board anywhere: the NDI device takes its own source back.
    EXPECT_EQ(device.OpenDevice(), 0);
    // Closing takes out only the frame source, so the graph is still there to be used again.
    EXPECT_NE(device.Graph(), nullptr);
    ASSERT_TRUE(video.WaitUntil([closed](Subscriber& s) { return s.redSamples >= closed + 3; }));
    device.Stop();
}

TEST_F(NdiReceive, PicturesOfAnotherSizeAreScaledAndLargerOnesGetLargerBuffers) {
    NdiInputDevice device;
    // With the mode set by hand no graph or receiver is needed; the test calls the receiver
    // thread's entry point itself.
    device.m_mode = Mode(1920, 1080);
    // Left half white, right half black, BGRA.
    auto halves = [](int width, int height) {
        std::vector<uint8_t> p(size_t(width) * height * 4, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width / 2; ++x)
                std::memset(&p[(size_t(y) * width + x) * 4], 255, 4);
        return p;
    };
    auto frameOf = [](std::vector<uint8_t>& data, int width, int height, uint32_t fourCC, int bpp) {
        NdiVideoFrame f;
        f.xres = width;
        f.yres = height;
        f.fourCC = fourCC;
        f.frameFormatType = kNdiFrameProgressive;
        f.data = data.data();
        f.lineStrideBytes = width * bpp;
        return f;
    };
    auto lumaAt = [](const NdiPicture& p, int x, int y) {
        // In UYVY each pixel takes two bytes and its luma is the second, so the offset is x * 2 +
        // 1 within the row. The record's stride is used because the row length is the device's
        // choice.
        return p.picture[size_t(y) * size_t(p.stride) + size_t(x) * 2 + 1];
    };

    // 1440x1080 into 1920x1080: the middle moves from x 720 to x 960.
    std::vector<uint8_t> narrow = halves(1440, 1080);
    NdiVideoFrame frame = frameOf(narrow, 1440, 1080, kNdiFourCCBGRA, 4);
    ASSERT_EQ(device.OnNdiVideoFrame(&frame), 0);
    NdiPicture p = device.PictureCopy();
    // The points lie 60 pixels to either side of the new middle, far enough from the blur that
    // scaling leaves at the edge. The top, middle and bottom rows show that the whole height was
    // filled.
    for (int y : {0, 540, 1079}) {
        EXPECT_GT(lumaAt(p, 900, y), 200) << y;
        EXPECT_LT(lumaAt(p, 1020, y), 40) << y;
    }

    // A 1920x1080 UYVY picture is taken as it is.
    std::vector<uint8_t> uyvy(size_t(1920) * 1080 * 2);
    // Neighbouring bytes all differ, so a shifted, swapped or converted picture could not pass the
    // byte comparison.
    for (size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = static_cast<uint8_t>(i * 7);
    frame = frameOf(uyvy, 1920, 1080, kNdiFourCCUYVY, 2);
    ASSERT_EQ(device.OnNdiVideoFrame(&frame), 0);
    p = device.PictureCopy();
    EXPECT_EQ(0, std::memcmp(p.picture.data(), uyvy.data(), uyvy.size()));

    // A source that grows to 4K: larger buffers, the picture still fits the mode.
    std::vector<uint8_t> big = halves(3840, 2160);
    frame = frameOf(big, 3840, 2160, kNdiFourCCBGRA, 4);
    ASSERT_EQ(device.OnNdiVideoFrame(&frame), 0);
    p = device.PictureCopy();
    // The buffer is sized for the 4K source, at least 33,177,600 bytes, while the picture in it
    // still has the mode's size.
    EXPECT_GE(p.picture.size(), size_t(3840) * 2160 * 4);
    // The first picture made the buffers and the 4K one replaced them. The UYVY picture in between
    // needed no new ones.
    EXPECT_EQ(p.allocations, 2);
    // The middle moves from x 1920 to x 960, so the same two points stay on the white and the
    // black side.
    EXPECT_GT(lumaAt(p, 900, 540), 200);
    EXPECT_LT(lumaAt(p, 1020, 540), 40);

    // Frames that cannot be read are dropped.
    frame.lineStrideBytes = 16;
    // A row of 3840 BGRA pixels needs 15,360 bytes, so a stride of 16 cannot hold one.
    EXPECT_EQ(device.OnNdiVideoFrame(&frame), -1);
    EXPECT_EQ(device.OnNdiVideoFrame(nullptr), -1);
}

TEST_F(NdiReceive, EmptyAudioFramesAreDropped) {
    LoneDevice lone("none");
    NdiInputDevice& device = lone.device;
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    // Eight values are two planes of four samples, which matches the 16-byte stride of the one
    // good case.
    std::vector<float> data(8, 0.5f);
    struct Case {
        int samples, stride, channels, result;
    };
    // Each of the first three cases has one zero, in samples, stride or channels in turn; the last
    // has none and is accepted.
    const Case cases[] = {{0, 16, 2, -1}, {4, 0, 2, -1}, {4, 16, 0, -1}, {4, 16, 2, 0}};
    for (const Case& c : cases) {
        NdiAudioFrame a;
        a.sampleRate = 48000;
        a.channels = c.channels;
        a.samplesPerChannel = c.samples;
        a.channelStrideBytes = c.stride;
        a.data = data.data();
        EXPECT_EQ(device.OnNdiAudioFrame(&a), c.result) << c.samples << " " << c.stride;
    }
    ASSERT_NE(device.Route(), nullptr);
    // Only the good frame was queued: four samples of two channels at four bytes, 32 bytes.
    EXPECT_EQ(device.Route()->Available(), 4u * 2 * 4);
}

TEST_F(NdiReceive, TheSearchListsEachSourceOnceAndADoubleClickStoresIt) {
    int argc = 1;
    char arg0[] = "ndi_receive_tests";
    char* argv[] = {arg0};
    QApplication app(argc, argv);
    TestSender sender("search-me", 64, 36);
    NdiSourceSettings record;
    std::snprintf(record.source, sizeof record.source, "%s", "Earlier (Feed)");
    // Saved first because the dialog's constructor loads its text from the stored settings of
    // index 1, not from what the record holds.
    WriteNdiSourceSettings(&record, 1);
    {
        NdiSourceDialog dialog(nullptr, &record, 1, 1500);
        EXPECT_EQ(dialog.SourceEdit()->text().toStdString(), "Earlier (Feed)");
        EXPECT_TRUE(dialog.Searching());
        EXPECT_FALSE(dialog.Rescan());  // one search at a time
        {
            // Index 2 has settings of its own, and this dialog loads them into the shared record.
            // The first dialog's text field is not affected, since it was filled from its own
            // copy.
            NdiSourceDialog other(nullptr, &record, 2, 1500);
            EXPECT_FALSE(other.Searching());  // another dialog waits its turn too
        }
        ASSERT_TRUE(Eventually([&] {
            // No event loop runs in this test, so the wait itself has to process the events that
            // bring the result to the dialog.
            QCoreApplication::processEvents();
            return !NdiSourceDialog::AnySearchRunning() &&
                dialog.SourceList()->topLevelItemCount() > 0;
        }));
        ASSERT_EQ(dialog.SourceList()->topLevelItemCount(), 1);
        QTreeWidgetItem* item = dialog.SourceList()->topLevelItem(0);
        // The list counts from 1, while the number stored after the double click below is 0 for
        // the same source.
        EXPECT_EQ(item->text(0).toStdString(), "1");
        EXPECT_EQ(item->text(1).toStdString(), sender.FullName());
        EXPECT_TRUE(dialog.RescanButton()->isEnabled());

        // Escape cancels: the stored source stays (no reset to the default).
        dialog.show();
        dialog.SourceEdit()->setText("typed, not taken");
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the key before it returns, so the dialog's result can be checked at
        // once.
        QApplication::sendEvent(&dialog, &escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        NdiSourceSettings stored;
        // Read into a separate record to see what was really saved, not what the dialog's record
        // holds.
        ReadNdiSourceSettings(&stored, 1);
        EXPECT_STREQ(stored.source, "Earlier (Feed)");

        // Emitting the signal runs the dialog's handler directly, which picks the item and then
        // accepts. The text typed above is replaced by the pick before it is stored.
        emit dialog.SourceList()->itemDoubleClicked(item, 0);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ReadNdiSourceSettings(&stored, 1);
        EXPECT_EQ(std::string(stored.source), sender.FullName());
        EXPECT_EQ(stored.iStreamNum, 0);
    }
    // Closed while its search runs: the search ends before the dialog goes.
    auto* closing = new NdiSourceDialog(nullptr, &record, 1, 20000);
    EXPECT_TRUE(closing->Searching());
    // The search was asked to list for 20 s but the destructor waits at most 15 s, so this passes
    // only if the search ends early when told to.
    delete closing;
    EXPECT_FALSE(NdiSourceDialog::AnySearchRunning());

    // The device's own settings open over the window that asks for them
    // (closing it ends its search).
    QWidget owner;
    // A fixed place and size give the last check its meaning: the settings dialog's centre has to
    // lie within this window's frame.
    owner.setGeometry(200, 150, 900, 700);
    owner.show();
    NdiInputDevice device;
    const ShownModal shown =
        ShowModalAndClose([&] { EXPECT_EQ(device.ShowDeviceSettings(&owner), 0); });
    EXPECT_EQ(shown.parent, &owner);
    EXPECT_TRUE(owner.frameGeometry().contains(shown.frame.center()));
}
