// The export features' settings of the project object: the on-air export
// folder and the multicam export, stored under Software\Halvex and in the
// multicam settings file.
#include <cstdio>
#include <cstring>

#include "app/model/Project.h"
#include "common/core/MemFileStream.h"
#include "common/core/RegistryAccess.h"

namespace {

// The registry key for the directory, duration and flag values below; store() puts it under the
// base key Software.
constexpr const char* kKey = "Halvex";
constexpr int64_t kDefaultDuration = 18000000;
constexpr int64_t kDefaultSegDuration = 120000;

CRegistryAccess store() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}

// The whole field is written, so what follows the text is zeros.
void copyText(char* dst, const std::string& text) {
    // dst must hold 260 bytes. Longer text is cut to 259 characters, so a terminator always fits.
    std::memset(dst, 0, 260);
    std::snprintf(dst, 260, "%s", text.c_str());
}

// A duration is stored as its low 32 bits under its own name, as other
// readers expect, and its high 32 bits beside them, so a long one comes back
// whole.
void writeDuration(const char* name, int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    const CRegistryAccess r = store();
    r.WriteDword(kKey, name, static_cast<uint32_t>(bits));
    r.WriteDword(kKey, std::string(name) + "High", static_cast<uint32_t>(bits >> 32));
}

int64_t readDuration(const char* name) {
    const CRegistryAccess r = store();
    // Both halves are read unsigned, so a low half with its top bit set does not spread into the
    // high one. 5000000000 is stored as low 705032704 and high 1, and comes back as 1 * 2^32 +
    // 705032704. A missing high half counts as 0.
    const uint64_t low = r.ReadDword(kKey, name, 0);
    const uint64_t high = r.ReadDword(kKey, std::string(name) + "High", 0);
    return static_cast<int64_t>((high << 32) | low);
}

#pragma pack(push, 1)
// The settings file's raw bytes. Packing keeps duration at 260; with natural alignment it would
// move to 264 and files would no longer match.
struct MulticamSettingsRecord {
    char dir[260];
    int64_t duration;
    int64_t segDuration;
    int32_t autoSplit;
    int32_t useAudio;
};
#pragma pack(pop)
static_assert(sizeof(MulticamSettingsRecord) == 284);
static_assert(offsetof(MulticamSettingsRecord, duration) == 260);
static_assert(offsetof(MulticamSettingsRecord, segDuration) == 268);
static_assert(offsetof(MulticamSettingsRecord, autoSplit) == 276);
static_assert(offsetof(MulticamSettingsRecord, useAudio) == 280);

}  // namespace

int CProject::GetOnAirExportDir(char* dst) const {
    if (!dst) return -1;
    char tmp[260] = {};
    GetTmpFolder(tmp);
    std::string text;
    store().ReadString(kKey, "OnAirExportDir", tmp, &text);
    // An empty stored text counts as not set, so the project's Tmp folder replaces it too. Nothing
    // is cached: each call asks the store again.
    copyText(dst, text.empty() ? std::string(tmp) : text);
    return 0;
}

int CProject::SetOnAirExportDir(const char* text) {
    if (!text) return -1;
    store().WriteString(kKey, "OnAirExportDir", text);
    return 0;
}

int CProject::GetMulticamExportDir(char* dst) {
    if (!dst) return -1;
    // An empty member means not resolved yet. The AV_In fallback is kept in the member but not
    // written to the store.
    if (m_szMulticamExportDir[0] == '\0') {
        std::string text;
        store().ReadString(kKey, "MulticamExportDir", "", &text);
        if (text.empty()) {
            char media[260] = {};
            GetAvInFolder(media);
            text = media;
        }
        copyText(m_szMulticamExportDir, text);
    }
    std::memcpy(dst, m_szMulticamExportDir, sizeof m_szMulticamExportDir);
    return 0;
}

int CProject::SetMulticamExportDir(const char* text) {
    if (!text) return -1;
    store().WriteString(kKey, "MulticamExportDir", text);
    // An empty text empties the member, so the next get goes back to the store and then to the
    // AV_In folder.
    copyText(m_szMulticamExportDir, text);
    return 0;
}

