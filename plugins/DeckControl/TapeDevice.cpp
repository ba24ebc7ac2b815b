/*
 * Drives a tape deck by building short byte requests and passing them to a DeckProtocol object,
 * which exists only while the port is open. Simple transport commands go through Send, while
 * cueing, shuttling and the two queries call Exchange themselves. All of them share m_lastShuttle,
 * which suppresses repeated shuttle requests and is cleared by other motion commands. Settings
 * live in members reached by numeric code and are copied from and to the registry as a table. Open
 * must succeed before a command can be sent.
 */
#include "plugins/DeckControl/TapeDevice.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "platform/core/Clock.h"
#include "plugins/DeckControl/DeckProtocol.h"

namespace {

const char* const kSettingsKey = "HALVEX\\BvwTapeDevice";

struct SettingInfo {
    int code;
    const char* value;
    int def;
};
// Each code here needs a case in Setting, because LoadSettings and SaveSettings dereference its
// result without a check.
constexpr SettingInfo kSettings[] = {
    {10, "iSerialNum", 0},    {11, "iSerialVel", 38400}, {20, "iPreloop", 250},
    {35, "iVideoDelay", 17},  {38, "iCommDelay", 7},     {40, "iRecMode", 0},
    {41, "iHasEditVideo", 1}, {42, "iHasEditAudio1", 1}, {43, "iHasEditAudio2", 1},
};

CRegistryAccess SettingsAccess() {
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    return reg;
}

// Packs two decimal digits into one byte, tens in the high nibble: 24 becomes 0x24. The sign is
// dropped and only the last two digits survive, so 123 becomes 0x23.
uint8_t ToBcd(int v) {
    v = std::abs(v) % 100;
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

}  // namespace

TapeDevice::TapeDevice() {
    std::strncpy(m_name, "Generic Tape Device", kTapeNameSize - 1);
}

// Copies the whole fixed-size array, not just the text, so the caller's buffer must hold
// kTapeNameSize bytes.
int TapeDevice::GetName(char* out) {
    if (!out) return -1;
    std::memcpy(out, m_name, kTapeNameSize);
    return 0;
}

BvwTapeDevice::BvwTapeDevice() {
    std::memset(m_name, 0, sizeof m_name);
    std::strncpy(m_name, "BVW TapeDevice", kTapeNameSize - 1);
    LoadSettings();
}

// Defined here, where DeckProtocol is a complete type, as the unique_ptr member needs to destroy
// it.
BvwTapeDevice::~BvwTapeDevice() {
    BvwTapeDevice::Close();
}

int* BvwTapeDevice::Setting(int code) {
    switch (code) {
    case 10: return &m_serialNum;
    case 11: return &m_serialVel;
    case 20: return &m_preloop;
    case 35: return &m_videoDelay;
    case 38: return &m_commDelay;
    case 40: return &m_recMode;
    case 41: return &m_hasEditVideo;
    case 42: return &m_hasEditAudio1;
    case 43: return &m_hasEditAudio2;
    default: return nullptr;
    }
}

// Sends nothing. Zero means "no speed remembered": the clamps in ShuttleForward and ShuttleReverse
// never yield 0, so the next shuttle request always goes out.
int BvwTapeDevice::Reset() {
    m_lastShuttle = 0;
    return 0;
}

void BvwTapeDevice::SetReplyWindowMs(int ms) {
    m_replyWindowMs = ms;
    if (m_protocol) m_protocol->SetReplyWindowMs(ms);
}

int BvwTapeDevice::Open() {
    Close();
    // Reads the registry again, so a value changed with SetParam but not stored by SaveSettings is
    // lost here.
    LoadSettings();
    auto protocol = std::make_unique<DeckProtocol>();
    protocol->SetReplyWindowMs(m_replyWindowMs);
    const bool opened = protocol->Open(m_serialNum, m_serialVel) == 1;
    // The duration is in units of 100 ns: 400000 gives 10000000 / 400000 = 25 frames per second.
    // The shared rate changes even when the port failed to open; a zero duration leaves it alone.
    if (m_mode.data.frameDurationB > 0.0)
        DefaultFrameRate = 10000000.0 / m_mode.data.frameDurationB;
    // A port that did not open is reported, and nothing pretends to talk to it.
    if (!opened) return -1;
    m_protocol = std::move(protocol);
    return 0;
}

int BvwTapeDevice::Close() {
    m_lastShuttle = 0;
    if (m_protocol) m_protocol->Close();
    m_protocol.reset();
    return 0;
}

// A result of 0 means only that the port was open and the exchange was attempted; the deck's
// answer is not examined. The low nibble of the first byte counts the data bytes after the second,
// so 0x21 announces one.
int BvwTapeDevice::Send(std::initializer_list<uint8_t> request) {
    m_lastShuttle = 0;
    if (!m_protocol) return -1;
    m_protocol->Exchange(request.begin(), static_cast<int>(request.size()));
    return 0;
}

// Leaves m_lastShuttle alone, so polling the status during a shuttle does not cause the same speed
// to be sent again.
int BvwTapeDevice::GetTransportMode(int* mode) {
    if (!mode || !m_protocol) return -1;
    const uint8_t request[] = {0x61, 0x20, 0x0F};
    m_protocol->Exchange(request, 3, [&](const uint8_t* reply, int length) {
        *mode = DeckProtocol::DecodeTransportMode(reply, length);
    });
    return 0;
}

// These codes are separate from the setting codes: 11 is a valid parameter but not a capability.
int BvwTapeDevice::HasCapability(int code) {
    for (int c : {10, 15, 20, 25, 30, 35, 45, 55, 62, 65, 90, 95})
        if (c == code) return 1;
    return 0;
}

// Changes memory only. The code is checked before the pointer, so an unknown code gives -2 even
// with a null value.
int BvwTapeDevice::SetParam(int code, const int* value) {
    int* setting = Setting(code);
    if (!setting) return -2;
    if (!value) return -1;
    *setting = *value;
    return 0;
}

int BvwTapeDevice::GetParam(int code, int* value) {
    int* setting = Setting(code);
    if (!setting) return -2;
    if (!value) return -1;
    *value = *setting;
    return 0;
}

int BvwTapeDevice::Play() {
    return Send({0x20, 0x01});
}
// Sends no request; it only forgets the shuttle speed, so the deck keeps doing what it did.
int BvwTapeDevice::Pause() {
    m_lastShuttle = 0;
    return m_protocol ? 0 : -1;
}
// This is the forward shuttle request with speed 0.
int BvwTapeDevice::Still() {
    return Send({0x21, 0x13, 0x00});
}
int BvwTapeDevice::Stop() {
    return Send({0x20, 0x00});
}
int BvwTapeDevice::Freeze() {
    return Still();
}
int BvwTapeDevice::Record() {
    return Send({0x20, 0x02});
}
int BvwTapeDevice::Eject() {
    return Send({0x20, 0x0F});
}
int BvwTapeDevice::FastForward() {
    return Send({0x20, 0x10});
}
int BvwTapeDevice::Rewind() {
    return Send({0x20, 0x20});
}
int BvwTapeDevice::MarkIn() {
    return Send({0x40, 0x10});
}
int BvwTapeDevice::EditOn() {
    return Send({0x20, 0x65});
}
int BvwTapeDevice::EditOff() {
    return Send({0x20, 0x64});
}

int BvwTapeDevice::CueTo(int frame) {
    m_lastShuttle = 0;
    if (!m_protocol) return -1;
    CTimecode tc;
    tc.SetFrame(frame);
    char text[32] = {};
    tc.FormatNominalText(text, sizeof text);
    int h = 0, m = 0, s = 0, f = 0;
    std::sscanf(text, "%d:%d:%d:%d", &h, &m, &s, &f);
    // The protocol wants the fields in reverse order, frames first. At 25 frames per second frame
    // 90 is 00:00:03:15, sent as 15 03 00 00.
    const uint8_t cue[] = {0x44, 0x31, ToBcd(f), ToBcd(s), ToBcd(m), ToBcd(h)};
    m_protocol->Exchange(cue, 6);
    const uint8_t play[] = {0x20, 0x30};
    m_protocol->Exchange(play, 2);
    return 0;
}

// With a null pointer an open port returns 0 without any exchange. A missing or damaged reply also
// returns 0 and stores 0 ms, so callers cannot tell it from a tape at zero.
int BvwTapeDevice::GetTimecode(int64_t* ms) {
    if (!m_protocol) return -1;
    if (!ms) return 0;
    const uint8_t request[] = {0x61, 0x0C, 0x03};
    std::string text;
    m_protocol->Exchange(request, 3, [&](const uint8_t* reply, int length) {
        text = DeckProtocol::DecodeTimeText(reply, length);
    });
    CTimecode tc;
    tc.ParseText(text.c_str());
    *ms = static_cast<int64_t>(tc.GetMs());
    return 0;
}

// Moves the deck slowly for 140 ms and then holds it with Still, blocking the caller meanwhile.
// The distance depends on timing, not on a counted frame.
int BvwTapeDevice::StepForward() {
    if (Send({0x21, 0x11, 0x29}) != 0) return -1;
    hx::sleepMs(140);
    return Still();
}

int BvwTapeDevice::StepBackward() {
    if (Send({0x21, 0x21, 0x29}) != 0) return -1;
    hx::sleepMs(140);
    return Still();
}

int BvwTapeDevice::Shuttle(int speed, uint8_t command) {
    if (!m_protocol) return -1;
    if (speed == m_lastShuttle) return 0;
    // Maps 1..15 onto 0..79, truncates, then doubles, so the byte is even and at most 158. Speed 3
    // gives 15.8, then 15, then 30 (0x1E).
    const float scaled = static_cast<float>(std::abs(speed)) / 15.0f * 79.0f;
    const uint8_t v = static_cast<uint8_t>(2 * static_cast<int>(scaled));
    const uint8_t request[] = {0x21, command, v};
    m_protocol->Exchange(request, 3);
    m_lastShuttle = speed;
    return 0;
}

int BvwTapeDevice::ShuttleForward(int speed) {
    return Shuttle(speed < 1 ? 1 : speed > 15 ? 15 : speed, 0x13);
}

// Reverse speeds stay negative so that m_lastShuttle tells -5 from a forward 5. Zero or a positive
// argument becomes -1.
int BvwTapeDevice::ShuttleReverse(int speed) {
    return Shuttle(speed > -1 ? -1 : speed < -15 ? -15 : speed, 0x23);
}

// Mode 255 clears both data bytes, mode 1 builds the first from its arguments, and other modes
// send 37 07. Mode 1 with insert set and audioMask 3 gives 0x50 | 0x01 | 0x02 = 0x53, followed by
// 07.
int BvwTapeDevice::EditPreset(int mode, int insert, int audioMask) {
    uint8_t d1 = 0x37, d2 = 0x07;
    if (mode == 255) {
        d1 = 0x00;
        d2 = 0x00;
    } else if (mode == 1) {
        d1 = insert ? 0x50 : 0x40;
        if (audioMask & 1) d1 |= 0x01;
        if (audioMask & 2) d1 |= 0x02;
    }
    return Send({0x42, 0x30, d1, d2});
}

int BvwTapeDevice::LoadSettings() {
    const CRegistryAccess reg = SettingsAccess();
    for (const SettingInfo& s : kSettings)
        *Setting(s.code) =
            static_cast<int>(reg.ReadDword(kSettingsKey, s.value, static_cast<uint32_t>(s.def)));
    return 0;
}

int BvwTapeDevice::SaveSettings() {
    const CRegistryAccess reg = SettingsAccess();
    for (const SettingInfo& s : kSettings)
        reg.WriteDword(kSettingsKey, s.value, static_cast<uint32_t>(*Setting(s.code)));
    return 0;
}
