/*
 * Lists the installed ASIO drivers, then opens one by its label and runs its buffers.
 * ListAsioDrivers probes each driver in turn and keeps only the record; LoadAsioDriver probes
 * again until a label matches and leaves that driver open in g_current. The driver's callbacks
 * carry no context argument, so they find the entry through the atomic g_currentPointer, which is
 * null while nothing is loaded. The usual order is list, load, start, stop, unload.
 */
#include "plugins/Device_AsioGlPreview/AsioOutput.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/core/Clock.h"

using namespace hx::asio;

namespace {

AsioDriverEntry g_list[kMaxAsioDrivers];
int g_listCount = 0;
AsioDriverEntry g_current;
std::atomic<AsioDriverEntry*> g_currentPointer{nullptr};

// Closes the driver, then rebuilds the entry in place, so each field returns to its default while
// the entry's address stays valid.
void ClearEntry(AsioDriverEntry* e) {
    e->driver.reset();
    e->~AsioDriverEntry();
    new (e) AsioDriverEntry();
}

// What a driver said about one channel.
void StoreChannel(AsioChannelRecord* c, const ChannelInfo& info) {
    c->channel = info.channel;
    c->isInput = info.isInput;
    c->isActive = info.isActive;
    c->group = info.channelGroup;
    c->type = info.type;
    std::memcpy(c->name, info.name, sizeof c->name);
    c->name[sizeof c->name - 1] = 0;
}

// The label is the key LoadAsioDriver compares, for example "Asio: Name [Out 1-8]". It includes
// the output count, so a driver whose count has changed no longer matches a stored label.
void WriteLabel(AsioDriverEntry* e) {
    // The name goes through a copy: the label is a field of the same record.
    char name[sizeof e->info.name + 1] = {};
    std::memcpy(name, e->info.name, sizeof e->info.name);
    std::snprintf(e->label, sizeof e->label, "Asio: %s [Out %d-%d]", name, 1, e->outputs);
}

// Channel counts, buffer sizes, latencies and 48 kHz: true when all answer.
bool QueryDriver(AsioDriverEntry* e) {
    Driver* d = e->driver.get();
    bool ok = Succeeded(d->getChannels(&e->inputs, &e->outputs));
    ok = ok &&
        Succeeded(d->getBufferSize(&e->minSize, &e->maxSize, &e->preferredSize, &e->granularity));
    ok = ok && Succeeded(d->getLatencies(&e->inputLatency, &e->outputLatency));
    ok = ok && Succeeded(d->setSampleRate(48000.0));
    ok = ok && Succeeded(d->getSampleRate(&e->sampleRate));
    return ok;
}

void BufferSwitchTimeInfoImpl(Time* time, int32_t index) {
    AsioDriverEntry* e = g_currentPointer.load();
    if (!e || !time) return;
    // Runs inside the driver's callback. Times without their valid flag are recorded as 0 rather
    // than as stale numbers.
    e->lastTime = *time;
    const TimeInfo& t = time->timeInfo;
    e->lastSystemTimeNs = (t.flags & kSystemTimeValid) ? static_cast<double>(t.systemTime) : 0.0;
    e->lastSamplePosition =
        (t.flags & kSamplePositionValid) ? static_cast<double>(t.samplePosition) : 0.0;
    e->lastTimeCodeSamples =
        time->timeCode.flags ? static_cast<double>(time->timeCode.timeCodeSamples) : 0.0;
    e->lastTick = hx::timeGetTime();
    if (e->consumer) {
        e->consumer(e, time, index);
    } else {
        // With no consumer the outputs are silenced, since the driver would otherwise replay
        // whatever the buffers hold. The index picks one half of the double buffer; with 4-byte
        // samples and a preferred size of 256, 1024 bytes are cleared per channel.
        for (int i = 0; i < e->inputBuffers + e->outputBuffers && i < kAsioRecords; ++i) {
            const BufferInfo& b = e->buffers[i];
            if (b.isInput || !b.buffers[index & 1]) continue;
            const int bytes = SampleBytes(e->channels[i].type);
            if (bytes > 0)
                std::memset(b.buffers[index & 1], 0, static_cast<size_t>(bytes) * e->preferredSize);
        }
    }
    // Comes after the buffers are filled, as it tells the driver that the output data is ready.
    // postOutput is set only if the driver accepted this call in FindAsioDriver.
    if (e->postOutput && e->driver) e->driver->outputReady();
}

Time* BufferSwitchTimeInfo(Time* time, int32_t index, int32_t) {
    BufferSwitchTimeInfoImpl(time, index);
    return time;
}

// Serves drivers that call back without time information: the position is fetched from the driver
// and the work goes through the same path.
void BufferSwitch(int32_t index, int32_t) {
    AsioDriverEntry* e = g_currentPointer.load();
    if (!e) return;
    Time time;
    if (e->driver &&
        Succeeded(
            e->driver->getSamplePosition(&time.timeInfo.samplePosition, &time.timeInfo.systemTime)))
        time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    BufferSwitchTimeInfoImpl(&time, index);
}

void SampleRateChanged(double) {}

int32_t Message(int32_t selector, int32_t value, void* message, double* opt) {
    return AsioMessage(selector, value, message, opt);
}

// Buffers for the first 32 inputs and outputs, and their channel records.
AsioError CreateAsioBuffers(AsioDriverEntry* e) {
    e->inputBuffers = std::min(e->inputs, kMaxAsioBuffersPerSide);
    e->outputBuffers = std::min(e->outputs, kMaxAsioBuffersPerSide);
    int n = 0;
    // Inputs come first, then outputs, and channels[] follows the same order. With 2 inputs and 2
    // outputs, output 0 is at index 2, whereas the records made by ListAsioDrivers index outputs
    // from 0.
    for (int i = 0; i < e->inputBuffers; ++i, ++n) e->buffers[n] = {1, i, {nullptr, nullptr}};
    for (int i = 0; i < e->outputBuffers; ++i, ++n) e->buffers[n] = {0, i, {nullptr, nullptr}};
    // Static, because the driver goes on calling through this table after the function has
    // returned.
    static const Callbacks callbacks{&BufferSwitch, &SampleRateChanged, &Message,
                                     &BufferSwitchTimeInfo};
    AsioError result = e->driver->createBuffers(e->buffers, n, e->preferredSize, &callbacks);
    for (int i = 0; i < n && Succeeded(result); ++i) {
        AsioChannelRecord& c = e->channels[i];
        ChannelInfo info;
        info.channel = e->buffers[i].channelNum;
        info.isInput = e->buffers[i].isInput;
        result = e->driver->getChannelInfo(&info);
        if (Succeeded(result)) {
            StoreChannel(&c, info);
        } else {
            // Keeps the channel's number and side even when the driver gives no details; the loop
            // then ends.
            c.channel = info.channel;
            c.isInput = info.isInput;
        }
    }
    // Asked again after createBuffers, because latencies can depend on the buffers just created.
    const AsioError latency = e->driver->getLatencies(&e->inputLatency, &e->outputLatency);
    std::printf("ASIOGetLatencies (input: %d, output: %d);\n", e->inputLatency, e->outputLatency);
    if (!Succeeded(result)) return result;
    return Succeeded(latency) ? kOk : latency;
}

// Opens the driver of index i into a cleared entry; false when it has no
// name or cannot be opened (the entry is left as it was).
bool OpenInto(AsioDriverEntry* e, int i) {
    char name[32] = {};
    if (!DriverName(i, name, sizeof name)) return false;
    std::unique_ptr<Driver> driver = OpenDriver(i);
    if (!driver) return false;
    ClearEntry(e);
    e->driverIndex = i;
    e->driver = std::move(driver);
    return true;
}

}  // namespace

