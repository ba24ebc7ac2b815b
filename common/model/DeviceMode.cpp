/*
 * Fills and maintains lists of video output formats. StandardVideoModeTable turns the constant
 * rows below into owned CDeviceMode objects, and the preview setters then change settings on all
 * modes of a list at once. MergeDeviceModeDefaults works on a single record and needs no list.
 * List operations hold lockB while they touch the items, and RemoveAll takes that lock itself,
 * which is why callers run it before their own guard.
 */
#include "common/model/DeviceMode.h"

#include <cmath>
#include <cstring>

#include "platform/core/FixedText.h"

// Zeroes the whole record and then sets the fields whose default is not 0: a 720x576 progressive
// picture at 16:9, 25 frames per second, with two audio channels. The constructor calls this, so a
// new record has no undefined bytes.
void CDeviceModeData::SetDefaults() {
    // Clearing raw memory works because the record holds only numbers and character arrays. A
    // member with its own constructor, or a virtual function, would be destroyed by it.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    width = 720;
    height = 576;
    fieldOrder = 0;
    reserved628 = 1;
    aspectX = 16;
    aspectY = 9;
    frameDurationA = frameDurationB = frameDurationC = kDefaultFrameDuration;
    audioChannels = 2;
}

// The modes go first because RemoveAll still needs lockB; only then are the locks closed.
CDeviceModeList::~CDeviceModeList() {
    RemoveAll();
    lockB.Close();
    lockA.Close();
}

// Swaps the items out under the lock and deletes them after releasing it, so other threads see
// either the full list or an empty one. Pointers obtained earlier from GetAt are invalid
// afterwards.
void CDeviceModeList::RemoveAll() {
    std::vector<CDeviceMode*> old;
    lockB.Lock(0);
    old.swap(m_items);
    lockB.Unlock();
    for (CDeviceMode* m : old) delete m;
}

// The mode still belongs to the list, and the lock is released on return. A caller that goes on
// using the pointer must make sure that the list is not emptied meanwhile.
CDeviceMode* CDeviceModeList::GetAt(int index) {
    CLockGuard g(lockB, 0);
    if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
    return m_items[static_cast<size_t>(index)];
}

// A null mode is stored as well and counted by GetCount, which is why loops over the items test
// for null.
int CDeviceModeList::Add(CDeviceMode* mode) {
    CLockGuard g(lockB, 0);
    m_items.push_back(mode);
    return 0;
}

int CDeviceModeList::GetCount() {
    CLockGuard g(lockB, 0);
    return static_cast<int>(m_items.size());
}

// Replaces the contents with copies, so later changes to source do not reach this list. Null
// entries are not copied, and the count can then be lower than in source.
CDeviceModeList& CDeviceModeList::CopyFrom(const CDeviceModeList& source) {
    // Copying a list to itself must stop here, because RemoveAll would delete the modes that are
    // about to be copied.
    if (&source == this) return *this;
    RemoveAll();
    CLockGuard g(lockB, 0);
    for (const CDeviceMode* m : source.m_items)
        if (m) m_items.push_back(new CDeviceMode(*m));
    return *this;
}

