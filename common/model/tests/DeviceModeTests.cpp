// The output mode record and the standard mode table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/model/DeviceMode.h"

namespace {

// First mode of the list matching the fields a device search compares.
int Find(CDeviceModeList& list, int w, int h, int ax, int ay, double durA, int field, int layout) {
    // The guard lives until either return, so the lock covers the count and every GetAt of the
    // walk.
    CLockGuard g(list.lockA, 0);
    for (int i = 0; i < list.GetCount(); ++i) {
        const CDeviceModeData& d = list.GetAt(i)->data;
        // Durations are compared exactly, so callers must pass a value computed the same way as
        // the table's, such as 10000000.0 / 30.
        if (d.width == w && d.height == h && d.aspectX == ax && d.aspectY == ay &&
            d.frameDurationA == durA && d.fieldOrder == field && d.layout3D == layout)
            return i + 1;
    }
    // Hits are counted from 1, which leaves 0 free to mean that nothing matched.
    return 0;
}

}  // namespace

TEST(DeviceMode, Defaults) {
    CDeviceMode m;
    EXPECT_EQ(m.data.width, 720);
    EXPECT_EQ(m.data.height, 576);
    EXPECT_EQ(m.data.fieldOrder, 0);
    EXPECT_EQ(m.data.aspectX, 16);
    EXPECT_EQ(m.data.aspectY, 9);
    EXPECT_EQ(m.data.audioChannels, 2);
    // Frame durations are ten million divided by the frame rate, so 25 frames per second give
    // 400000.
    EXPECT_EQ(m.data.frameDurationA, 400000.0);
    EXPECT_EQ(m.data.frameDurationB, 400000.0);
    EXPECT_EQ(m.data.frameDurationC, 400000.0);
    EXPECT_EQ(m.data.reserved628, 1);
    // Adding the three first characters tests three strings at once: if all are empty the sum is
    // 0.
    EXPECT_EQ(m.data.id[0] + m.data.displayName[0] + m.data.deviceName[0], 0);
}

