// DmxXdlPlayer: the network DMX unit. Universe 0 goes to the unit's address
// as two 432-byte datagrams of 256 channels each, every 20 ms; the unit never
// answers, so there is always exactly one device.
#pragma once

#include <cstdint>
#include <memory>

#include "app/devices/dmx/DmxInterfacePlayer.h"

class CBroadCast;

inline constexpr int kXdlDatagramSize = 432;

// One datagram of the unit: channels [first, end) of universe 0.
void BuildXdlDatagram(uint8_t* out, const uint8_t* universe, int first, int end);

class DmxXdlPlayer : public DmxInterfacePlayer {
public:
    DmxXdlPlayer();
    ~DmxXdlPlayer() override;
    int Enumerate() override;
    int SendLoop() override;
    int Open(int) override;
    int Close() override;

private:
    std::unique_ptr<CBroadCast> m_pSender;
};