namespace {

// Frame durations in 100-ns units.
constexpr double kDur23_98 = 10000000.0 * 1001.0 / 24000.0;
// Ten million units make one second, so 24 frames per second gives about 416666.67 units per
// frame.
constexpr double kDur24 = 10000000.0 / 24.0;
constexpr double kDur25 = 10000000.0 / 25.0;
// The 29.97 rate is exactly 30000/1001 frames per second, giving about 333666.67 units per frame
// against 333333.33 at a true 30. Using the rounded decimal rate instead would drift over a long
// programme.
constexpr double kDur29_97 = 10000000.0 * 1001.0 / 30000.0;
constexpr double kDur30 = 10000000.0 / 30.0;
constexpr double kDur50 = 10000000.0 / 50.0;
constexpr double kDur59_94 = 10000000.0 * 1001.0 / 60000.0;
constexpr double kDur60 = 10000000.0 / 60.0;

// One line of the constant table, copied field by field into a CDeviceModeData. Strings are
// pointers to literals and are copied into the record's own arrays.
struct ModeRow {
    // Not unique: NTSC720x486f30p, for one, stands for both a 486-line and a 480-line mode. Only
    // the display name and the size tell such rows apart.
    const char* id;
    const char* name;
    int width;
    int height;
    int fieldOrder;
    // Time per full frame, also for interlaced modes. The 50.00i rows count fields in their name
    // but use the 25-frame duration of 400000 units, since two fields make one frame.
    double duration;
    // Shape of the displayed picture, not the ratio of width to height in pixels: 720x576 occurs
    // with both 4:3 and 16:9. In the 3D rows it is the shape of one view, so the 2560x720
    // side-by-side frame still has 16:9.
    int aspectX;
    int aspectY;
    int layout3D;
};

// Order matters: searches return the first matching row. Repeated ids and the
// double blanks are part of the table that stored projects refer to.
constexpr ModeRow kRows[kStandardModeCount] = {
    {"PAL720x576f25i43", "PAL  720x576 50.00i Interlaced 4:3", 720, 576, 1, kDur25, 4, 3, 0},
    {"PAL720x576f25i169", "PAL  720x576 50.00i Interlaced 16:9", 720, 576, 1, kDur25, 16, 9, 0},
    {"NTSC720x486f29.97i43", "D1 NTSC 720x486 59.94i Interlaced 4:3", 720, 486, 2, kDur29_97, 4, 3,
     0},
    {"NTSC720x486f29.97i169", "D1 NTSC 720x486 59.94i Interlaced 16:9", 720, 486, 2, kDur29_97, 16,
     9, 0},
    {"NTSC720x486f30i43", "D1 NTSC 720x486 60.00i Interlaced 4:3", 720, 486, 2, kDur30, 4, 3, 0},
    {"NTSC720x486f30i169", "D1 NTSC 720x486 60.00i Interlaced 16:9", 720, 486, 2, kDur30, 16, 9, 0},
    {"NTSC720x480f29.97i43", "NTSC 720x480 59.94i Interlaced 4:3", 720, 480, 2, kDur29_97, 4, 3, 0},
    {"NTSC720x480f29.97i169", "NTSC 720x480 59.94i Interlaced 16:9", 720, 480, 2, kDur29_97, 16, 9,
     0},
    {"NTSC720x480f30i43", "NTSC 720x480 60.00i Interlaced 4:3", 720, 480, 2, kDur30, 4, 3, 0},
    {"NTSC720x480f30i169", "NTSC 720x480 60.00i Interlaced 16:9", 720, 480, 2, kDur30, 16, 9, 0},
    {"PAL720x576f24p", "PAL  720x576 24.00Fps Progressive", 720, 576, 0, kDur24, 16, 9, 0},
    {"PAL720x576f25p", "PAL  720x576 25.00Fps Progressive", 720, 576, 0, kDur25, 16, 9, 0},
    {"PAL720x576f50p", "PAL  720x576 50.00Fps Progressive", 720, 576, 0, kDur50, 16, 9, 0},
    {"NTSC720x486f23.98p", "D1 NTSC 720x486 23.98Fps Progressive", 720, 486, 0, kDur23_98, 16, 9,
     0},
    {"NTSC720x486f30p", "D1 NTSC 720x486 30.00Fps Progressive", 720, 486, 0, kDur30, 16, 9, 0},
    {"NTSC720x486f60p", "D1 NTSC 720x486 60.00Fps Progressive", 720, 486, 0, kDur60, 16, 9, 0},
    {"NTSC720x486f30p", "NTSC 720x480 30.00Fps Progressive", 720, 480, 0, kDur30, 16, 9, 0},
    {"PC640x480f25p", "PC 640x480 25.00Fps Progressive", 640, 480, 0, kDur25, 16, 9, 0},
    {"PC640x480f30p", "PC 640x480 30.00Fps Progressive", 640, 480, 0, kDur30, 16, 9, 0},
    {"PC1024x768f25p", "PC 1024x768 25.00Fps Progressive", 1024, 768, 0, kDur25, 16, 9, 0},
    {"PC 1024x768f30p", "PC 1024x768 30.00Fps Progressive", 1024, 768, 0, kDur30, 16, 9, 0},
    {"MODE1280x720f23.98p", "HDMode 1280x720 23.98Fps Progressive", 1280, 720, 0, kDur23_98, 16, 9,
     0},
    {"MODE1280x720f24.00p", "HDMode 1280x720 24.00Fps Progressive", 1280, 720, 0, kDur24, 16, 9, 0},
    {"MODE1280x720f25.00p", "HDMode 1280x720 25.00Fps Progressive", 1280, 720, 0, kDur25, 16, 9, 0},
    {"MODE1280x720f29.97p", "HDMode 1280x720 29.97Fps Progressive", 1280, 720, 0, kDur29_97, 16, 9,
     0},
    {"MODE1280x720f30.00p", "HDMode 1280x720 30.00Fps Progressive", 1280, 720, 0, kDur30, 16, 9, 0},
    {"MODE1280x720f50.00p", "HDMode 1280x720 50.00Fps Progressive", 1280, 720, 0, kDur50, 16, 9, 0},
    {"MODE1280x720f59.94p", "HDMode 1280x720 59.94Fps Progressive", 1280, 720, 0, kDur59_94, 16, 9,
     0},
    {"MODE1280x720f60.00p", "HDMode 1280x720 60.00Fps Progressive", 1280, 720, 0, kDur60, 16, 9, 0},
    {"MODE1440x1080f23.98p", "HDV  1440x1080 23.98Fps Progressive", 1440, 1080, 0, kDur23_98, 16, 9,
     0},
    {"MODE1440x1080f24.00p", "HDV  1440x1080 24.00Fps Progressive", 1440, 1080, 0, kDur24, 16, 9,
     0},
    {"MODE1440x1080f25.00p", "HDV  1440x1080 25.00Fps Progressive", 1440, 1080, 0, kDur25, 16, 9,
     0},
    {"MODE1440x1080f30.00p", "HDV  1440x1080 30.00Fps Progressive", 1440, 1080, 0, kDur30, 16, 9,
     0},
    {"MODE1440x1080f25.00i", "HDV  1440x1080 50.00i Interlaced", 1440, 1080, 1, kDur25, 16, 9, 0},
    {"MODE1440x1080f59.94i", "HDV  1440x1080 59.94i Interlaced", 1440, 1080, 1, kDur29_97, 16, 9,
     0},
    {"SMART1080x1920f25p", "SMART1080x1920 25.00Fps Progressive", 1080, 1920, 0, kDur25, 9, 16, 0},
    {"SMART1080x1920f29.97p", "SMART1080x1920 29.97Fps Progressive", 1080, 1920, 0, kDur29_97, 9,
     16, 0},
    {"SMART1080x1920f30p", "SMART1080x1920 30.00Fps Progressive", 1080, 1920, 0, kDur30, 9, 16, 0},
    {"SMART1080x1920f50p", "SMART1080x1920 50.00Fps Progressive", 1080, 1920, 0, kDur50, 9, 16, 0},
    {"SMART1080x1920f59.94p", "SMART1080x1920 59.94Fps Progressive", 1080, 1920, 0, kDur59_94, 9,
     16, 0},
    {"SMART1080x1920f60p", "SMART1080x1920 60.00Fps Progressive", 1080, 1920, 0, kDur60, 9, 16, 0},
    {"PRINT4000x2000f25p", "PRINT4000x2000 25.00Fps Progressive", 4000, 2000, 0, kDur25, 20, 10, 0},
    {"PRINT7087x2362f25p", "PRINT7087x2362 25.00Fps Progressive", 7087, 2362, 0, kDur25, 30, 10, 0},
    {"MODE1920x1080f23.98p", "HDMode 1920x1080 23.98Fps Progressive", 1920, 1080, 0, kDur23_98, 16,
     9, 0},
    {"MODE1920x1080f24.00p", "HDMode 1920x1080 24.00Fps Progressive", 1920, 1080, 0, kDur24, 16, 9,
     0},
    {"MODE1920x1080f25.00p", "HDMode 1920x1080 25.00Fps Progressive", 1920, 1080, 0, kDur25, 16, 9,
     0},
    {"MODE1920x1080f50.00p", "HDMode 1920x1080 50.00Fps Progressive", 1920, 1080, 0, kDur50, 16, 9,
     0},
    {"MODE1920x1080f59.94p", "HDMode 1920x1080 59.94Fps Progressive", 1920, 1080, 0, kDur59_94, 16,
     9, 0},
    {"MODE1920x1080f60.00p", "HDMode 1920x1080 60.00Fps Progressive", 1920, 1080, 0, kDur60, 16, 9,
     0},
    {"MODE1920x1080f29.97p", "HDMode 1920x1080 29.97Fps Progressive", 1920, 1080, 0, kDur29_97, 16,
     9, 0},
    {"MODE1920x1080f30.00p", "HDMode 1920x1080 30.00Fps Progressive", 1920, 1080, 0, kDur30, 16, 9,
     0},
    {"MODE1920x1080f50.00i", "HDMode 1920x1080 50.00i Interlaced", 1920, 1080, 1, kDur25, 16, 9, 0},
    {"MODE1920x1080f59.94i", "HDMode 1920x1080 59.94i Interlaced", 1920, 1080, 1, kDur29_97, 16, 9,
     0},
    {"MODE2048x1556f23.98psf", "2K  2048x1556 23.98Fps Progressive", 2048, 1556, 0, kDur23_98, 16,
     9, 0},
    {"MODE2048x1556f24.00psf", "2K  2048x1556 24.00Fps Progressive", 2048, 1556, 0, kDur24, 16, 9,
     0},
    {"MODE2048x1556f25.00p", "2K  2048x1556 25.00Fps Progressive", 2048, 1556, 0, kDur25, 16, 9, 0},
    {"MODE2048x1556f29.97psf", "2K  2048x1556 29.97Fps Progressive", 2048, 1556, 0, kDur29_97, 16,
     9, 0},
    {"MODE2048x1556f30.00p", "2K  2048x1556 30.00Fps Progressive", 2048, 1556, 0, kDur30, 16, 9, 0},
    {"MODE4096x2160f23.98psf", "4K  4096x2160 23.98Fps Progressive", 4096, 2160, 0, kDur23_98, 16,
     9, 0},
    {"MODE4096x2160f24.00psf", "4K  4096x2160 24.00Fps Progressive", 4096, 2160, 0, kDur24, 16, 9,
     0},
    {"MODE4096x2160f25.00p", "4K  4096x2160 25.00Fps Progressive", 4096, 2160, 0, kDur25, 16, 9, 0},
    {"MODE4096x2160f29.97psf", "4K  4096x2160 29.97Fps Progressive", 4096, 2160, 0, kDur29_97, 16,
     9, 0},
    {"MODE4096x2160f30.00p", "4K  4096x2160 30.00Fps Progressive", 4096, 2160, 0, kDur30, 16, 9, 0},
    {"MODE3840x2160f23.976p", "4K 3840x2160 23.976Fps Progressive", 3840, 2160, 0, kDur23_98, 16, 9,
     0},
    {"MODE3840x2160f24.0p", "4K 3840x2160 24.0Fps Progressive", 3840, 2160, 0, kDur24, 16, 9, 0},
    {"MODE3840x2160f25.0p", "4K 3840x2160 25.0Fps Progressive", 3840, 2160, 0, kDur25, 16, 9, 0},
    {"MODE3840x2160f29.97p", "4K 3840x2160 29.97Fps Progressive", 3840, 2160, 0, kDur29_97, 16, 9,
     0},
    {"MODE3840x2160f30.0p", "4K 3840x2160 30.0Fps Progressive", 3840, 2160, 0, kDur30, 16, 9, 0},
    {"MODE3840x2160f50.0p", "4K 3840x2160 50.0Fps Progressive", 3840, 2160, 0, kDur50, 16, 9, 0},
    {"MODE3840x2160f59.94p", "4K 3840x2160 59.94Fps Progressive", 3840, 2160, 0, kDur59_94, 16, 9,
     0},
    {"MODE3840x2160f60.0p", "4K 3840x2160 60.0Fps Progressive", 3840, 2160, 0, kDur60, 16, 9, 0},
    {"MODE7680x4320f24.0p", "8K 7680x4320 24.0Fps Progressive", 7680, 4320, 0, kDur24, 16, 9, 0},
    {"MODE7680x4320f25.0p", "8K 7680x4320 25.0Fps Progressive", 7680, 4320, 0, kDur25, 16, 9, 0},
    {"MODE7680x4320f30.0p", "8K 7680x4320 30.0Fps Progressive", 7680, 4320, 0, kDur30, 16, 9, 0},
    {"3D1280x720SBSf50.00p", "3D 1280x720 50.00Fps Side By Side", 2560, 720, 0, kDur50, 16, 9, 1},
    {"3D1280x720SBSf59.94p", "3D 1280x720 59.94Fps Side By Side", 2560, 720, 0, kDur59_94, 16, 9,
     2},
    {"3D1280x720SBSf50.00p", "3D 1280x720 50.00Fps Top Bottom", 1280, 1440, 0, kDur50, 16, 9, 2},
    {"3D1280x720SBSf59.94p", "3D 1280x720 59.94Fps Top Bottom", 1280, 1440, 0, kDur59_94, 16, 9, 1},
    {"3D1280x720SBSf50.00p", "3D 1280x720 50.00Fps Tile", 1920, 1080, 0, kDur50, 16, 9, 3},
    {"3D1280x720SBSf59.94p", "3D 1280x720 59.94Fps Tile", 1920, 1080, 0, kDur59_94, 16, 9, 3},
};

}  // namespace