TEST(DeviceMode, StandardTable) {
    CDeviceModeList list;
    ASSERT_EQ(StandardVideoModeTable(&list, 66), 0);
    ASSERT_EQ(StandardVideoModeTable(&list, 2), 0);
    // This has to stop the test on failure, because the rows below read entries up to index 79 and
    // GetAt returns null past the end.
    ASSERT_EQ(list.GetCount(), 80);

    struct Row {
        // Counted from 1 like the result of Find, so the loop subtracts 1 before calling GetAt.
        int index;
        const char* id;
        const char* name;
        int w, h, field;
        double dur;
        int ax, ay, layout;
    };
    // The 1001 factor gives the exact broadcast rates: about 333666.67 here and 166833.33 for the
    // doubled rate. A rounded 29.97 would miss the table's value.
    const double d2997 = 10000000.0 * 1001.0 / 30000.0;
    const double d5994 = 10000000.0 * 1001.0 / 60000.0;
    // Stereo rows give the size of the whole packed frame: side by side doubles 1280 to 2560, top
    // and bottom doubles 720 to 1440, and the tile layout uses 1920x1080. Rows 76 and 80 carry the
    // same id, so an id alone does not pick one mode.
    const Row rows[] = {
        {1, "PAL720x576f25i43", "PAL  720x576 50.00i Interlaced 4:3", 720, 576, 1, 400000.0, 4, 3,
         0},
        {3, "NTSC720x486f29.97i43", "D1 NTSC 720x486 59.94i Interlaced 4:3", 720, 486, 2, d2997, 4,
         3, 0},
        {17, "NTSC720x486f30p", "NTSC 720x480 30.00Fps Progressive", 720, 480, 0, 10000000.0 / 30,
         16, 9, 0},
        {21, "PC 1024x768f30p", "PC 1024x768 30.00Fps Progressive", 1024, 768, 0, 10000000.0 / 30,
         16, 9, 0},
        {36, "SMART1080x1920f25p", "SMART1080x1920 25.00Fps Progressive", 1080, 1920, 0, 400000.0,
         9, 16, 0},
        {43, "PRINT7087x2362f25p", "PRINT7087x2362 25.00Fps Progressive", 7087, 2362, 0, 400000.0,
         30, 10, 0},
        {54, "MODE2048x1556f23.98psf", "2K  2048x1556 23.98Fps Progressive", 2048, 1556, 0,
         10000000.0 * 1001.0 / 24000.0, 16, 9, 0},
        {76, "3D1280x720SBSf59.94p", "3D 1280x720 59.94Fps Side By Side", 2560, 720, 0, d5994, 16,
         9, 2},
        {77, "3D1280x720SBSf50.00p", "3D 1280x720 50.00Fps Top Bottom", 1280, 1440, 0, 200000.0, 16,
         9, 2},
        {80, "3D1280x720SBSf59.94p", "3D 1280x720 59.94Fps Tile", 1920, 1080, 0, d5994, 16, 9, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const CDeviceModeData& d = list.GetAt(r.index - 1)->data;
        EXPECT_STREQ(d.id, r.id);
        EXPECT_STREQ(d.displayName, r.name);
        EXPECT_EQ(d.width, r.w);
        EXPECT_EQ(d.height, r.h);
        EXPECT_EQ(d.fieldOrder, r.field);
        EXPECT_DOUBLE_EQ(d.frameDurationA, r.dur);
        // The first duration may differ from the expected one by rounding, but the other two must
        // be exact copies of it.
        EXPECT_EQ(d.frameDurationB, d.frameDurationA);
        EXPECT_EQ(d.frameDurationC, d.frameDurationA);
        EXPECT_EQ(d.aspectX, r.ax);
        EXPECT_EQ(d.aspectY, r.ay);
        EXPECT_EQ(d.layout3D, r.layout);
        EXPECT_EQ(d.outputKind, 2);
        EXPECT_EQ(d.segmentedFrame, 0);
        EXPECT_EQ(d.deviceName[0], 0);
    }
    EXPECT_EQ(Find(list, 1280, 720, 16, 9, 200000.0, 0, 0), 27);
    EXPECT_EQ(Find(list, 720, 480, 16, 9, 10000000.0 / 30, 0, 0), 17);
    // Valid indexes run from 0 to 79; one step beyond either end gives null instead of reading
    // outside the list.
    EXPECT_EQ(list.GetAt(80), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);

    SetVideoPreviewAll(&list, 40, 1);
    SetAudioPreviewAll(&list, 20, 0);
    // The video settings are read back from the last entry and the audio delay from the first, so
    // a call that stops early or skips the start shows up.
    EXPECT_EQ(list.GetAt(79)->data.previewVideoDelay, 40);
    EXPECT_EQ(list.GetAt(79)->data.videoOff, 1);
    EXPECT_EQ(list.GetAt(0)->data.previewAudioDelay, 20);
}

TEST(DeviceMode, MergeDefaults) {
    CDeviceModeData defaults;
    defaults.width = 1920;
    defaults.height = 1080;

    CDeviceModeData unset;
    // This id selects merging field by field: just the values marked as unset are filled in, and
    // the height of 640 is kept.
    std::strcpy(unset.id, "DEFAULT_OUT_MODE");
    unset.width = -1000;
    unset.height = 640;
    // NaN marks an unset duration. It compares unequal even to itself, so the merge cannot find it
    // with ==.
    unset.frameDurationB = NAN;
    MergeDeviceModeDefaults(&unset, defaults);
    EXPECT_EQ(unset.width, 1920);
    EXPECT_EQ(unset.height, 640);
    EXPECT_EQ(unset.frameDurationB, 400000.0);

    // Without the special id the defaults replace a value that was set, so 640 becomes 1080.
    CDeviceModeData plain;
    plain.height = 640;
    MergeDeviceModeDefaults(&plain, defaults);
    EXPECT_EQ(plain.height, 1080);
}