// Also stops and unloads the current driver, so playback must be loaded and started again
// afterwards. Each driver is closed before the next is opened.
int ListAsioDrivers() {
    for (int i = 0; i < g_listCount; ++i) ClearEntry(&g_list[i]);
    g_listCount = 0;
    UnloadAsioDriver();
    const int count = std::min(DriverCount(), kMaxAsioDrivers);
    for (int i = 0; i < count; ++i) {
        // The slot advances only for drivers that are kept. If the second of three fails its
        // queries, list positions 0 and 1 hold drivers 0 and 2, and driverIndex keeps the original
        // numbers.
        AsioDriverEntry* e = &g_list[g_listCount];
        if (!OpenInto(e, i)) continue;
        ++g_listCount;
        if (!e->driver->init(&e->info)) {
            e->driver.reset();  // listed, with no label and no outputs
            continue;
        }
        const bool ok = QueryDriver(e);
        WriteLabel(e);
        if (ok) {
            for (int j = 0; j < e->outputs && j < kAsioRecords; ++j) {
                ChannelInfo info;
                info.channel = j;
                info.isInput = 0;
                e->driver->getChannelInfo(&info);
                StoreChannel(&e->channels[j], info);
            }
            e->driver.reset();  // closed; the record stays
        } else {
            // Gives the slot back, so the next driver overwrites it.
            ClearEntry(e);
            --g_listCount;
        }
    }
    return 0;
}

