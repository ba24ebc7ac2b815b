// The JACK back end of the driver list: one driver that plays its outputs as
// ports of a JACK client on the server that JACK_DEFAULT_SERVER names (the
// default server otherwise), read at every open. Its outputs take 32-bit
// little-endian integers.
#pragma once

#include <cstdint>

namespace hx::asio {

inline constexpr const char* kJackDriverName = "JACK Audio";
// Outputs the driver offers; HALVEX_JACK_OUTPUTS (1..64) overrides.
inline constexpr int kJackDefaultOutputs = 8;
inline constexpr int kJackInputs = 2;

// Process-wide counts of the JACK back end, for diagnostics and tests:
// server xruns seen by any JACK driver, process cycles run, and cycles that
// found no filled half (the host was late; the period stayed silent).
int64_t JackXrunCount();
int64_t JackCycleCount();
int64_t JackLateBufferCount();

}  // namespace hx::asio
