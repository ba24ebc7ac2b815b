/*
 * Walks the system's interface list once, keeps the IPv4 entries of interfaces that are up and
 * turns their addresses into host byte order; ipText turns one back for printing. The array
 * overload runs the vector one and copies out just the addresses.
 */
#include "platform/core/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace hx {

std::string LocalAddress::ipText() const {
    in_addr a{htonl(ip)};
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::vector<LocalAddress> localIPv4Addresses(bool includeLoopback) {
    std::vector<LocalAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An entry may carry no address at all. An interface with several addresses has an entry
        // for each, so interfaceName can repeat in the result.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP)) continue;
        const bool loop = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if (loop && !includeLoopback) continue;
        LocalAddress a;
        a.interfaceName = i->ifa_name ? i->ifa_name : "";
        a.ip = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_netmask)
            a.netmask =
                ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        // The broadcast pointer shares its storage with the peer address of a point-to-point link,
        // so the flag has to be tested first.
        if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
            a.broadcast =
                ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
        a.loopback = loop;
        a.up = true;
        out.push_back(std::move(a));
    }
    freeifaddrs(list);
    return out;
}

size_t localIPv4Addresses(uint32_t* out, size_t capacity, bool includeLoopback) {
    if (out == nullptr) return 0;
    size_t n = 0;
    for (const LocalAddress& a : localIPv4Addresses(includeLoopback)) {
        if (n >= capacity) break;
        out[n++] = a.ip;
    }
    return n;
}

}  // namespace hx