int64_t CProject::GetMulticamExportDuration() {
    // Zero or less means not set, in the member and in the store alike. The default is cached but
    // not stored.
    if (m_nMulticamExportDuration <= 0)
        m_nMulticamExportDuration = readDuration("MulticamExportDuration");
    if (m_nMulticamExportDuration <= 0) m_nMulticamExportDuration = kDefaultDuration;
    return m_nMulticamExportDuration;
}

void CProject::SetMulticamExportDuration(int64_t value) {
    // The value is taken unchecked: after setting 0, the next get returns 18000000.
    m_nMulticamExportDuration = value;
    writeDuration("MulticamExportDuration", value);
}

int64_t CProject::GetMulticamExportSegDuration() {
    if (m_nMulticamExportSegDuration <= 0)
        m_nMulticamExportSegDuration = readDuration("MulticamExportSegDuration");
    if (m_nMulticamExportSegDuration <= 0) m_nMulticamExportSegDuration = kDefaultSegDuration;
    return m_nMulticamExportSegDuration;
}

void CProject::SetMulticamExportSegDuration(int64_t value) {
    m_nMulticamExportSegDuration = value;
    writeDuration("MulticamExportSegDuration", value);
}

int CProject::GetMulticamAutoSplit() {
    // Here 0 is a real setting, so -1 marks a flag not read yet.
    if (m_bMulticamAutoSplit < 0)
        m_bMulticamAutoSplit = store().ReadDword(kKey, "MulticamAutoSplit", 0) != 0 ? 1 : 0;
    return m_bMulticamAutoSplit;
}

void CProject::SetMulticamAutoSplit(int value) {
    // Reduced to 0 or 1 before it is narrowed to int8_t, where 256 would become 0 and 255 would
    // become -1, the not-read mark.
    m_bMulticamAutoSplit = value != 0 ? 1 : 0;
    store().WriteDword(kKey, "MulticamAutoSplit", static_cast<uint32_t>(m_bMulticamAutoSplit));
}

int CProject::GetMulticamUseAudio() {
    if (m_bMulticamUseAudio < 0)
        m_bMulticamUseAudio = store().ReadDword(kKey, "MulticamUseAudio", 0) != 0 ? 1 : 0;
    return m_bMulticamUseAudio;
}

void CProject::SetMulticamUseAudio(int value) {
    m_bMulticamUseAudio = value != 0 ? 1 : 0;
    store().WriteDword(kKey, "MulticamUseAudio", static_cast<uint32_t>(m_bMulticamUseAudio));
}

int CProject::LoadMulticamSettings(const char* path) {
    if (!path || !*path) return -1;
    CMemFileStream stream;
    if (stream.Load(path, true) != 0) return -1;
    // Zeroed first, so a field the read does not fill stays 0, which the duration getters take as
    // not set.
    MulticamSettingsRecord r{};
    if (stream.ReadRange(0, sizeof r, &r) <= 0) return -1;
    // The file's text may fill all 260 bytes; without this terminator, reading it as a string
    // would run on into duration.
    r.dir[sizeof r.dir - 1] = '\0';
    // Going through the setters updates both the members and the registry, so loaded settings also
    // outlast this run.
    SetMulticamExportDir(r.dir);
    SetMulticamExportDuration(r.duration);
    SetMulticamExportSegDuration(r.segDuration);
    SetMulticamAutoSplit(r.autoSplit);
    SetMulticamUseAudio(r.useAudio);
    return 0;
}

int CProject::SaveMulticamSettings(const char* path) {
    if (!path || !*path) return -1;
    MulticamSettingsRecord r{};
    // The getters resolve unset values, so the file receives the defaults in effect, not zeros.
    // They run before the stream is opened.
    GetMulticamExportDir(r.dir);
    r.duration = GetMulticamExportDuration();
    r.segDuration = GetMulticamExportSegDuration();
    r.autoSplit = GetMulticamAutoSplit();
    r.useAudio = GetMulticamUseAudio();
    CMemFileStream stream;
    if (stream.Load(path, false) != 0) return -1;
    if (stream.WriteRange(0, sizeof r, &r) != static_cast<int64_t>(sizeof r)) return -1;
    // A failing Free also fails the save, even after all 284 bytes were accepted.
    return stream.Free() == 0 ? 0 : -1;
}
