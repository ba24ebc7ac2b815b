// Relay modules on serial ports: each module owns a block of consecutive
// channels of DMX universe 0 and closes relay i while channel (start + i) is
// at 127 or above. One scanner thread finds modules on the configured COM
// ports with a short text handshake; one thread per module refreshes its
// relays every 100 ms from the last universe the play kernel handed over.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kRelayPorts = 30;

enum RelayPortState {
    kRelayFree = 0,
    kRelayNoModule = 1,
    kRelayCannotOpen = 3,
    kRelayError = 5,
    kRelayRunning = 10,
    kRelayProbing = 100,
};

// The waits of the handshake: the DTR settle time, the pause between scan
// passes, and how long a handshake answer's first byte may take (50 ms for a
// real module; a test's fake one on a loaded machine needs longer).
struct RelayTiming {
    int dtrSettleMs = 2500;
    int scanPauseMs = 3000;
    int answerWaitMs = 50;
};

int StartRelayModules(const RelayTiming& timing = {});
int StopRelayModules();
int ResetRelayStates();
// universes: at least universe 0 (512 bytes). -1 for null.
int FeedRelayModules(const void* universes);

struct RelayPortInfo {
    int state = kRelayFree;
    int relayCount = 0;
    int startAddress = 0;
    int modulesFound = 0;
    int failedRefreshes = 0;
    int retryCountdown = 0;
    std::string name;
};
// A copy of COM<port>'s record (1 to 30).
RelayPortInfo GetRelayPortInfo(int port);

// A COM port is probed only when it is configured (HALVEX_COM<n> or the
// "COM<n>" value of the serial-port settings): nothing else is touched.
bool IsRelayPortConfigured(int port);

// Port-thread bodies still running, those a stop gave up on included.
int RelayPortBodiesForTesting();
