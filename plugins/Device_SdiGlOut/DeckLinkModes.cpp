/*
 * Holds the fixed table of DeckLink output modes and narrows a device's mode list to what its
 * board can play. BuildDeckLinkModeTable turns each table row into a heap-allocated mode in the
 * device's list. FilterModesByBoard then finds the board by the device's index and compares every
 * listed mode with the display modes the driver reports, keeping those that match. It only removes
 * entries, so the table has to be built first, and built again before filtering for another board.
 * The list is shared state and carries its own lock; DefaultFrameRate is a global that filtering
 * also updates.
 */
#include "plugins/Device_SdiGlOut/DeckLinkModes.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/core/Timecode.h"
#include "plugins/framework/MixDevice.h"
#include "plugins/framework/GraphPins.h"

namespace {

// One table line in compact form; MakeMode expands it into a CDeviceMode. Rates are kept as whole
// numbers so that the fractional ones are computed at full precision instead of being typed in
// rounded.
struct Row {
    const char* id;
    const char* name;
    // A field order of 0 means whole frames; 1 and 2 both mean interlaced, and matching against a
    // board does not tell those two apart. For side by side 3D the width covers both pictures: 2 x
    // 1280 = 2560.
    int width, height, fieldOrder;
    bool fourThree;
    // Frames per second, or 1001 times that when ntscRate is set: 30000 stands for 29.97.
    int rate;  // numerator
    bool ntscRate;  // rate / 1001
    // psf marks a progressive frame sent as two segments, which a board reports as a kind of its
    // own. layout3D is 0 for flat pictures, 1 for side by side and 3 for tile.
    int psf, layout3D;
};

// Identifiers repeat on purpose (rows 30-34 and 17-21, 45-46 and 43-44): the
// host never looks a mode up by its identifier.
constexpr Row kRows[kDeckLinkModeCount] = {
    {"PAL720x576f25i43", "PAL  720x576 50.00i Interlaced 4:3", 720, 576, 1, true, 25, false, 0, 0},
    {"PAL720x576f25i169", "PAL  720x576 50.00i Interlaced 16:9", 720, 576, 1, false, 25, false, 0,
     0},
    {"NTSC720x486f29.97i43", "D1 NTSC 720x486 59.94i Interlaced 4:3", 720, 486, 2, true, 30000,
     true, 0, 0},
    {"NTSC720x486f29.97i169", "D1 NTSC 720x486 59.94i Interlaced 16:9", 720, 486, 2, false, 30000,
     true, 0, 0},
    {"NTSC720x480f29.97i43", "NTSC 720x480 59.94i Interlaced 4:3", 720, 480, 2, true, 30000, true,
     0, 0},
    {"NTSC720x480f29.97i169", "NTSC 720x480 59.94i Interlaced 16:9", 720, 480, 2, false, 30000,
     true, 0, 0},
    {"NTSC720x480f30i43", "NTSC 720x480 60.00i Interlaced 4:3", 720, 480, 2, true, 30, false, 0, 0},
    {"NTSC720x480f30i169", "NTSC 720x480 60.00i Interlaced 16:9", 720, 480, 2, false, 30, false, 0,
     0},
    {"MODE1280x720f23.98p", "HDMode 1280x720 23.98Fps Progressive", 1280, 720, 0, false, 24000,
     true, 0, 0},
    {"MODE1280x720f24.00p", "HDMode 1280x720 24.00Fps Progressive", 1280, 720, 0, false, 24, false,
     0, 0},
    {"MODE1280x720f25.00p", "HDMode 1280x720 25.00Fps Progressive", 1280, 720, 0, false, 25, false,
     0, 0},
    {"MODE1280x720f29.97p", "HDMode 1280x720 29.97Fps Progressive", 1280, 720, 0, false, 30000,
     true, 0, 0},
    {"MODE1280x720f30.00p", "HDMode 1280x720 30.00Fps Progressive", 1280, 720, 0, false, 30, false,
     0, 0},
    {"MODE1280x720f50.00p", "HDMode 1280x720 50.00Fps Progressive", 1280, 720, 0, false, 50, false,
     0, 0},
    {"MODE1280x720f59.94p", "HDMode 1280x720 59.94Fps Progressive", 1280, 720, 0, false, 60000,
     true, 0, 0},
    {"MODE1280x720f60.00p", "HDMode 1280x720 60.00Fps Progressive", 1280, 720, 0, false, 60, false,
     0, 0},
    {"MODE1920x1080f23.98psf", "HDMode 1920x1080 23.98Fps Progressive S.Frame", 1920, 1080, 0,
     false, 24000, true, 1, 0},
    {"MODE1920x1080f24.00psf", "HDMode 1920x1080 24.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 24, false, 1, 0},
    {"MODE1920x1080f25.00psf", "HDMode 1920x1080 25.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 25, false, 1, 0},
    {"MODE1920x1080f29.97psf", "HDMode 1920x1080 29.97Fps Progressive S.Frame", 1920, 1080, 0,
     false, 30000, true, 1, 0},
    {"MODE1920x1080f30.00psf", "HDMode 1920x1080 30.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 30, false, 1, 0},
    {"MODE1920x1080f23.98p", "HDMode 1920x1080 23.98Fps Progressive", 1920, 1080, 0, false, 24000,
     true, 0, 0},
    {"MODE1920x1080f24.00p", "HDMode 1920x1080 24.00Fps Progressive", 1920, 1080, 0, false, 24,
     false, 0, 0},
    {"MODE1920x1080f25.00p", "HDMode 1920x1080 25.00Fps Progressive", 1920, 1080, 0, false, 25,
     false, 0, 0},
    {"MODE1920x1080f29.97p", "HDMode 1920x1080 29.97Fps Progressive", 1920, 1080, 0, false, 30000,
     true, 0, 0},
    {"MODE1920x1080f30.00p", "HDMode 1920x1080 30.00Fps Progressive", 1920, 1080, 0, false, 30,
     false, 0, 0},
    {"MODE1920x1080f50.00p", "HDMode 1920x1080 50.00Fps Progressive", 1920, 1080, 0, false, 50,
     false, 0, 0},
    {"MODE1920x1080f59.94p", "HDMode 1920x1080 59.94Fps Progressive", 1920, 1080, 0, false, 60000,
     true, 0, 0},
    {"MODE1920x1080f60.00p", "HDMode 1920x1080 60.00Fps Progressive", 1920, 1080, 0, false, 60,
     false, 0, 0},
    {"MODE1920x1080f23.98psf", "HDMode 1920x1080 23.98Fps Progressive", 1920, 1080, 0, false, 24000,
     true, 0, 0},
    {"MODE1920x1080f24.00psf", "HDMode 1920x1080 24.00Fps Progressive", 1920, 1080, 0, false, 24,
     false, 1, 0},
    {"MODE1920x1080f25.00psf", "HDMode 1920x1080 25.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 25, false, 1, 0},
    {"MODE1920x1080f29.97psf", "HDMode 1920x1080 29.97Fps Progressive S.Frame", 1920, 1080, 0,
     false, 30000, true, 1, 0},
    {"MODE1920x1080f30.00psf", "HDMode 1920x1080 30.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 30, false, 1, 0},
    {"MODE1920x1080f50.00psf", "HDMode 1920x1080 50.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 50, false, 1, 0},
    {"MODE1920x1080f59.94psf", "HDMode 1920x1080 59.94Fps Progressive S.Frame", 1920, 1080, 0,
     false, 60000, true, 1, 0},
    {"MODE1920x1080f60.00psf", "HDMode 1920x1080 60.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 60, false, 1, 0},
    {"MODE1920x1080f25.00i", "HDMode 1920x1080 50.00i Interlaced ", 1920, 1080, 1, false, 25, false,
     0, 0},
    {"MODE1920x1080f29.97i", "HDMode 1920x1080 59.94i Interlaced", 1920, 1080, 1, false, 30000,
     true, 0, 0},
    {"MODE1920x1080f30.00i", "HDMode 1920x1080 60.00i Interlaced", 1920, 1080, 1, false, 30, false,
     0, 0},
    {"MODE2048x1556f23.98psf", "2K  2048x1556 23.98Fps Progressive YUV", 2048, 1556, 0, false,
     24000, true, 0, 0},
    {"MODE2048x1556f24.00psf", "2K  2048x1556 24.00Fps Progressive YUV", 2048, 1556, 0, false, 24,
     false, 0, 0},
    {"3D1280x720SBSf50.00p", "3D 1280x720 50.00Fps Side By Side YUV", 2560, 720, 0, false, 50,
     false, 0, 1},
    {"3D1280x720SBSf59.94p", "3D 1280x720 59.94Fps Side By Side YUV", 2560, 720, 0, false, 60000,
     true, 0, 1},
    {"3D1280x720SBSf50.00p", "3D 1280x720 50.00Fps Tile", 1920, 1080, 0, false, 50, false, 0, 3},
    {"3D1280x720SBSf59.94p", "3D 1280x720 59.94Fps Tile", 1920, 1080, 0, false, 60000, true, 0, 3},
    {"MODE3840x2160f23.976p", "4K 3840x2160 23.976Fps Progressive YUV", 3840, 2160, 0, false, 24000,
     true, 0, 0},
    {"MODE3840x2160f24.0p", "4K 3840x2160 24.0Fps Progressive YUV", 3840, 2160, 0, false, 24, false,
     0, 0},
    {"MODE3840x2160f25.0p", "4K 3840x2160 25.0Fps Progressive YUV", 3840, 2160, 0, false, 25, false,
     0, 0},
    {"MODE3840x2160f29.97p", "4K 3840x2160 29.97Fps Progressive YUV", 3840, 2160, 0, false, 30000,
     true, 0, 0},
    {"MODE3840x2160f30.0p", "4K 3840x2160 30.0Fps Progressive YUV", 3840, 2160, 0, false, 30, false,
     0, 0},
    {"MODE3840x2160f50.0p", "4K 3840x2160 50.0Fps Progressive YUV", 3840, 2160, 0, false, 50, false,
     0, 0},
    {"MODE3840x2160f59.94p", "4K 3840x2160 59.94Fps Progressive YUV", 3840, 2160, 0, false, 60000,
     true, 0, 0},
    {"MODE3840x2160f60.0p", "4K 3840x2160 60.0Fps Progressive YUV", 3840, 2160, 0, false, 60, false,
     0, 0},
};

// Expands one row into a new mode on the heap; the caller takes it over, here by adding it to a
// device's list.
CDeviceMode* MakeMode(const Row& r) {
    auto* mode = new CDeviceMode();
    CDeviceModeData& d = mode->data;
    // Both copies stop one byte short of their array, so a long text is cut and the last byte
    // stays as the constructor left it.
    std::strncpy(d.id, r.id, sizeof d.id - 1);
    std::strncpy(d.displayName, r.name, sizeof d.displayName - 1);
    d.width = r.width;
    d.height = r.height;
    d.fieldOrder = r.fieldOrder;
    // Only 4:3 rows set the aspect; the others keep what the constructor gave them.
    if (r.fourThree) {
        d.aspectX = 4;
        d.aspectY = 3;
    }
    // Frame duration in units of 100 ns, kept as a fraction: 25 gives 10000000 / 25 = 400000, and
    // 30000 with ntscRate gives 10000000 x 1001 / 30000 = 333666.67.
    const double duration = r.ntscRate ? 10000000.0 * 1001.0 / r.rate : 10000000.0 / r.rate;
    d.frameDurationA = d.frameDurationB = d.frameDurationC = duration;
    d.segmentedFrame = static_cast<uint8_t>(r.psf);
    d.layout3D = static_cast<uint8_t>(r.layout3D);
    d.outputKind = kDeckLinkOutputKind;
    return mode;
}

// Does the board offer a display mode matching this record?
bool BoardOffers(IDeckLinkOutput* output, const CDeviceModeData& mode) {
    IDeckLinkDisplayModeIterator* iterator = nullptr;
    // A board that cannot list its modes counts as offering none.
    if (FAILED(output->GetDisplayModeIterator(&iterator)) || !iterator) return false;
    bool found = false;
    IDeckLinkDisplayMode* display = nullptr;
    // The loop stops at the first match. Each display mode comes with a reference of its own,
    // which is released on every pass, the matching one included.
    while (!found && iterator->Next(&display) == S_OK && display) {
        found = DeckLinkModeMatches(mode, display);
        ReleaseRef(display);
    }
    iterator->Release();
    return found;
}

}  // namespace

// Returns the board at a position in the driver's enumeration, counted from 0, with a reference
// the caller must release. The result is null for a negative index, when no iterator can be
// created, or when there are too few boards.
IDeckLink* GetDeckLinkBoard(int index) {
    if (index < 0) return nullptr;
    IDeckLinkIterator* iterator = CreateDeckLinkIteratorInstance();
    if (!iterator) return nullptr;
    IDeckLink* board = nullptr;
    // The iterator only moves forward, so index 2 takes three calls of Next, and the boards passed
    // on the way are released before the next one is fetched.
    for (int i = 0; i <= index; ++i) {
        ReleaseRef(board);
        if (iterator->Next(&board) != S_OK) {
            // The enumeration ended before the index was reached; clearing the pointer makes the
            // result null and not an earlier board.
            board = nullptr;
            break;
        }
    }
    iterator->Release();
    return board;
}

void BuildDeckLinkModeTable(MixDevice* device) {
    if (!device) return;
    CDeviceModeList& list = device->m_videoModes;
    list.RemoveAll();
    CLockGuard g(list.lockA, 0);
    // Modes are added in row order, so a mode's position in the list equals its row number until
    // the list is filtered.
    for (const Row& r : kRows) list.Add(MakeMode(r));
}

// Compares size, scan and frame rate. The identifier, aspect and 3D layout take no part, so the
// 4:3 and 16:9 rows of one format match the same display mode and are kept or dropped together.
bool DeckLinkModeMatches(const CDeviceModeData& mode, IDeckLinkDisplayMode* display) {
    if (!display) return false;
    if (display->GetWidth() != mode.width || display->GetHeight() != mode.height) return false;
    // The scan kinds must agree: a board mode with fields needs a field order other than 0, a
    // progressive one needs 0. Which field comes first is not compared.
    const BMDFieldDominance dominance = display->GetFieldDominance();
    if ((dominance == bmdLowerFieldFirst || dominance == bmdUpperFieldFirst) &&
        mode.fieldOrder == 0)
        return false;
    if (dominance == bmdProgressiveFrame && mode.fieldOrder != 0) return false;
    // Segmented frames are matched in both directions: such a board mode takes only rows marked
    // psf, and a row marked psf fits no other kind. Otherwise 1080psf25 and 1080p25, equal in size
    // and rate, would be taken for each other.
    if (dominance == bmdProgressiveSegmentedFrame) {
        if (!mode.segmentedFrame || mode.fieldOrder != 0) return false;
    } else if (mode.segmentedFrame) {
        return false;
    }
    BMDTimeValue duration = 0;
    BMDTimeScale scale = 0;
    // Both durations end up as divisors below, so zero or negative ones count as no match.
    if (FAILED(display->GetFrameRate(&duration, &scale)) || duration <= 0 ||
        mode.frameDurationB <= 0.0)
        return false;
    // The driver gives the rate as scale / duration, for example 30000 / 1001 = 29.97.
    const double rate = static_cast<double>(scale) / static_cast<double>(duration);
    // The margin of 0.01 frames per second absorbs rounding but still separates the closest pair
    // of rates, 23.976 and 24, which are 0.024 apart.
    return std::fabs(10000000.0 / mode.frameDurationB - rate) <= 0.01;
}

// Answers -1 for a null device, or for a missing board or one without an output interface; the
// latter two also empty the mode list. Otherwise it answers 0, even when no mode was kept, so a
// caller that needs a mode must look at the list as well.
int FilterModesByBoard(MixDevice* device) {
    if (!device) return -1;
    device->ReleaseGraph();
    // The device's current mode sets the global rate, 400000 giving 25. A mode without a duration
    // leaves the rate alone, which also avoids dividing by zero.
    if (device->m_mode.data.frameDurationB > 0.0)
        DefaultFrameRate = 10000000.0 / device->m_mode.data.frameDurationB;

    CDeviceModeList& list = device->m_videoModes;
    IDeckLink* board = GetDeckLinkBoard(device->m_index);
    IDeckLinkOutput* output = nullptr;
    if (board &&
        FAILED(board->QueryInterface(IID_IDeckLinkOutput, reinterpret_cast<void**>(&output))))
        output = nullptr;
    // Either pointer may be set here, since a board can exist without an output interface, so both
    // are released.
    if (!board || !output) {
        CLockGuard g(list.lockA, 0);
        list.RemoveAll();
        ReleaseRef(output);
        ReleaseRef(board);
        return -1;
    }

    {
        CLockGuard g(list.lockA, 0);
        // The matches are kept as copies by value, because emptying the list would otherwise take
        // away the very modes that are to go back in. The new entries are fresh heap objects in
        // the old order.
        std::vector<CDeviceMode> kept;
        for (int i = 0; i < list.GetCount(); ++i)
            if (const CDeviceMode* mode = list.GetAt(i); mode && BoardOffers(output, mode->data))
                kept.push_back(*mode);
        list.RemoveAll();
        for (const CDeviceMode& mode : kept) list.Add(new CDeviceMode(mode));
    }
    ReleaseRef(output);
    ReleaseRef(board);
    device->ReleaseGraph();
    return 0;
}
