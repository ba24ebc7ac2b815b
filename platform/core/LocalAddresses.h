// Local IPv4 addresses (getifaddrs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hx {

struct LocalAddress {
    std::string interfaceName;
    uint32_t ip = 0;  // host byte order
    uint32_t netmask = 0;  // host byte order
    uint32_t broadcast = 0;  // host byte order, 0 when none
    bool loopback = false;
    bool up = false;
    std::string ipText() const;
};

// IPv4 addresses of the interfaces that are up, in the system's order.
std::vector<LocalAddress> localIPv4Addresses(bool includeLoopback = true);

// Fills at most capacity addresses (host byte order) into out; returns how
// many were written.
size_t localIPv4Addresses(uint32_t* out, size_t capacity, bool includeLoopback = true);

}  // namespace hx
