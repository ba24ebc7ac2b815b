/*
 * Holds two sets of DMX universes, output and auxiliary, and copies whole universes in or out
 * under one lock. The open flag is not consulted by these copies, so values can be set before
 * Reopen or after Shutdown.
 */
#include "app/engine/DmxPlayer.h"

#include <algorithm>
#include <cstring>

DmxPlayer::DmxPlayer(int universes) : m_nUniverses(universes) {}

DmxPlayer::~DmxPlayer() = default;

int DmxPlayer::Reopen(int) {
    m_bOpen = true;
    return 0;
}

void DmxPlayer::Shutdown() {
    m_bOpen = false;
}

int DmxPlayer::SetUniverse(const void* src, int universe) {
    // The index must fit both the configured count and the fixed storage, whichever is smaller.
    if (!src || universe < 0 || universe >= std::min(UniverseCount(), kDmxUniverses)) return -1;
    CLockGuard g(m_Lock, 0);
    std::memcpy(m_Output.Universe(universe), src, kDmxChannels);
    return 0;
}

int DmxPlayer::GetUniverse(void* dst, int universe) {
    if (!dst || universe < 0 || universe >= std::min(UniverseCount(), kDmxUniverses)) return -1;
    CLockGuard g(m_Lock, 0);
    std::memcpy(dst, m_Output.Universe(universe), kDmxChannels);
    return 0;
}

int DmxPlayer::SetAuxUniverse(const void* src, int universe) {
    if (!src || universe < 0 || universe >= std::min(UniverseCount(), kDmxUniverses)) return -1;
    CLockGuard g(m_Lock, 0);
    std::memcpy(m_Aux.Universe(universe), src, kDmxChannels);
    return 0;
}
