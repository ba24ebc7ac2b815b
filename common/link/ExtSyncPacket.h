// The datagram of the local links between the programs (2052 bytes on
// 127.0.0.1) and the request codes they carry; shared by the main program's
// end and the ends of the viewer and the recode tool.
#pragma once

#include <cstdint>

#include "common/link/ExtBaseProcess.h"

#pragma pack(push, 1)
struct ExtSyncPacket {
    uint16_t type;  // 10 request, 1..4 one universe, 80 four universes
    uint16_t length;  // payload bytes: 296, 512 or 2048
    uint8_t payload[2048];
};
#pragma pack(pop)
static_assert(sizeof(ExtSyncPacket) == 2052);

inline constexpr int kExtCodeShutdown = 10200;
inline constexpr int kExtCodeOpenViewer = 10210;
inline constexpr int kExtCodeSyncProject = 10301;
inline constexpr int kExtCodeSyncTimeline = 10302;
inline constexpr int kExtCodeSyncAck = 10311;
inline constexpr int kExtCodeHeartbeat = 10350;
inline constexpr int kExtCodeShow = 10351;
inline constexpr int kExtCodeFileRecoded = 15005;
inline constexpr int kExtCodeDmxFrame = 27504;

// Fills a type-10 datagram carrying record.
void BuildRequestPacket(ExtSyncPacket* packet, const ExtRequestData& record);

// The middle class of the links' ends (the viewer's and the recode tool's
// derive from it too).
class ExtDevSync : public ExtBaseProcess {};