int AsioDriverCount() {
    return g_listCount;
}

// Points into the shared list, whose entries the next ListAsioDrivers call clears and refills.
const AsioDriverEntry* AsioDriverAt(int index) {
    return index >= 0 && index < g_listCount ? &g_list[index] : nullptr;
}

namespace {
// Opens the driver whose label is wanted as the current one.
bool FindAsioDriver(const char* wanted) {
    ClearEntry(&g_current);
    for (int i = 0; i < g_listCount; ++i) g_list[i].driver.reset();
    const int count = std::min(DriverCount(), kMaxAsioDrivers);
    for (int i = 0; i < count; ++i) {
        AsioDriverEntry* e = &g_current;
        if (!OpenInto(e, i)) continue;
        if (e->driver->init(&e->info) && QueryDriver(e)) {
            // Probes once whether the driver supports this notification; the buffer callback
            // relies on the answer.
            e->postOutput = Succeeded(e->driver->outputReady()) ? 1 : 0;
            WriteLabel(e);
            // On a match the driver stays open in g_current. Otherwise the entry is cleared below,
            // closing this driver before the next is tried.
            if (std::strcmp(e->label, wanted) == 0) return true;
        }
        ClearEntry(e);
    }
    return false;
}
}  // namespace

int LoadAsioDriver(const char* label, AsioConsumer consumer, void* device) {
    UnloadAsioDriver();
    if (!label || !FindAsioDriver(label)) return -1;
    // Set before the entry is published: the driver's thread reads the pair
    // through the published pointer only.
    g_current.consumer = consumer;
    g_current.consumerDevice = device;
    // Published before the buffers are created, so that messages the driver sends during
    // createBuffers are answered; AsioMessage returns 0 while the pointer is null.
    g_currentPointer.store(&g_current);
    CreateAsioBuffers(&g_current);
    return 0;
}

int UnloadAsioDriver() {
    AsioDriverEntry* e = g_currentPointer.load();
    if (!e) return 0;
    if (e->driver) {
        // The driver is stopped while the entry is still published, so a callback arriving during
        // the stop finds a whole entry. Only then is the pointer cleared and the entry emptied.
        e->driver->stop();
        e->driver->disposeBuffers();
    }
    g_currentPointer.store(nullptr);
    ClearEntry(e);
    return 0;
}

// Needs a loaded driver and gives -1 without one. StopAsio keeps the driver and its buffers, so
// this can be called again without reloading.
int StartAsio() {
    AsioDriverEntry* e = g_currentPointer.load();
    if (!e || !e->driver) return -1;
    return Succeeded(e->driver->start()) ? 0 : -1;
}

int StopAsio() {
    AsioDriverEntry* e = g_currentPointer.load();
    if (!e || !e->driver) return -1;
    return Succeeded(e->driver->stop()) ? 0 : -1;
}

// Null when nothing is loaded. The entry belongs to this module and is emptied by
// UnloadAsioDriver, so the pointer should not be kept past that.
AsioDriverEntry* CurrentAsioDriver() {
    return g_currentPointer.load();
}

int32_t AsioMessage(int32_t selector, int32_t value, void*, double*) {
    if (!g_currentPointer.load()) return 0;
    switch (selector) {
    // Here value names the selector the driver asks about, and 1 means it is supported.
    case kSelectorSupported:
        return (value == kEngineVersion || value == kResetRequest || value == kResyncRequest ||
                value == kLatenciesChanged || value == kSupportsTimeInfo ||
                value == kSupportsTimeCode || value == kSupportsInputMonitor)
            ? 1
            : 0;
    // Reports version 2 of the ASIO host interface, the one with the time-info callback.
    case kEngineVersion: return 2;
    case kResetRequest:
    case kResyncRequest:
    case kLatenciesChanged:
    case kSupportsTimeInfo: return 1;
    default: return 0;
    }
}
