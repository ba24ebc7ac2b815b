#include "app/devices/dmx/RelayModules.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "common/core/LockObj.h"
#include "common/core/SerialPort.h"
#include "common/core/TraceLog.h"
#include "platform/core/Thread.h"
#include "platform/registry/SettingsStore.h"
#include "platform/core/Clock.h"

namespace {

constexpr int kRelayBaud = 500000;
constexpr int kMaxRelays = 31;
constexpr int kRefreshMs = 100;
constexpr int kMaxFailedRefreshes = 10;
constexpr int kRetryCountdown = 10;
constexpr uint32_t kRelayStopWaitMs = 1000;
constexpr int16_t kNothingSent = -1;

// Empty reads, 5 ms apart, that a handshake answer may take in all (its
// first byte included).
constexpr int kAnswerQuietReads = 10;

// What a port thread uses besides its port record. The body co-owns it, so a
// body that a stop gave up on (a port still settling, a slow answer) keeps
// what it reads; once retired it no longer writes the record nor drives the
// module, and it ends at its next check.
struct PortThread {
    hx::Thread thread;
    std::atomic<int> stop{0};
    // Set under the relay lock when the record lets go of this thread.
    bool retired = false;
    // What was last sent to each relay: 0 off, 255 on, -1 nothing yet.
    std::array<int16_t, 32> sent{};
    PortThread() { sent.fill(kNothingSent); }
};

struct PortRecord {
    std::string name;
    int startAddress = 0;
    int relayCount = 0;
    int state = kRelayFree;
    int port = 0;
    int retryCountdown = 0;
    int modulesFound = 0;
    int failedRefreshes = 0;
    std::shared_ptr<PortThread> worker;
};

struct RelayService {
    CLockObj lock;  // the relay universe and the records' states
    uint8_t universe[512] = {};
    hx::Thread scanner;
    std::atomic<bool> scannerRunning{false};
    std::atomic<int> stopFlag{0};
    std::atomic<int> scanRequest{0};
    std::array<PortRecord, kRelayPorts> ports;
    // Port-thread bodies still running, late ones included (tests).
    std::atomic<int> bodies{0};
};

RelayService& Service() {
    static RelayService* s = new RelayService;  // lives as long as the program
    return *s;
}

// Runs write(r) under the relay lock while the record still belongs to w; a
// retired thread leaves the record to whoever has it now.
template <typename Write>
bool WriteRecord(PortRecord& r, const PortThread& w, Write write) {
    CLockGuard g(Service().lock, 0);
    if (w.retired) return false;
    write(r);
    return true;
}

void SetState(PortRecord& r, const PortThread& w, int state, int countdown) {
    WriteRecord(r, w, [&](PortRecord& rec) {
        rec.state = state;
        rec.retryCountdown = countdown;
    });
}

bool Retired(const PortThread& w) {
    CLockGuard g(Service().lock, 0);
    return w.retired || w.stop;
}

// Reads what the module answers: non-blocking reads, 5 ms apart when
// nothing came, at most ten empty reads.
std::string ReadAnswer(CSerialPort& port, const RelayTiming& timing) {
    char buffer[200];
    int have = 0, empty = 0;
    port.SetNonBlockingReads();
    // Tests may wait longer for the first byte; once the answer has started
    // it ends as for a real module.
    int budget = std::max(timing.answerWaitMs / 5, kAnswerQuietReads);
    while (empty < budget && have < 190) {
        const int n = port.Read(buffer + have, 190 - have);
        if (n > 0) {
            if (have == 0 && empty >= kAnswerQuietReads) empty = 0;
            budget = kAnswerQuietReads;
            have += n;
        } else {
            ++empty;
            hx::sleepMs(5);
        }
    }
    return std::string(buffer, static_cast<size_t>(have));
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool SendCommand(CSerialPort& port, const std::string& text) {
    return port.Write(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

std::string Command(int number) {
    return "CMD=" + std::to_string(number) + "\r\n";
}

// The value of an answer "CMD=<n>,<value>": -1 with ok false when the
// answer lacks the expected number.
int AnswerValue(const std::string& answer, int expected, bool* ok) {
    const std::string key = "CMD=" + std::to_string(expected);
    const size_t at = answer.find(key);
    *ok = at != std::string::npos;
    if (!*ok || at + 8 >= answer.size()) return 0;
    return std::atoi(answer.c_str() + at + 8);
}

// Sends one relay command and reads its short answer: 0 answered "CMD=1",
// -1 answered something else, 1 nothing came back.
int SwitchRelay(CSerialPort& port, int relay, int state) {
    char text[40];
    std::snprintf(text, sizeof text, "CMD=%d,%d,%d\r\n", 234, relay, state);
    const bool written = SendCommand(port, text);
    hx::sleepMs(5);
    if (!written) return 1;
    port.SetShortReadTimeout();
    char answer[8] = {};
    int have = 0, empty = 0;
    while (have < 7 && empty < 10) {
        const int n = port.Read(answer + have, 7 - have);
        if (n > 0) {
            have += n;
            empty = 0;
        } else {
            ++empty;
            hx::sleepMs(1);
        }
    }
    if (have == 0) return 1;
    return std::string(answer, static_cast<size_t>(have)).find("CMD=1") != std::string::npos ? 0
                                                                                             : -1;
}

// One refresh: an "on" relay is sent its command on every refresh (a module
// that missed one, or was power-cycled, closes again within 100 ms); an
// "off" relay only when it changes. The first refresh sends every relay,
// since nothing has been sent yet.
int RefreshRelays(CSerialPort& port, int relayCount, int startAddress, PortThread& w) {
    if (!port.IsOpen() || relayCount < 1 || relayCount > kMaxRelays || startAddress < 0 ||
        startAddress > 511)
        return -1;
    uint8_t universe[512];
    {
        CLockGuard g(Service().lock, 0);
        std::memcpy(universe, Service().universe, sizeof universe);
    }
    int result = 0;
    for (int i = 0; i < relayCount; ++i) {
        const int channel = startAddress + i;
        const int16_t wanted = channel < 512 && universe[channel] >= 127 ? 255 : 0;
        if (wanted == 0 && w.sent[static_cast<size_t>(i)] == 0) continue;
        const int answer = SwitchRelay(port, i, wanted);
        if (answer <= 0) result = answer;
        w.sent[static_cast<size_t>(i)] = wanted;
    }
    return result;
}

void LogPort(const char* fmt, int port) {
    char text[80];
    std::snprintf(text, sizeof text, fmt, port);
    AddTrace(text, 1, 30);
}

// The body of one port's thread. It keeps its own copies of the record's
// fields and writes the record only while it still owns it.
void PortMain(PortRecord& r, PortThread& w, int portNumber, const RelayTiming& timing,
              hx::Event& stopEvent) {
    CSerialPort port;
    port.Open(portNumber, kRelayBaud, 2, 8, 0, 0, 0);
    if (!port.IsOpen()) {
        SetState(r, w, kRelayCannotOpen, 0);
        return;
    }
    port.SetDtr(false);
    if (timing.dtrSettleMs > 0) hx::sleepMs(static_cast<uint32_t>(timing.dtrSettleMs));
    // A stop that gave up during the settle must not find the module driven
    // afterwards.
    if (Retired(w)) return;
    port.PurgeRxClear();
    port.PurgeTxClear();
    if (!SendCommand(port, Command(100))) {
        SetState(r, w, kRelayNoModule, 0);
        return;
    }
    std::string answer = Upper(ReadAnswer(port, timing));
    if (answer.find("CMD=102") == std::string::npos || answer.find("DEVREL") == std::string::npos) {
        SetState(r, w, kRelayNoModule, 0);
        return;
    }
    std::string name = answer;
    if (!WriteRecord(r, w, [&](PortRecord& rec) {
            rec.state = kRelayRunning;
            rec.retryCountdown = 0;
            rec.name = name;
        }))
        return;
    hx::sleepMs(10);
    bool error = false, ok = false;
    int relayCount = 0, startAddress = 0;
    if (!Retired(w) && SendCommand(port, Command(145))) {
        const int serial = AnswerValue(ReadAnswer(port, timing), 146, &ok);
        if (ok) {
            char text[40];
            std::snprintf(text, sizeof text, "SN: %d\r\n", serial);
            name = text;
            WriteRecord(r, w, [&](PortRecord& rec) { rec.name = name; });
        } else {
            error = true;
        }
    }
    hx::sleepMs(10);
    if (!error && !Retired(w) && SendCommand(port, Command(107))) {
        relayCount = AnswerValue(ReadAnswer(port, timing), 108, &ok);
        if (ok)
            WriteRecord(r, w, [&](PortRecord& rec) { rec.relayCount = relayCount; });
        else
            error = true;
    }
    hx::sleepMs(10);
    if (!error && !Retired(w) && SendCommand(port, Command(104))) {
        startAddress = AnswerValue(ReadAnswer(port, timing), 105, &ok);
        if (ok)
            WriteRecord(r, w, [&](PortRecord& rec) { rec.startAddress = startAddress; });
        else
            error = true;
    }
    hx::sleepMs(10);
    if (Retired(w)) return;
    if (error) {
        LogPort("Device ERROR on Serial COM:%02d!\n", portNumber);
        SetState(r, w, kRelayError, kRetryCountdown);
        return;
    }
    if (!WriteRecord(r, w, [&](PortRecord& rec) {
            ++rec.modulesFound;
            relayCount = rec.relayCount;
            startAddress = rec.startAddress;
        }))
        return;
    {
        char text[300];
        std::snprintf(text, sizeof text,
                      "Found External Rele Device Module on Serial COM:%02d CH:%d ADDR:%03d "
                      "Name:%s\n",
                      portNumber, relayCount, startAddress + 1, name.c_str());
        AddTrace(text, 1, 30);
    }
    int failed = 0;
    while (!w.stop && !stopEvent.wait(kRefreshMs) && !Retired(w)) {
        const int result = RefreshRelays(port, relayCount, startAddress, w);
        failed = result >= 0 ? 0 : failed + 1;
        if (!WriteRecord(r, w, [&](PortRecord& rec) { rec.failedRefreshes = failed; })) break;
        if (failed > kMaxFailedRefreshes) {
            SetState(r, w, kRelayError, kRetryCountdown);
            LogPort("Device ERROR on Serial COM:%02d!\n", portNumber);
            break;
        }
    }
    port.Close();
}

// Lets go of the record's thread: it is retired first, so whatever it does
// after a stop that gave up on it touches neither the record nor the module;
// the body co-owns its PortThread and ends at its next check.
void StopPortThread(PortRecord& r) {
    std::shared_ptr<PortThread> w = std::move(r.worker);
    if (!w) return;
    {
        CLockGuard g(Service().lock, 0);
        w->retired = true;
    }
    w->stop = 1;
    w->thread.stop(kRelayStopWaitMs);
}

void ClearRecord(PortRecord& r) {
    StopPortThread(r);
    CLockGuard g(Service().lock, 0);
    r.name.clear();
    r.startAddress = r.relayCount = r.retryCountdown = r.modulesFound = r.failedRefreshes = 0;
    r.state = kRelayFree;
}

void ScanPass(const RelayTiming& timing) {
    RelayService& s = Service();
    for (int i = 0; i < kRelayPorts && !s.stopFlag; ++i) {
        PortRecord& r = s.ports[static_cast<size_t>(i)];
        int state;
        {
            CLockGuard g(s.lock, 0);
            state = r.state;
        }
        if (state == kRelayFree) {
            if (!IsRelayPortConfigured(i + 1)) continue;
            ClearRecord(r);
            {
                CLockGuard g(s.lock, 0);
                r.port = i + 1;
                r.state = kRelayProbing;
            }
            auto w = std::make_shared<PortThread>();
            r.worker = w;
            s.bodies.fetch_add(1);
            const int portNumber = i + 1;
            if (!w->thread.start(
                    [&r, w, portNumber, timing](hx::Event& stop) {
                        PortMain(r, *w, portNumber, timing, stop);
                        Service().bodies.fetch_sub(1);
                    },
                    "Relay" + std::to_string(portNumber), hx::Thread::LateBody::Detach))
                s.bodies.fetch_sub(1);
        } else if (state == kRelayCannotOpen || state == kRelayError) {
            StopPortThread(r);
            bool clear = false;
            {
                CLockGuard g(s.lock, 0);
                if (r.retryCountdown > 0) --r.retryCountdown;
                clear = r.retryCountdown == 1;
            }
            if (clear) ClearRecord(r);
        }
    }
}

void ScannerMain(const RelayTiming& timing, hx::Event& stop) {
    RelayService& s = Service();
    {
        CLockGuard g(s.lock, 0);
        std::memset(s.universe, 0, sizeof s.universe);
    }
    for (PortRecord& r : s.ports) ClearRecord(r);
    ScanPass(timing);
    for (;;) {
        if (stop.wait(static_cast<uint32_t>(std::max(timing.scanPauseMs, 0))) || s.stopFlag) break;
        if (s.scanRequest.exchange(0)) ScanPass(timing);
    }
}

}  // namespace

bool IsRelayPortConfigured(int port) {
    if (port < 1 || port > kRelayPorts) return false;
    const std::string name = "COM" + std::to_string(port);
    if (const char* env = std::getenv(("HALVEX_" + name).c_str()); env && *env) return true;
    auto configured =
        hx::SettingsStore::instance().getString("Software\\DmxHalvex\\SerialPorts", name);
    return configured && !configured->empty();
}

int RelayPortBodiesForTesting() {
    return Service().bodies.load();
}

int StartRelayModules(const RelayTiming& timing) {
    RelayService& s = Service();
    if (s.scannerRunning) return 0;
    s.stopFlag = 0;
    s.scanRequest = 1;
    s.scannerRunning =
        s.scanner.start([timing](hx::Event& stop) { ScannerMain(timing, stop); }, "RelayScanner");
    return s.scannerRunning ? 0 : -1;
}

int StopRelayModules() {
    RelayService& s = Service();
    if (!s.scannerRunning) return 0;
    s.stopFlag = 1;
    s.scanRequest = 0;
    // The scanner starts and stops port threads: it has ended before the
    // records are cleared here (it checks the stop flag between ports).
    s.scanner.finish(kRelayStopWaitMs);
    for (PortRecord& r : s.ports) ClearRecord(r);
    CLockGuard g(s.lock, 0);
    s.scannerRunning = false;
    return 0;
}

int ResetRelayStates() {
    RelayService& s = Service();
    if (!s.scannerRunning) return 0;
    {
        CLockGuard g(s.lock, 0);
        for (PortRecord& r : s.ports)
            if (r.state == kRelayCannotOpen || r.state == kRelayError || r.state == kRelayRunning)
                r.state = kRelayFree;
    }
    s.scanRequest = 1;
    return 0;
}

int FeedRelayModules(const void* universes) {
    if (!universes) return -1;
    RelayService& s = Service();
    if (!s.scannerRunning) return 0;
    CLockGuard g(s.lock, 0);
    if (s.scannerRunning) std::memcpy(s.universe, universes, sizeof s.universe);
    return 0;
}

RelayPortInfo GetRelayPortInfo(int port) {
    RelayPortInfo info;
    if (port < 1 || port > kRelayPorts) return info;
    RelayService& s = Service();
    CLockGuard g(s.lock, 0);
    const PortRecord& r = s.ports[static_cast<size_t>(port - 1)];
    info.state = r.state;
    info.relayCount = r.relayCount;
    info.startAddress = r.startAddress;
    info.modulesFound = r.modulesFound;
    info.failedRefreshes = r.failedRefreshes;
    info.retryCountdown = r.retryCountdown;
    info.name = r.name;
    return info;
}
