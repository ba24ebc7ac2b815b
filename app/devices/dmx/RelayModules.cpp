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

namespace {

constexpr int kRelayBaud = 500000;
constexpr int kMaxRelays = 31;
constexpr int kRefreshMs = 100;
constexpr int kMaxFailedRefreshes = 10;
constexpr int kRetryCountdown = 10;
constexpr uint32_t kStopWaitMs = 1000;
constexpr int16_t kNothingSent = -1;

std::atomic<int> g_dtrSettleMs{2500};
std::atomic<int> g_scanPauseMs{3000};

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct PortThread {
    hx::Thread thread;
    std::atomic<int> stop{0};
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
    std::unique_ptr<PortThread> worker;
};

struct RelayService {
    CLockObj lock;  // the relay universe and the records' states
    uint8_t universe[512] = {};
    hx::Thread scanner;
    std::atomic<bool> scannerRunning{false};
    std::atomic<int> stopFlag{0};
    std::atomic<int> scanRequest{0};
    std::array<PortRecord, kRelayPorts> ports;
};

RelayService& Service() {
    static RelayService* s = new RelayService;  // lives as long as the program
    return *s;
}

void SetState(PortRecord& r, int state, int countdown) {
    CLockGuard g(Service().lock, 0);
    r.state = state;
    r.retryCountdown = countdown;
}

// Reads what the module answers: non-blocking reads, 5 ms apart when
// nothing came, at most ten empty reads.
std::string ReadAnswer(CSerialPort& port) {
    char buffer[200];
    int have = 0, empty = 0;
    port.SetNonBlockingReads();
    while (empty < 10 && have < 190) {
        const int n = port.Read(buffer + have, 190 - have);
        if (n > 0) {
            have += n;
        } else {
            ++empty;
            SleepMs(5);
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
    SleepMs(5);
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
            SleepMs(1);
        }
    }
    if (have == 0) return 1;
    return std::string(answer, static_cast<size_t>(have)).find("CMD=1") != std::string::npos ? 0
                                                                                             : -1;
}

// One refresh: a relay is switched only when its wanted state differs from
// what was last sent to it.
int RefreshRelays(CSerialPort& port, PortRecord& r, PortThread& w) {
    if (!port.IsOpen() || r.relayCount < 1 || r.relayCount > kMaxRelays || r.startAddress < 0 ||
        r.startAddress > 511)
        return -1;
    uint8_t universe[512];
    {
        CLockGuard g(Service().lock, 0);
        std::memcpy(universe, Service().universe, sizeof universe);
    }
    int result = 0;
    for (int i = 0; i < r.relayCount; ++i) {
        const int channel = r.startAddress + i;
        const int16_t wanted = channel < 512 && universe[channel] >= 127 ? 255 : 0;
        if (wanted == w.sent[static_cast<size_t>(i)]) continue;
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

void PortMain(PortRecord& r, PortThread& w, hx::Event& stopEvent) {
    CSerialPort port;
    port.Open(r.port, kRelayBaud, 2, 8, 0, 0, 0);
    if (!port.IsOpen()) {
        SetState(r, kRelayCannotOpen, 0);
        return;
    }
    port.SetDtr(false);
    if (g_dtrSettleMs > 0) SleepMs(g_dtrSettleMs);
    port.PurgeRxClear();
    port.PurgeTxClear();
    if (!SendCommand(port, Command(100))) {
        SetState(r, kRelayNoModule, 0);
        return;
    }
    std::string answer = Upper(ReadAnswer(port));
    if (answer.find("CMD=102") == std::string::npos || answer.find("DEVREL") == std::string::npos) {
        SetState(r, kRelayNoModule, 0);
        return;
    }
    {
        CLockGuard g(Service().lock, 0);
        r.state = kRelayRunning;
        r.retryCountdown = 0;
        r.name = answer;
    }
    SleepMs(10);
    bool error = false, ok = false;
    if (SendCommand(port, Command(145))) {
        const int serial = AnswerValue(ReadAnswer(port), 146, &ok);
        if (ok) {
            char name[40];
            std::snprintf(name, sizeof name, "SN: %d\r\n", serial);
            CLockGuard g(Service().lock, 0);
            r.name = name;
        } else {
            error = true;
        }
    }
    SleepMs(10);
    if (!error && SendCommand(port, Command(107))) {
        const int count = AnswerValue(ReadAnswer(port), 108, &ok);
        if (ok) {
            CLockGuard g(Service().lock, 0);
            r.relayCount = count;
        } else
            error = true;
    }
    SleepMs(10);
    if (!error && SendCommand(port, Command(104))) {
        const int start = AnswerValue(ReadAnswer(port), 105, &ok);
        if (ok) {
            CLockGuard g(Service().lock, 0);
            r.startAddress = start;
        } else
            error = true;
    }
    SleepMs(10);
    if (error) {
        LogPort("Device ERROR on Serial COM:%02d!\n", r.port);
        SetState(r, kRelayError, kRetryCountdown);
        return;
    }
    {
        CLockGuard g(Service().lock, 0);
        ++r.modulesFound;
    }
    {
        char text[300];
        std::snprintf(text, sizeof text,
                      "Found External Rele Device Module on Serial COM:%02d CH:%d ADDR:%03d "
                      "Name:%s\n",
                      r.port, r.relayCount, r.startAddress + 1, r.name.c_str());
        AddTrace(text, 1, 30);
    }
    while (!w.stop && !stopEvent.wait(kRefreshMs) && !w.stop) {
        const int result = RefreshRelays(port, r, w);
        int failed;
        {
            CLockGuard g(Service().lock, 0);
            failed = r.failedRefreshes = result >= 0 ? 0 : r.failedRefreshes + 1;
        }
        if (failed > kMaxFailedRefreshes) {
            SetState(r, kRelayError, kRetryCountdown);
            LogPort("Device ERROR on Serial COM:%02d!\n", r.port);
            break;
        }
    }
    port.Close();
}

void StopPortThread(PortRecord& r) {
    if (!r.worker) return;
    r.worker->stop = 1;
    r.worker->thread.stop(kStopWaitMs);
    r.worker.reset();
}

void ClearRecord(PortRecord& r) {
    StopPortThread(r);
    CLockGuard g(Service().lock, 0);
    r.name.clear();
    r.startAddress = r.relayCount = r.retryCountdown = r.modulesFound = r.failedRefreshes = 0;
    r.state = kRelayFree;
}

void ScanPass() {
    RelayService& s = Service();
    for (int i = 0; i < kRelayPorts; ++i) {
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
            r.worker = std::make_unique<PortThread>();
            PortThread* w = r.worker.get();
            w->thread.start([&r, w](hx::Event& stop) { PortMain(r, *w, stop); },
                            "Relay" + std::to_string(i + 1));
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

void ScannerMain(hx::Event& stop) {
    RelayService& s = Service();
    {
        CLockGuard g(s.lock, 0);
        std::memset(s.universe, 0, sizeof s.universe);
    }
    for (PortRecord& r : s.ports) ClearRecord(r);
    ScanPass();
    for (;;) {
        if (stop.wait(static_cast<uint32_t>(g_scanPauseMs.load())) || s.stopFlag) break;
        if (s.scanRequest.exchange(0)) ScanPass();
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

void SetRelayTimingForTesting(int dtrSettleMs, int scanPauseMs) {
    g_dtrSettleMs = dtrSettleMs;
    g_scanPauseMs = scanPauseMs;
}

int StartRelayModules() {
    RelayService& s = Service();
    if (s.scannerRunning) return 0;
    s.stopFlag = 0;
    s.scanRequest = 1;
    s.scannerRunning = s.scanner.start(ScannerMain, "RelayScanner");
    return s.scannerRunning ? 0 : -1;
}

int StopRelayModules() {
    RelayService& s = Service();
    if (!s.scannerRunning) return 0;
    s.stopFlag = 1;
    s.scanRequest = 0;
    s.scanner.stop(kStopWaitMs);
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
