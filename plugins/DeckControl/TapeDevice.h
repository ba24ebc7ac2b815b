// Deck control: the abstract tape-deck interface a device may hold in its deck
// list, and the one implementation that drives a broadcast deck over a serial
// port with the 9-pin remote protocol. Controllers run on the caller's thread
// and block for each exchange.
#pragma once

#include <cstdint>
#include <memory>

#include "common/model/DeviceMode.h"

inline constexpr int kTapeNameSize = 90;

// Transport-mode codes GetTransportMode reports (0: no tape, local or no reply).
inline constexpr int kTransportPlay = 4296;
inline constexpr int kTransportStop = 4297;
inline constexpr int kTransportFreeze = 4298;
inline constexpr int kTransportFastForward = 4300;
inline constexpr int kTransportRewind = 4301;
inline constexpr int kTransportRecord = 4302;
inline constexpr int kTransportShuttle = 4305;
inline constexpr int kTransportStatusBit = 4779;

// Results: 0 success, -1 failure (not open, null pointer, port not opened), -2
// unknown parameter code.
class TapeDevice {
public:
    TapeDevice();
    virtual ~TapeDevice() = default;
    TapeDevice(const TapeDevice&) = delete;
    TapeDevice& operator=(const TapeDevice&) = delete;

    virtual int Reset() { return -1; }
    virtual int Open() { return -1; }
    virtual int Close() { return 0; }
    virtual int GetName(char* out);
    virtual int GetTransportMode(int*) { return 0; }
    virtual int Reserved() { return 0; }
    virtual int HasCapability(int) { return 0; }
    virtual int SetParam(int, const int*) { return -2; }
    virtual int GetParam(int, int*) { return -2; }
    virtual int Play() { return 0; }
    virtual int Pause() { return 0; }
    virtual int Still() { return 0; }
    virtual int Stop() { return 0; }
    virtual int Freeze() { return 0; }
    virtual int Record() { return 0; }
    virtual int Eject() { return 0; }
    virtual int CueTo(int) { return 0; }
    virtual int GetTimecode(int64_t*) { return 0; }
    virtual int StepForward() { return 0; }
    virtual int StepBackward() { return 0; }
    virtual int ShuttleForward(int) { return 0; }
    virtual int ShuttleReverse(int) { return 0; }
    virtual int FastForward() { return 0; }
    virtual int Rewind() { return 0; }
    virtual int MarkIn() { return 0; }
    virtual int EditOn() { return 0; }
    virtual int EditOff() { return 0; }
    virtual int EditPreset(int, int, int) { return 0; }
    virtual int LoadSettings() { return 0; }
    virtual int SaveSettings() { return 0; }

protected:
    char m_name[kTapeNameSize] = {};
    CDeviceMode m_mode;  // its frame duration B sets the timecode rate on Open
};

class DeckProtocol;

// A deck on COM<iSerialNum>; settings under HALVEX\BvwTapeDevice.
class BvwTapeDevice : public TapeDevice {
public:
    BvwTapeDevice();  // loads the stored settings
    ~BvwTapeDevice() override;

    int Reset() override;
    // -1 when the port could not be opened; the controller then stays closed.
    int Open() override;
    int Close() override;
    int GetTransportMode(int* mode) override;
    int HasCapability(int code) override;
    int SetParam(int code, const int* value) override;
    int GetParam(int code, int* value) override;
    int Play() override;
    int Pause() override;
    int Still() override;
    int Stop() override;
    int Freeze() override;
    int Record() override;
    int Eject() override;
    int CueTo(int frame) override;
    int GetTimecode(int64_t* ms) override;
    int StepForward() override;
    int StepBackward() override;
    int ShuttleForward(int speed) override;
    int ShuttleReverse(int speed) override;
    int FastForward() override;
    int Rewind() override;
    int MarkIn() override;
    int EditOn() override;
    int EditOff() override;
    int EditPreset(int mode, int insert, int audioMask) override;
    int LoadSettings() override;
    int SaveSettings() override;

    bool IsOpen() const { return m_protocol != nullptr; }
    // How long the deck has to answer (from Open on, and on an open port).
    void SetReplyWindowMs(int ms);

private:
    int* Setting(int code);
    // Clears the shuttle memory and sends one request; -1 when closed.
    int Send(std::initializer_list<uint8_t> request);
    int Shuttle(int speed, uint8_t command);

    int m_serialNum = 0;
    int m_serialVel = 38400;
    int m_preloop = 250;
    int m_videoDelay = 17;
    int m_commDelay = 7;
    int m_recMode = 0;
    int m_hasEditVideo = 1;
    int m_hasEditAudio1 = 1;
    int m_hasEditAudio2 = 1;
    int m_lastShuttle = 0;
    int m_replyWindowMs = 0;  // 0: the protocol's own
    std::unique_ptr<DeckProtocol> m_protocol;
};