// Discards the modes in list and builds the standard ones in table order, so the index given to
// GetAt matches the row number. Returns -1 for a null list.
int StandardVideoModeTable(CDeviceModeList* list, int outputKind) {
    if (!list) return -1;
    // Must come before the guard, as it locks lockB itself and deletes the old modes outside that
    // lock.
    list->RemoveAll();
    CLockGuard g(list->lockB, 0);
    list->m_items.reserve(kStandardModeCount);
    // kRows has a fixed length of kStandardModeCount. When rows are added the constant must grow
    // with them, or the table no longer compiles; a constant that is too large leaves trailing
    // rows with null strings.
    for (const ModeRow& r : kRows) {
        // Construction has already applied SetDefaults, so fields not assigned below keep those
        // values, such as two audio channels and an empty device name.
        auto* m = new CDeviceMode();
        CDeviceModeData& d = m->data;
        d.width = r.width;
        d.height = r.height;
        d.fieldOrder = r.fieldOrder;
        d.reserved624 = 0;
        d.yuv422 = 0;
        // All three timings start out equal; picture, frame rate and audio differ only if someone
        // changes them later.
        d.frameDurationA = d.frameDurationB = d.frameDurationC = r.duration;
        d.aspectX = r.aspectX;
        d.aspectY = r.aspectY;
        // Only the low 8 bits are kept. A value of 0x42, for example, combines the window bit 0x40
        // with feed method 2.
        d.outputKind = static_cast<uint8_t>(outputKind);
        hx::CopyText(d.id, sizeof d.id, r.id);
        hx::CopyText(d.displayName, sizeof d.displayName, r.name);
        d.layout3D = static_cast<uint8_t>(r.layout3D);
        // Goes straight into m_items instead of through Add, because lockB is already held here.
        list->m_items.push_back(m);
    }
    return 0;
}

