// The DMX players of the USB serial interfaces: an FTDI USB-serial interface
// and the USB-485 adapter. Both send universe 0 as a DMX512 frame: break,
// mark after break, start code 0 and 512 channels.
#pragma once

#include <memory>
#include <string>

#include "app/devices/dmx/DmxInterfacePlayer.h"
#include "platform/devices/d2xx/Ftdi.h"
#include "platform/devices/usbxpress/UsbXpress.h"

inline constexpr int kDmxFrameSize = 513;
inline constexpr float kDmxBreakUs = 90.0f;
inline constexpr float kDmxMarkAfterBreakUs = 4.0f;

class DmxFtdiPlayer : public DmxInterfacePlayer {
public:
    // paramsFile: the "DmxParams.ini" to read "DelayTime" from (the program
    // folder's when empty). notifyError: shows a device error to the
    // operator (the log alone when empty). backend: the bus the devices are
    // found and opened on (libftdi1 when null).
    explicit DmxFtdiPlayer(const std::string& paramsFile = {}, DmxErrorNotifier notifyError = {},
                           std::shared_ptr<hx::ftdi::Backend> backend = nullptr);
    ~DmxFtdiPlayer() override;
    int Enumerate() override;
    int SendLoop() override;
    // 0: the first device; otherwise a location identifier. -1 when the
    // device does not open, -2 when it refuses the line settings.
    int Open(int location) override;
    int Close() override;
    int FrameDelayMs() const { return m_nFrameDelayMs; }

private:
    const DmxErrorNotifier m_NotifyError;
    std::shared_ptr<hx::ftdi::Backend> m_pBackend;
    hx::ftdi::Handle m_hDevice = hx::ftdi::kInvalidHandle;
};

class DmxSlabPlayer : public DmxInterfacePlayer {
public:
    // backend: the bus the adapters are found and opened on (libusb when
    // null).
    explicit DmxSlabPlayer(std::shared_ptr<hx::usbxpress::Backend> backend = nullptr);
    ~DmxSlabPlayer() override;
    int Enumerate() override;
    int SendLoop() override;
    int Open(int device) override;
    int Close() override;

private:
    int FirstAnsweringDevice();
    std::shared_ptr<hx::usbxpress::Backend> m_pBackend;
    hx::usbxpress::Handle m_hDevice = 0;
};
