/*
 * Packs a request record into a zeroed type-10 datagram; payload bytes after the record stay 0.
 */
#include "common/link/ExtSyncPacket.h"

#include <cstring>

void BuildRequestPacket(ExtSyncPacket* packet, const ExtRequestData& record) {
    std::memset(packet, 0, sizeof *packet);
    packet->type = 10;
    packet->length = sizeof(ExtRequestData);
    std::memcpy(packet->payload, &record, sizeof record);
}
