/*
 * Checks the settings record and the project block through real files: a test puts values into a
 * settings database or a raw file, runs a load or save, and reads the result back from the other
 * side. The fixture gives a test its own directory, store, record and fake keyring. Where another
 * program must hold the database, HeldWhole runs a helper process, and the test's own store has to
 * be closed before that helper starts and made again once it holds. The last test leaves the
 * fixture for the process-wide store, because a second process must see the same values. The
 * session copy of the password outlives a ConfigStore, so SetUp forgets it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/core/RegistryAccess.h"
#include "common/settings/ConfigStore.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Process.h"
#include "platform/registry/SettingsStore.h"

namespace fs = std::filesystem;

namespace {

// The section keys are spelled out rather than built from hx::kConfigKey, so a change of that
// constant shows up here as a failure instead of moving the test along with the code.
const std::string kProgram = "DmxHalvex\\Configuration\\Program";
const std::string kPlayer = "DmxHalvex\\Configuration\\Player";
const std::string kTimeline = "DmxHalvex\\Configuration\\Timeline";
const std::string kDmx = "DmxHalvex\\Configuration\\Dmx";
const std::string kEmail = "DmxHalvex\\Configuration\\Email";
const std::string kAdvance = "DmxHalvex\\Configuration\\Advance";

// A keyring that tests switch on and off.
class FakeKeyring : public hx::SecretBackend {
public:
    // Starts off, so a test that does not switch it on takes the session-only path.
    bool on = false;
    bool refuse = false;  // answers, but will not store (a locked keyring)
    // Open to the tests, which count the entries and empty the map to see what a save or load put
    // there.
    std::map<std::string, std::string> items;
    bool available() override { return on; }
    bool store(std::string_view k, std::string_view s) override {
        // Refusing is separate from being off: with refuse set, available() still says true and
        // just the store call fails, which is the case passwordStorage() has to notice after a
        // save.
        if (!on || refuse) return false;
        // A second store under the same key replaces the first secret, so repeated saves leave one
        // entry.
        items[std::string(k)] = std::string(s);
        return true;
    }
    bool lookup(std::string_view k, std::string* s) override {
        auto it = items.find(std::string(k));
        // Items survive while the keyring is off but cannot be found, as if the keyring were not
        // answering.
        if (!on || it == items.end()) return false;
        *s = it->second;
        return true;
    }
    bool clear(std::string_view k) override {
        items.erase(std::string(k));
        return on;
    }
};

// Base directory for the files of these tests. The fallback is taken when the variable is unset,
// not when it is set to an empty text.
std::string tempRoot() {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    return t != nullptr ? t : "/tmp";
}

// Fixture with a store file of its own per test. GoogleTest builds a new fixture object for each
// test, so the keyring is back to off and empty every time.
class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is the directory name, which keeps the files of one test apart from
        // those of the next.
        dir = tempRoot() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Files of an earlier run must go first: a leftover registry.sqlite would break the tests
        // that expect defaults from an empty store.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Making the store object does not create the file; the first test relies on that when it
        // checks that a load leaves no file behind.
        store = std::make_unique<hx::SettingsStore>(dir + "/registry.sqlite");
        // The session password is held outside the record, so without this call a password saved
        // by one test could turn up in the next one's load.
        hx::resetSessionPassword();
        cfg = std::make_unique<ConfigStore>();
    }

    // Writes exactly these bytes and drops what the file held before, so an empty vector gives a
    // file of length 0.
    void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // Builds a project file of a 4-byte length followed by blockBytes of fill. The two sizes are
    // independent on purpose: prjFile(800, 500, 1) claims 800 bytes but carries 500, giving a
    // 504-byte file.
    static std::vector<uint8_t> prjFile(int32_t length, size_t blockBytes, uint8_t fill) {
        std::vector<uint8_t> v(4 + blockBytes, fill);
        // The length is copied in the machine's own byte order, over the first four fill bytes.
        std::memcpy(v.data(), &length, 4);
        return v;
    }

    std::string dir;
    // Held by pointer so that a test can close the database with reset() and open it again while
    // another process has the file.
    std::unique_ptr<hx::SettingsStore> store;
    std::unique_ptr<ConfigStore> cfg;  // ~7 KB: not on the stack
    FakeKeyring keyring;
};

// One expected number: where it sits in MainConfig, how wide it is and what it should hold. Going
// by offset lets one loop check int8_t and int32_t fields alike.
struct NumDefault {
    const char* name;
    size_t offset;
    // Width in bytes, 1 or 4. It must match the field's type: a 4 on an int8_t field would read
    // its neighbours as well.
    int size;
    int32_t value;
};

// The defaults of every number field after Load from an empty store (the
// switches this build forces off are 0).
const NumDefault kNumDefaults[] = {
    {"iSaveBeforeMovie", offsetof(MainConfig, iSaveBeforeMovie), 4, 0},
    {"iAutoExTrimWinOnMovieOut", offsetof(MainConfig, iAutoExTrimWinOnMovieOut), 4, 0},
    {"iReleaseDeviceBeforeCall", offsetof(MainConfig, iReleaseDeviceBeforeCall), 1, 1},
    {"iScrubSize", offsetof(MainConfig, iScrubSize), 4, 1},
    {"isScrubRepeat", offsetof(MainConfig, isScrubRepeat), 1, 1},
    {"iDisableAudioPreview", offsetof(MainConfig, iDisableAudioPreview), 1, 0},
    {"iUseFpsDecodingConversion", offsetof(MainConfig, iUseFpsDecodingConversion), 4, 1},
    {"iSingleImageExpMode", offsetof(MainConfig, iSingleImageExpMode), 1, 1},
    {"iPreviewMode", offsetof(MainConfig, iPreviewMode), 1, 0},
    {"isScrubEnabled", offsetof(MainConfig, isScrubEnabled), 1, 0},
    {"iDisableScreenSaver", offsetof(MainConfig, iDisableScreenSaver), 1, 1},
    {"iUseMultiThreadMixer", offsetof(MainConfig, iUseMultiThreadMixer), 1, 1},
    {"iDisableVideoPreview", offsetof(MainConfig, iDisableVideoPreview), 1, 0},
    {"iPreviewAR", offsetof(MainConfig, iPreviewAR), 1, 0},
    {"iEnableFrameBorder", offsetof(MainConfig, iEnableFrameBorder), 1, 1},
    {"iPauseScrubMode", offsetof(MainConfig, iPauseScrubMode), 1, 1},
    {"iUseDefaultDirectSoundDevice", offsetof(MainConfig, iUseDefaultDirectSoundDevice), 1, 1},
    {"iPrebufferMode", offsetof(MainConfig, iPrebufferMode), 1, 2},
    {"iPreviewUseLowRes", offsetof(MainConfig, iPreviewUseLowRes), 1, 1},
    {"iDisablePreviewInMovieOut", offsetof(MainConfig, iDisablePreviewInMovieOut), 1, 1},
    {"iTCOverlay", offsetof(MainConfig, iTCOverlay), 1, 0},
    {"iPreviewVmrType", offsetof(MainConfig, iPreviewVmrType), 1, 0},
    {"iUseGpuAcc", offsetof(MainConfig, iUseGpuAcc), 1, 1},
    {"iStopPlayerOnFrameLost", offsetof(MainConfig, iStopPlayerOnFrameLost), 1, 0},
    {"iTrimPreviewMode", offsetof(MainConfig, iTrimPreviewMode), 1, 0},
    {"iTrimPreviewAR", offsetof(MainConfig, iTrimPreviewAR), 1, 0},
    {"iUse32BitsMode", offsetof(MainConfig, iUse32BitsMode), 1, 0},
    {"iWaitForFullBuffering", offsetof(MainConfig, iWaitForFullBuffering), 1, 0},
    {"iTrimPreviewDevice", offsetof(MainConfig, iTrimPreviewDevice), 1, 0},
    {"iTrimScaleMode", offsetof(MainConfig, iTrimScaleMode), 1, 0},
    {"iTrimArCorrMode", offsetof(MainConfig, iTrimArCorrMode), 1, 0},
    {"iEnableFrameInOverlay", offsetof(MainConfig, iEnableFrameInOverlay), 1, 1},
    {"iOverlayPosX", offsetof(MainConfig, iOverlayPosX), 4, 50},
    {"iOverlayPosY", offsetof(MainConfig, iOverlayPosY), 4, 93},
    {"iShowSafeArea", offsetof(MainConfig, iShowSafeArea), 1, 0},
    {"iShowSafeTitleArea", offsetof(MainConfig, iShowSafeTitleArea), 1, 0},
    {"iGotoFirstEffectFrame", offsetof(MainConfig, iGotoFirstEffectFrame), 1, 0},
    {"iAutoScrollSize", offsetof(MainConfig, iAutoScrollSize), 4, 100},
    {"isAutoScrollEnabled", offsetof(MainConfig, isAutoScrollEnabled), 4, 1},
    {"isAutoAudioDissolve", offsetof(MainConfig, isAutoAudioDissolve), 1, 1},
    {"iDefTrackAudioSizeY", offsetof(MainConfig, iDefTrackAudioSizeY), 4, 30},
    {"iDefTrackVideoSizeY", offsetof(MainConfig, iDefTrackVideoSizeY), 4, 30},
    {"iDefTrackEffectSizeY", offsetof(MainConfig, iDefTrackEffectSizeY), 4, 20},
    {"iAutoPlayHiRange", offsetof(MainConfig, iAutoPlayHiRange), 1, 1},
    {"iDisableOrizMove", offsetof(MainConfig, iDisableOrizMove), 1, 0},
    {"iNumVidTraks", offsetof(MainConfig, iNumVidTraks), 1, 6},
    {"iNumAudTraks", offsetof(MainConfig, iNumAudTraks), 1, 8},
    {"iEnableAutoDissolve", offsetof(MainConfig, iEnableAutoDissolve), 1, 0},
    {"iPlayMovieRange", offsetof(MainConfig, iPlayMovieRange), 1, 1},
    {"iUseShiftToUnlock", offsetof(MainConfig, iUseShiftToUnlock), 1, 1},
    {"iLinkChInClipMode", offsetof(MainConfig, iLinkChInClipMode), 1, 1},
    {"iDefTimeZoom", offsetof(MainConfig, iDefTimeZoom), 1, 9},
    {"isShowVirtualClipWarning", offsetof(MainConfig, isShowVirtualClipWarning), 1, 0},
    {"iMulticamMode", offsetof(MainConfig, iMulticamMode), 1, 1},
    {"iUseFrameScale", offsetof(MainConfig, iUseFrameScale), 1, 0},
    {"iMarkoutOffsetSec", offsetof(MainConfig, iMarkoutOffsetSec), 4, 0},
    {"iAudioMonoToStereo", offsetof(MainConfig, iAudioMonoToStereo), 1, 0},
    {"iLockLeftRightHandle", offsetof(MainConfig, iLockLeftRightHandle), 4, 0},
    {"iAutoResizeClip", offsetof(MainConfig, iAutoResizeClip), 1, 0},
    {"iPreservePosOnTrim", offsetof(MainConfig, iPreservePosOnTrim), 1, 1},
    {"iWaitCaptureEnd", offsetof(MainConfig, iWaitCaptureEnd), 1, 1},
    {"iEnableWaveForm", offsetof(MainConfig, iEnableWaveForm), 1, 1},
    {"iEnablePicons", offsetof(MainConfig, iEnablePicons), 1, 1},
    {"iAutoARResize", offsetof(MainConfig, iAutoARResize), 1, 0},
    {"iTrimWinPosX", offsetof(MainConfig, iTrimWinPosX), 4, 100},
    {"iTrimWinPosY", offsetof(MainConfig, iTrimWinPosY), 4, 100},
    {"iTrimWinDimX", offsetof(MainConfig, iTrimWinDimX), 4, 600},
    {"iTrimWinDimY", offsetof(MainConfig, iTrimWinDimY), 4, 600},
    {"iInterfaceType", offsetof(MainConfig, iInterfaceType), 4, 0},
    {"iClearUnusedChannel", offsetof(MainConfig, iClearUnusedChannel), 1, 0},
    {"iEnableExternalUsb", offsetof(MainConfig, iEnableExternalUsb), 1, 0},
    {"iDmxDelayShift", offsetof(MainConfig, iDmxDelayShift), 4, 0},
    {"iViewMode", offsetof(MainConfig, iViewMode), 4, 0},
    {"iThumbSort", offsetof(MainConfig, iThumbSort), 4, 0},
    {"iThumbSize", offsetof(MainConfig, iThumbSize), 4, 1},
    {"iUseMp3Conversion", offsetof(MainConfig, iUseMp3Conversion), 1, 1},
    {"m_VideoConversion", offsetof(MainConfig, m_VideoConversion), 1, 0},
    {"iEnableEmail", offsetof(MainConfig, iEnableEmail), 1, 0},
    {"isDiskFullNotif", offsetof(MainConfig, isDiskFullNotif), 1, 1},
    {"isFrameLostNotif", offsetof(MainConfig, isFrameLostNotif), 4, 1},
    {"iUseMlMp4Mp4Splitter", offsetof(MainConfig, iUseMlMp4Mp4Splitter), 4, 0},
    {"iUseMlMp4MovSplitter", offsetof(MainConfig, iUseMlMp4MovSplitter), 4, 0},
    {"iScrubSeekDelay", offsetof(MainConfig, iScrubSeekDelay), 4, 0},
    {"iUseAviSplitter", offsetof(MainConfig, iUseAviSplitter), 1, 0},
    {"iUseDvFilters", offsetof(MainConfig, iUseDvFilters), 1, 1},
    {"iUseWaveParser", offsetof(MainConfig, iUseWaveParser), 1, 1},
    {"iUseMpegDecoders", offsetof(MainConfig, iUseMpegDecoders), 1, 0},
    {"iEnableGraphSave", offsetof(MainConfig, iEnableGraphSave), 1, 0},
    {"iUseDvEncoders", offsetof(MainConfig, iUseDvEncoders), 1, 0},
    {"iUseMxfSourceFilter", offsetof(MainConfig, iUseMxfSourceFilter), 1, 1},
    {"iUseMpegIndex", offsetof(MainConfig, iUseMpegIndex), 1, 0},
    {"iTrimGroupOnMinDuration", offsetof(MainConfig, iTrimGroupOnMinDuration), 1, 1},
    {"iDisableWatchFolder", offsetof(MainConfig, iDisableWatchFolder), 1, 0},
    {"iEnableAutoimportR1", offsetof(MainConfig, iEnableAutoimportR1), 1, 0},
    {"iDefaultAutoImpSeconds", offsetof(MainConfig, iDefaultAutoImpSeconds), 4, 40},
};

// Reads a field by its byte offset. A one-byte field is widened with its sign, so a stored 0xC8
// comes out as -56 and not 200.
int32_t numberAt(const MainConfig& c, size_t offset, int size) {
    const auto* p = reinterpret_cast<const uint8_t*>(&c) + offset;
    if (size == 1) return static_cast<int8_t>(*p);
    int32_t v;
    // Copied bytewise, since the record is packed and a cast to int32_t* at a raw offset would
    // lean on alignment and aliasing that C++ does not grant.
    std::memcpy(&v, p, 4);
    return v;
}

// Tells whether the text is a dotted IPv4 address from the private ranges 10.x.x.x, 172.16.x.x to
// 172.31.x.x or 192.168.x.x.
bool isPrivateIpv4(const std::string& s) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    return a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
}

// A store without a file counts as read: the load returns 0 and fills in defaults, unlike a store
// that exists but cannot be read, which gives -1.
TEST_F(ConfigStoreTest, EmptyStoreGivesEveryDefaultAndWritesNothing) {
    // Fields outside the registry that Load must leave alone.
    cfg->mainConfig.iReserved2968 = 77;
    // The record was already given defaults by its constructor; this load has to arrive at the
    // same kind of values through the path for missing entries.
    ASSERT_EQ(cfg->LoadMain(*store, keyring), 0);
    const MainConfig& c = cfg->mainConfig;
    for (const auto& d : kNumDefaults) EXPECT_EQ(numberAt(c, d.offset, d.size), d.value) << d.name;
    // The directory defaults are built from the user's home, so the expected texts have to be put
    // together at run time.
    const std::string home = std::getenv("HOME");
    struct TextDefault {
        const char* name;
        std::string got, want;
    } texts[] = {
        {"sHvxEncoderPath", hx::GetText(c.sHvxEncoderPath), std::string()},
        {"sHvxConverterPath", hx::GetText(c.sHvxConverterPath), std::string()},
        {"sFusionPath", hx::GetText(c.sFusionPath), std::string()},
        {"sDefaultImageSize", hx::GetText(c.sDefaultImageSize), std::string("00:00:10:00")},
        {"sDefaultTimelineLen", hx::GetText(c.sDefaultTimelineLen), std::string("00:10:00:00")},
        {"sSystemDir", hx::GetText(c.sSystemDir), home + "/"},
        {"sPrefDir", hx::GetText(c.sPrefDir), home + "/"},
        {"sFrom", hx::GetText(c.sFrom), std::string()},
        {"sTo", hx::GetText(c.sTo), std::string()},
        {"sCc1", hx::GetText(c.sCc1), std::string()},
        {"sUser", hx::GetText(c.sUser), std::string()},
        {"sPasswd", hx::GetText(c.sPasswd), std::string()},
        {"sSmtpSrv", hx::GetText(c.sSmtpSrv), std::string()},
        {"sStationID", hx::GetText(c.sStationID), std::string()},
        {"sExternalDir", hx::GetText(c.sExternalDir), home + "/exp/"},
    };
    for (const auto& t : texts) EXPECT_EQ(t.got, t.want) << t.name;
    // The two address defaults are checked by range instead of by exact text; what matters is that
    // both are private and that they differ from each other.
    EXPECT_TRUE(isPrivateIpv4(hx::GetText(c.sLocalAddress))) << hx::GetText(c.sLocalAddress);
    EXPECT_TRUE(isPrivateIpv4(hx::GetText(c.sRemoteAddress))) << hx::GetText(c.sRemoteAddress);
    EXPECT_NE(hx::GetText(c.sLocalAddress), hx::GetText(c.sRemoteAddress));
    EXPECT_EQ(c.iReserved2968, 77);
    EXPECT_FALSE(fs::exists(store->path())) << "a load must not create the store";

    // A fresh object starts with the reserved word 1 and everything else of
    // the object zero.
    ConfigStore fresh;
    EXPECT_EQ(fresh.mainConfig.iReserved2968, 1);
    EXPECT_EQ(fresh.mainCfgPath[0], 0);
    EXPECT_EQ(fresh.reservedFlag, 0);
    for (uint8_t b : fresh.prjConfig.data) ASSERT_EQ(b, 0);
}

// Saving a record of pure defaults must still write every field, so that other readers of the
// store find a full set of values.
TEST_F(ConfigStoreTest, SaveCreatesSevenSectionsWithClassAndEveryValue) {
    ASSERT_EQ(cfg->LoadMain(*store, keyring), 0);
    ASSERT_EQ(cfg->SaveMain(*store, keyring), 0);
    std::vector<std::string> sections = store->subKeys("DmxHalvex\\Configuration");
    // The list is compared in alphabetical order, the order subKeys() is expected to return.
    // Repository has no key constant above, as no other test writes to it directly.
    EXPECT_EQ(sections,
              (std::vector<std::string>{"Advance", "Dmx", "Email", "Player", "Program",
                                        "Repository", "Timeline"}));
    // Counted over the sections: the 95 numbers of kNumDefaults and 17 texts make 112 fields. A
    // field added to the load but forgotten in the save, or the reverse, shows up in this total or
    // in the default checks.
    size_t values = 0;
    for (const auto& s : sections) {
        const std::string key = "DmxHalvex\\Configuration\\" + s;
        // value_or turns a missing key into an empty text, so it fails the comparison instead of
        // throwing.
        EXPECT_EQ(store->keyClass(key).value_or(""), "Clipfold Data") << key;
        values += store->valueNames(key).size();
    }
    EXPECT_EQ(store->keyClass("DmxHalvex\\Configuration").value_or(""), "Clipfold Data");
    // 112 fields, less the password that never goes to the store.
    EXPECT_EQ(values, 111u);
    EXPECT_FALSE(store->valueExists(kEmail, "sPasswd"));
    EXPECT_EQ(store->getDword(kTimeline, "iNumVidTraks"), 6u);
    EXPECT_EQ(store->getString(kTimeline, "sDefaultTimelineLen"), "00:10:00:00");
}

// The store holds 32-bit values while many fields are one signed byte, so a load keeps the low
// byte and a save writes back what the field now holds, not the number first stored.
TEST_F(ConfigStoreTest, StoredValuesAreNarrowedSignExtendedAndForced) {
    // 300 is 0x12C; its low byte 0x2C is 44, and 44 is also what the save stores later.
    store->setDword(kTimeline, "iNumVidTraks", 300);  // low byte 44
    // 200 is 0xC8, which as a signed byte is 200 - 256 = -56.
    store->setDword(kPlayer, "iPrebufferMode", 200);  // signed byte -56
    // The build keeps this switch at 0, so a stored 1 is dropped by the load and overwritten with
    // 0 by the save.
    store->setDword(kAdvance, "iUseAviSplitter", 1);  // forced off
    store->setDword(kPlayer, "iOverlayPosX", 0xFFFFFFFF);
    const uint8_t four[] = {7, 0, 0, 0};
    store->setBinary(kPlayer, "iScrubSize", four, 4);  // 4 bytes of any type are a number
    store->setString(kDmx, "sRemoteAddress", "10.0.0.5");
    ASSERT_EQ(cfg->LoadMain(*store, keyring), 0);
    const MainConfig& c = cfg->mainConfig;
    EXPECT_EQ(c.iNumVidTraks, 44);
    EXPECT_EQ(c.iPrebufferMode, -56);
    EXPECT_EQ(c.iUseAviSplitter, 0);
    EXPECT_EQ(c.iOverlayPosX, -1);
    EXPECT_EQ(c.iScrubSize, 7);
    EXPECT_EQ(hx::GetText(c.sRemoteAddress), "10.0.0.5");
    ASSERT_EQ(cfg->SaveMain(*store, keyring), 0);
    // -56 is sign-extended on its way out, hence 0xFFFFFFC8 and not 0x000000C8. Loading that value
    // again gives the same -56.
    EXPECT_EQ(store->getDword(kPlayer, "iPrebufferMode"), 0xFFFFFFC8u);
    EXPECT_EQ(store->getDword(kAdvance, "iUseAviSplitter"), 0u);
    EXPECT_EQ(store->getDword(kTimeline, "iNumVidTraks"), 44u);
}

// The three tool paths have empty defaults, so a load or save that skipped them would wipe a path
// the user had set.
TEST_F(ConfigStoreTest, ToolPathsSurviveLoadAndSave) {
    store->setString(kProgram, "sHvxEncoderPath", "/opt/enc/encoder");
    store->setString(kProgram, "sHvxConverterPath", "/opt/conv/converter");
    store->setString(kProgram, "sFusionPath", "/opt/fusion");
    // Load reads the main record first and then fails on the project block, whose path is still
    // empty; -2 therefore means that mainConfig is already filled in.
    ASSERT_EQ(cfg->Load(*store, keyring), -2);  // no project file path yet
    EXPECT_EQ(hx::GetText(cfg->mainConfig.sHvxEncoderPath), "/opt/enc/encoder");
    ASSERT_EQ(cfg->SaveMain(*store, keyring), 0);
    EXPECT_EQ(store->getString(kProgram, "sHvxEncoderPath"), "/opt/enc/encoder");
    EXPECT_EQ(store->getString(kProgram, "sHvxConverterPath"), "/opt/conv/converter");
    EXPECT_EQ(store->getString(kProgram, "sFusionPath"), "/opt/fusion");
}

// Texts longer than their field are shortened on load and do not make it fail.
TEST_F(ConfigStoreTest, LongTextsAreCutToTheirFieldOnWholeCharacters) {
    store->setString(kDmx, "sLocalAddress", std::string(50, '1'));
    // 18 ASCII bytes then a 2-byte character that would end at byte 20.
    store->setString(kDmx, "sRemoteAddress", std::string(18, 'a') + "\xC3\xA8" + "zz");
    // The field has 400 bytes, so 399 characters and the NUL remain of the 1000.
    store->setString(kTimeline, "sDefaultTimelineLen", std::string(1000, '9'));
    ASSERT_EQ(cfg->LoadMain(*store, keyring), 0);
    const MainConfig& c = cfg->mainConfig;
    // 20 bytes less the NUL leave room for 19 of the 50 digits.
    EXPECT_EQ(hx::GetText(c.sLocalAddress), std::string(19, '1'));
    // A limit of 19 bytes would keep the first half of the two-byte character, so the cut moves
    // back to 18.
    EXPECT_EQ(hx::GetText(c.sRemoteAddress), std::string(18, 'a'));
    EXPECT_EQ(hx::GetText(c.sDefaultTimelineLen).size(), 399u);
    // The field after each text is untouched.
    EXPECT_EQ(c.iClearUnusedChannel, 0);
    // iScrubSize starts at offset 2960, right behind sDefaultTimelineLen, and iClearUnusedChannel
    // right behind sRemoteAddress. A text written past its end would change their defaults of 1
    // and 0.
    EXPECT_EQ(c.iScrubSize, 1);

    // Filled with x and no NUL, so the terminator seen below must come from SetText itself.
    char field[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(hx::SetText(field, "abcdef"));
    EXPECT_STREQ(field, "abc");
    EXPECT_TRUE(hx::SetText(field, "a"));
    EXPECT_EQ(field[1], 0);
    // The earlier call left b and c behind the first character; zeros here show that the rest of
    // the field is cleared and no part of a longer old text remains.
    EXPECT_EQ(field[3], 0);
}

// Follows one password through a normal save and load, the move of a clear-text value, and a save
// the keyring turns down.
TEST_F(ConfigStoreTest, PasswordGoesToTheKeyringNeverToTheStore) {
    keyring.on = true;
    ASSERT_EQ(hx::passwordStorage(keyring), hx::PasswordStorage::Keyring);
    hx::SetText(cfg->mainConfig.sPasswd, "s3cret");
    ASSERT_EQ(cfg->SaveMain(*store, keyring), 0);
    EXPECT_FALSE(store->valueExists(kEmail, "sPasswd"));
    EXPECT_EQ(keyring.items.size(), 1u);

    ConfigStore other;
    ASSERT_EQ(other.LoadMain(*store, keyring), 0);
    EXPECT_EQ(hx::GetText(other.mainConfig.sPasswd), "s3cret");

    // A password an older version stored in the clear moves to the keyring.
    keyring.items.clear();
    // With the keyring emptied and a value put in the store, the load has three jobs: hand out the
    // stored text, copy it to the keyring and delete it from the store.
    store->setString(kEmail, "sPasswd", "legacy");
    ASSERT_EQ(other.LoadMain(*store, keyring), 0);
    EXPECT_EQ(hx::GetText(other.mainConfig.sPasswd), "legacy");
    EXPECT_FALSE(store->valueExists(kEmail, "sPasswd"));
    // The map was emptied just before, so its first entry is the one this load created.
    EXPECT_EQ(keyring.items.begin()->second, "legacy");

    // A keyring that refuses the save: the setup page hears "session only"
    // and the store still gets nothing.
    keyring.refuse = true;
    hx::SetText(other.mainConfig.sPasswd, "changed");
    // The save still returns 0: a refused password is reported through passwordStorage() and does
    // not count as a failed save.
    ASSERT_EQ(other.SaveMain(*store, keyring), 0);
    EXPECT_EQ(hx::passwordStorage(keyring), hx::PasswordStorage::SessionOnly);
    EXPECT_FALSE(store->valueExists(kEmail, "sPasswd"));
}

// With no keyring, the password is carried from one record to another by the session copy alone.
TEST_F(ConfigStoreTest, WithoutKeyringThePasswordLastsForTheSessionOnly) {
    keyring.on = false;
    ASSERT_EQ(hx::passwordStorage(keyring), hx::PasswordStorage::SessionOnly);
    store->setString(kEmail, "sPasswd", "legacy");  // older clear-text value
    hx::SetText(cfg->mainConfig.sPasswd, "session");
    ASSERT_EQ(cfg->SaveMain(*store, keyring), 0);
    // The save deletes the clear-text value even though no keyring took the password; leaving it
    // would keep the secret on disk.
    EXPECT_FALSE(store->valueExists(kEmail, "sPasswd"));
    ConfigStore other;
    ASSERT_EQ(other.LoadMain(*store, keyring), 0);
    // A second record in the same process gets the password, although neither the store nor the
    // keyring has it.
    EXPECT_EQ(hx::GetText(other.mainConfig.sPasswd), "session");
    hx::resetSessionPassword();  // a new run
    ASSERT_EQ(other.LoadMain(*store, keyring), 0);
    EXPECT_EQ(hx::GetText(other.mainConfig.sPasswd), "");
}

// A refused file must leave the block in memory as it was, so nothing may be copied into it before
// the length and the size have been checked.
TEST_F(ConfigStoreTest, ProjectBlockRefusesBadLengthsAndKeepsItsBytes) {
    const std::string path = dir + "/PrjConfig.cfg";
    ASSERT_EQ(cfg->SetPrjCfgPath(path.c_str()), 0);
    // 0xAB appears in none of the files below, so a changed first or last byte means a refused
    // load wrote into the block.
    std::memset(cfg->prjConfig.data, 0xAB, sizeof cfg->prjConfig.data);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"length 0", prjFile(0, 800, 1)},     {"negative length", prjFile(-5, 800, 1)},
        {"length 801", prjFile(801, 801, 1)}, {"short block", prjFile(800, 500, 1)},
        {"short length field", {0x20, 0x03}}, {"empty file", {}},
    };
    // Length 801 comes with a full 801 bytes, so the range check alone can refuse it. The two-byte
    // file holds the low half of 800 (0x0320) and must fail while the length itself is being read.
    for (const auto& c : bad) {
        writeFile(path, c.bytes);
        EXPECT_EQ(cfg->LoadPrj(), -1) << c.what;
        EXPECT_EQ(cfg->prjConfig.data[0], 0xAB) << c.what;
        EXPECT_EQ(cfg->prjConfig.data[799], 0xAB) << c.what;
    }
    // A block shorter than 800 is accepted when its length says so. The remaining 700 bytes become
    // 0, as the checks at 100 and 799 show, rather than keeping the old 0xAB.
    writeFile(path, prjFile(100, 100, 0x11));
    ASSERT_EQ(cfg->LoadPrj(), 0);
    EXPECT_EQ(cfg->prjConfig.data[99], 0x11);
    EXPECT_EQ(cfg->prjConfig.data[100], 0);
    EXPECT_EQ(cfg->prjConfig.data[799], 0);
}

// A save replaces the whole file, so the bytes of a longer old file must not remain behind the new
// 804.
TEST_F(ConfigStoreTest, ProjectBlockSavesAs804BytesAndReadsBack) {
    const std::string path = dir + "/PrjConfig.cfg";
    writeFile(path, std::vector<uint8_t>(2000, 0xEE));  // an older, longer file
    ASSERT_EQ(cfg->SetPrjCfgPath(path.c_str()), 0);
    // A running pattern, cut to a byte, makes shifted or swapped data visible, which a constant
    // fill would hide.
    for (size_t i = 0; i < sizeof cfg->prjConfig.data; ++i)
        cfg->prjConfig.data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(cfg->SavePrj(), 0);
    EXPECT_EQ(fs::file_size(path), 804u);
    std::ifstream in(path, std::ios::binary);
    int32_t len = 0;
    in.read(reinterpret_cast<char*>(&len), 4);
    // The length field counts the block alone and not its own 4 bytes.
    EXPECT_EQ(len, 800);
    ConfigStore other;
    ASSERT_EQ(other.SetPrjCfgPath(path.c_str()), 0);
    ASSERT_EQ(other.LoadPrj(), 0);
    EXPECT_EQ(std::memcmp(other.prjConfig.data, cfg->prjConfig.data, 800), 0);
    // No temporary file is left beside it.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Goes from a missing project file to a usable one: the first load creates an empty file and
// fails, a save fills it, and the next load succeeds.
TEST_F(ConfigStoreTest, MissingProjectFileLoadsMainThenFailsWithMinusTwo) {
    const std::string path = dir + "/PrjConfig.cfg";
    ASSERT_EQ(cfg->SetPrjCfgPath(path.c_str()), 0);
    store->setDword(kPlayer, "iScrubSize", 9);
    EXPECT_EQ(cfg->Load(*store, keyring), -2);
    // The main record is read before the project file is tried, so its value is there despite the
    // -2.
    EXPECT_EQ(cfg->mainConfig.iScrubSize, 9);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    EXPECT_EQ(cfg->SavePrj(), 0);
    EXPECT_EQ(cfg->Load(*store, keyring), 0);

    // Paths that do not fit their 260-byte field are refused, never cut.
    const std::string longPath = dir + "/" + std::string(300, 'p');
    EXPECT_EQ(cfg->SetPrjCfgPath(longPath.c_str()), -1);
    // Refusing the path also removes the valid one set earlier. Load and save then fail with -1
    // instead of working on the previous project's file.
    EXPECT_EQ(cfg->prjCfgPath[0], 0);
    EXPECT_EQ(cfg->LoadPrj(), -1);
    EXPECT_EQ(cfg->SavePrj(), -1);
}

// Another program holding the settings file whole (not even a read gets
// through) for the life of the object. It takes the file only while no other
// connection has it open: the test's store is made again once it holds.
class HeldWhole {
public:
    // Starts the helper on the database and returns once it reports the lock or has ended. A
    // constructor returns no result, so the caller must ask holds() before relying on the lock.
    explicit HeldWhole(const std::string& db) : said_(db + ".holder.txt") {
        hx::SpawnOptions o;
        // The helper finds its database through the environment, which points it at this test's
        // file.
        o.extraEnv = {"HALVEX_REGISTRY=" + db};
        o.stdoutPath = said_;
        if (!holder_.start({HX_REGISTRY_HELPER, "hold-all", "600"}, o)) return;
        // Also stops when the helper has exited, so a failed start does not use up the whole
        // waiting time.
        hx::testing::WaitFor([&] { return holds() || !holder_.running(); });
    }
    ~HeldWhole() { release(); }
    // Opens the output file afresh on each call, since the helper may write to it between two
    // polls. The word stays there after the helper is killed, so this says that the lock was
    // reached, not that it still stands.
    bool holds() const {
        std::ifstream in(said_);
        std::string word;
        return static_cast<bool>(in >> word) && word == "held";
    }
    // Killing the helper frees its file locks; the wait makes sure it is gone before the test goes
    // on. True at once when it no longer runs, so the destructor may follow an explicit call.
    bool release() {
        if (!holder_.running()) return true;
        return holder_.kill() && holder_.wait(hx::testing::kHangLimitMs) == hx::WaitResult::Exited;
    }

private:
    std::string said_;
    hx::Process holder_;
};

// The record loaded while another program held the file: the defaults that
// stand in for what could not be read are never stored in its place; what
// the operator changed meanwhile is, once the file is free, and nothing else.
TEST_F(ConfigStoreTest, ARecordThatCouldNotBeReadIsNeverWrittenBackAsDefaults) {
    ASSERT_TRUE(store->setDword(kTimeline, "iNumVidTraks", 3));  // the default is 6
    ASSERT_TRUE(store->setDword(kPlayer, "iScrubSize", 9));
    const std::string path = store->path();
    // Closes the test's own connection, which would otherwise keep the helper from taking the
    // file.
    store.reset();
    {
        HeldWhole held(path);
        ASSERT_TRUE(held.holds());
        store = std::make_unique<hx::SettingsStore>(path);
        EXPECT_EQ(cfg->LoadMain(*store, keyring), -1);
        EXPECT_EQ(cfg->mainConfig.iNumVidTraks, 6);  // stands in
        // The operator changes a setting; its write is held back, and the
        // notice names it.
        std::vector<hx::SettingsNotice> told;
        // The sink is set for the class as a whole, not for one store, and captures told by
        // reference. It is taken out again right after the save, before that vector goes out of
        // scope.
        hx::SettingsStore::setNoticeSink([&](const hx::SettingsNotice& n) { told.push_back(n); });
        cfg->mainConfig.iScrubSize = 4;
        // Returns 0 although the changed value could not be stored yet; the notice is how the
        // program learns of it.
        EXPECT_EQ(cfg->SaveMain(*store, keyring), 0);
        hx::SettingsStore::setNoticeSink({});
        bool named = false;
        for (const hx::SettingsNotice& n : told)
            named = named ||
                (n.kind == hx::SettingsNotice::Kind::Locked &&
                 n.detail == "\"" + kPlayer + "\\iScrubSize\"");
        EXPECT_TRUE(named);
        // Loaded again while still held: what was known stays.
        cfg->mainConfig.iScrubSize = 5;
        EXPECT_EQ(cfg->LoadMain(*store, keyring), -1);
        // The 4 was held back and so does not count as known, and the 9 in the file was not read;
        // the field falls back to 1 and loses the unsaved 5.
        EXPECT_EQ(cfg->mainConfig.iScrubSize, 1);  // never read, never written: the default
        cfg->mainConfig.iScrubSize = 4;
        ASSERT_TRUE(held.release());
    }
    // Of the two fields, iScrubSize differs from its default (4 against 1) and is written, while
    // iNumVidTraks still shows the unread default 6 and is skipped, leaving the stored 3.
    EXPECT_EQ(cfg->SaveMain(*store, keyring), 0);
    // A second connection reads what reached the file, not what the first store object may
    // remember.
    hx::SettingsStore other(store->path());
    EXPECT_EQ(other.getDword(kTimeline, "iNumVidTraks"), 3u);
    EXPECT_EQ(other.getDword(kPlayer, "iScrubSize"), 4u);
    // Every field the program knows again is its own to store from here.
    ASSERT_EQ(cfg->LoadMain(*store, keyring), 0);
    EXPECT_EQ(cfg->mainConfig.iNumVidTraks, 3);
    // Now that 3 has been read, setting the field to 6 is a real change and is stored, even though
    // 6 equals the default.
    cfg->mainConfig.iNumVidTraks = 6;
    EXPECT_EQ(cfg->SaveMain(*store, keyring), 0);
    EXPECT_EQ(other.getDword(kTimeline, "iNumVidTraks"), 6u);
}

// A single value read while the file is held: the caller gets its default,
// and that default written back stores nothing; another value the operator
// chose is stored once the file is free.
TEST_F(ConfigStoreTest, ASingleValueThatCouldNotBeReadIsNeverWrittenBackAsItsDefault) {
    // The accessor works on a bare pointer to the store, so it must be built again whenever the
    // store is replaced.
    CRegistryAccess reg(store.get());
    reg.SetBaseKey("Software");
    ASSERT_TRUE(reg.WriteDword("DmxHalvex\\Recent", "iCount", 12));
    ASSERT_TRUE(reg.WriteString("DmxHalvex\\Recent", "sLast", "/shows/gala.hxpj"));
    std::string last;
    const std::string path = store->path();
    store.reset();
    {
        HeldWhole held(path);
        ASSERT_TRUE(held.holds());
        store = std::make_unique<hx::SettingsStore>(path);
        reg = CRegistryAccess(store.get());
        reg.SetBaseKey("Software");
        EXPECT_EQ(reg.ReadDword("DmxHalvex\\Recent", "iCount", 0), 0u);
        // Asked directly after the number is read, before the next read can change the answer. It
        // tells a failed read from a value that is really 0.
        EXPECT_TRUE(store->lastReadFailed());
        reg.ReadString("DmxHalvex\\Recent", "sLast", "", &last);
        EXPECT_EQ(last, "");
        ASSERT_TRUE(held.release());
    }
    // The caller writes back what it was handed: nothing is stored.
    EXPECT_FALSE(reg.WriteDword("DmxHalvex\\Recent", "iCount", 0));
    EXPECT_FALSE(reg.WriteString("DmxHalvex\\Recent", "sLast", ""));
    EXPECT_EQ(reg.ReadDword("DmxHalvex\\Recent", "iCount", 0), 12u);
    reg.ReadString("DmxHalvex\\Recent", "sLast", "", &last);
    EXPECT_EQ(last, "/shows/gala.hxpj");
    // Read again, the value is the caller's to store, whatever it is.
    EXPECT_TRUE(reg.WriteDword("DmxHalvex\\Recent", "iCount", 0));
    // The default is 7 this time, so a result of 0 proves that the value was stored.
    EXPECT_EQ(reg.ReadDword("DmxHalvex\\Recent", "iCount", 7), 0u);
    // Keys a write makes get the class text.
    ASSERT_TRUE(reg.WriteDword("DmxHalvex\\New\\Deep", "v", 1));
    for (const char* k : {"DmxHalvex\\New", "DmxHalvex\\New\\Deep"})
        EXPECT_EQ(store->keyClass(k).value_or(""), "Clipfold Data") << k;
}

// Runs without the fixture, on the store that the probe program opens as well.
TEST(ConfigStoreProcess, ValueWrittenBySetupIsReadBySecondProcess) {
    FakeKeyring keyring;  // off: the session-only path, and never the user's keyring
    hx::SettingsStore& shared = hx::SettingsStore::instance();
    // The shared store outlives this test, so values of an earlier run are removed first.
    shared.deleteKey("DmxHalvex");
    auto cfg = std::make_unique<ConfigStore>();
    ASSERT_EQ(cfg->LoadMain(shared, keyring), 0);
    // What a setup page does: copy its controls into the record, then save.
    cfg->mainConfig.iScrubSize = 12;
    hx::SetText(cfg->mainConfig.sLocalAddress, "192.168.7.7");
    hx::SetText(cfg->mainConfig.sPasswd, "not-for-others");
    ASSERT_EQ(cfg->SaveMain(shared, keyring), 0);

    std::string out;
    ASSERT_EQ(hx::runProcess({HALVEX_SETTINGS_PROBE, "dump"}, 20000, &out), 0) << out;
    // The line end belongs to the search: without it iScrubSize=120 would match too, and the empty
    // password below could not be told from a filled one.
    EXPECT_NE(out.find("iScrubSize=12\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sLocalAddress=192.168.7.7\n"), std::string::npos) << out;
    // Without a keyring the other process never sees the password.
    EXPECT_NE(out.find("sPasswd=\n"), std::string::npos) << out;

    // And the other way round.
    ASSERT_EQ(hx::runProcess({HALVEX_SETTINGS_PROBE, "set", "iScrubSize", "-3"}, 20000, &out), 0)
        << out;
    ASSERT_EQ(cfg->LoadMain(shared, keyring), 0);
    // The negative value passes through the store's unsigned 32-bit form and comes back with its
    // sign.
    EXPECT_EQ(cfg->mainConfig.iScrubSize, -3);
    EXPECT_EQ(hx::GetText(cfg->mainConfig.sPasswd), "not-for-others");  // this session's copy
}

}  // namespace