// Applies one delay and one off flag to every mode now in the list. Modes created later start with
// 0 for both, so this has to be repeated after the list is refilled. Audio settings are not
// touched.
int SetVideoPreviewAll(CDeviceModeList* list, int delay, int off) {
    if (!list) return -1;
    CLockGuard g(list->lockB, 0);
    for (CDeviceMode* m : list->m_items) {
        if (!m) continue;
        m->data.previewVideoDelay = delay;
        // Stored in one byte, so callers should pass 0 or 1; a value such as 256 would end up as
        // 0.
        m->data.videoOff = static_cast<uint8_t>(off);
    }
    return 0;
}

// Audio counterpart of SetVideoPreviewAll, with the same locking and the same need to be repeated
// after a refill. The two can be called in either order, since they write separate fields.
int SetAudioPreviewAll(CDeviceModeList* list, int delay, int off) {
    if (!list) return -1;
    CLockGuard g(list->lockB, 0);
    for (CDeviceMode* m : list->m_items) {
        if (!m) continue;
        m->data.previewAudioDelay = delay;
        m->data.audioOff = static_cast<uint8_t>(off);
    }
    return 0;
}

// Covers size, field order, aspect and the three frame durations. Everything else in target, such
// as outputKind, names and audioChannels, stays as it is. A null target is ignored.
void MergeDeviceModeDefaults(CDeviceModeData* target, const CDeviceModeData& defaults) {
    if (!target) return;
    // One byte longer than the field: an id that fills all 200 characters has no terminator, and
    // strstr would read on into the display name.
    char id[sizeof target->id + 1];
    std::memcpy(id, target->id, sizeof target->id);
    id[sizeof target->id] = 0;
    // The marker may stand anywhere in the id, and its case matters.
    const bool onlyUnset = std::strstr(id, "DEFAULT_OUT_MODE") != nullptr;
    // Fields are copied by value: references to packed members are not allowed.
    auto pickInt = [&](int32_t current, int32_t value) {
        // With the marker, a width of -1000 becomes the default's 1920 while 1280 stays 1280.
        // Without the marker, 1280 is replaced by 1920 as well.
        return (!onlyUnset || current == -1000) ? value : current;
    };
    auto pickDouble = [&](double current, double value) {
        // NaN compares unequal even to itself, so isnan is needed to recognise an unset duration.
        return (!onlyUnset || std::isnan(current)) ? value : current;
    };
    // SetDefaults writes neither -1000 nor NaN. A freshly built target with the marker therefore
    // keeps 720x576 and its other defaults unless its fields were first marked as unset.
    target->width = pickInt(target->width, defaults.width);
    target->height = pickInt(target->height, defaults.height);
    target->fieldOrder = pickInt(target->fieldOrder, defaults.fieldOrder);
    target->aspectX = pickInt(target->aspectX, defaults.aspectX);
    target->aspectY = pickInt(target->aspectY, defaults.aspectY);
    // Each duration is decided on its own, so a target may keep its picture timing and still take
    // the audio timing from defaults.
    target->frameDurationA = pickDouble(target->frameDurationA, defaults.frameDurationA);
    target->frameDurationB = pickDouble(target->frameDurationB, defaults.frameDurationB);
    target->frameDurationC = pickDouble(target->frameDurationC, defaults.frameDurationC);
}
