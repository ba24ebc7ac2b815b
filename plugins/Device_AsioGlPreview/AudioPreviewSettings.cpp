/*
 * Moves the board record between memory and the registry: the root key holds the enabled count,
 * and a numbered key per board holds that board's fields. Reading and writing both walk all eight
 * boards whatever the count is, so entries beyond it survive a round trip. The default entry
 * supplies each board value that is not stored, which lets a first read on an empty store give a
 * usable record.
 */
#include "plugins/Device_AsioGlPreview/AudioPreviewSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugins/framework/PluginSettings.h"
#include "platform/core/FixedText.h"

namespace {

const char* const kRootKey = "SoundPreviewOutput";

// Board 3 gives "SoundPreviewOutput_3"; renaming the pattern would orphan the settings already
// stored.
std::string BoardKey(int board) {
    char key[64];
    std::snprintf(key, sizeof key, "%s_%d", kRootKey, board);
    return key;
}

}  // namespace

AudioBoardEntry EmptyAudioBoard() {
    AudioBoardEntry e;
    // Zeroing the whole struct also terminates the three text fields, so a caller may fill just
    // some of them.
    std::memset(&e, 0, sizeof e);
    return e;
}

AudioBoardEntry DefaultAudioBoard() {
    AudioBoardEntry e = EmptyAudioBoard();
    hx::CopyText(e.displayName, "Default DirectSound Device");
    hx::CopyText(e.clsId, "{79376820-07D0-11CF-A24D-0020AFD79767}");
    e.channelCount = 2;
    return e;
}

AudioPreviewSettings::AudioPreviewSettings() {
    for (AudioBoardEntry& b : boards) b = DefaultAudioBoard();
}

int ReadAudioPreviewSettings(AudioPreviewSettings* s) {
    if (!s) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    // The cast to signed comes before the clamp: a stored 0xFFFFFFFF becomes -1 and then 0, while
    // 50 becomes 8.
    const auto count = static_cast<int32_t>(reg.ReadDword(kRootKey, "iNumEnabledBoards", 1));
    s->boardCount = std::clamp(count, 0, kAudioBoards);
    const AudioBoardEntry d = DefaultAudioBoard();
    for (int k = 0; k < kAudioBoards; ++k) {
        AudioBoardEntry& b = s->boards[k];
        const std::string key = BoardKey(k);
        // Stored text can be longer than its field, so it lands in a string first and CopyText
        // cuts it to fit.
        std::string text;
        reg.ReadString(key, "sDisplayName", d.displayName, &text);
        hx::CopyText(b.displayName, text);
        reg.ReadString(key, "sAsioName", d.asioLabel, &text);
        hx::CopyText(b.asioLabel, text);
        reg.ReadString(key, "sClsId", d.clsId, &text);
        hx::CopyText(b.clsId, text);
        auto dword = [&](const char* name, int32_t def) {
            return static_cast<int32_t>(reg.ReadDword(key, name, static_cast<uint32_t>(def)));
        };
        b.instance = dword("iNumInstance", d.instance);
        b.isAsio = dword("isASIO", d.isAsio);
        b.channelCount = dword("iNumChannels", d.channelCount);
        b.startChannel = dword("iStartChannel", d.startChannel);
    }
    return 0;
}

int WriteAudioPreviewSettings(const AudioPreviewSettings* s) {
    if (!s) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    bool ok = reg.WriteDword(kRootKey, "iNumEnabledBoards", static_cast<uint32_t>(s->boardCount));
    for (int k = 0; k < kAudioBoards; ++k) {
        const AudioBoardEntry& b = s->boards[k];
        const std::string key = BoardKey(k);
        // Fields are read up to their end even when a terminator is missing.
        auto text = [](const char* field, size_t size) {
            return std::string(field, strnlen(field, size));
        };
        // The write stands left of "&& ok" so that it still runs after an earlier one failed; one
        // failure makes the final result -1.
        ok = reg.WriteString(key, "sDisplayName", text(b.displayName, sizeof b.displayName)) && ok;
        ok = reg.WriteString(key, "sAsioName", text(b.asioLabel, sizeof b.asioLabel)) && ok;
        ok = reg.WriteString(key, "sClsId", text(b.clsId, sizeof b.clsId)) && ok;
        ok = reg.WriteDword(key, "iNumInstance", static_cast<uint32_t>(b.instance)) && ok;
        ok = reg.WriteDword(key, "isASIO", static_cast<uint32_t>(b.isAsio)) && ok;
        ok = reg.WriteDword(key, "iNumChannels", static_cast<uint32_t>(b.channelCount)) && ok;
        ok = reg.WriteDword(key, "iStartChannel", static_cast<uint32_t>(b.startChannel)) && ok;
    }
    return ok ? 0 : -1;
}
