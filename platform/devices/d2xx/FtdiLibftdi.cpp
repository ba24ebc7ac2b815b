// The libftdi1 back end. A device's location is its USB bus number and port
// path folded into 32 bits, so it stays the same while the device is plugged
// into the same socket.
#include <ftdi.h>
#include <libusb.h>

#include "platform/devices/d2xx/Ftdi.h"

namespace hx::ftdi {

namespace {

constexpr int kFtdiVendor = 0x0403;

// Starts from the bus number and shifts in four bits for each of the first three ports: bus 1,
// ports 2 and 3 give 0x12, then 0x123. If the port query fails, n is negative, the loop does not
// run and the bus number alone is returned.
uint32_t LocationOf(libusb_device* dev) {
    uint8_t ports[8] = {};
    const int n = libusb_get_port_numbers(dev, ports, 8);
    uint32_t location = libusb_get_bus_number(dev);
    for (int i = 0; i < n && i < 3; ++i) location = (location << 4) | (ports[i] & 0x0F);
    return location;
}

// What a handle points to. It owns the context from a successful open until Close, and keeps the
// last accepted line settings for GetLine and SetBreak.
struct Device {
    ftdi_context* ctx = nullptr;
    LineSettings line;
};

Device* Dev(Handle h) {
    return reinterpret_cast<Device*>(h);
}

ftdi_bits_type Bits(int b) {
    return b == 7 ? BITS_7 : BITS_8;
}
ftdi_stopbits_type Stops(int s) {
    return s == 2 ? STOP_BIT_2 : STOP_BIT_1;
}
ftdi_parity_type Parity(char p) {
    switch (p) {
    case 'E': return EVEN;
    case 'O': return ODD;
    case 'M': return MARK;
    case 'S': return SPACE;
    default: return NONE;
    }
}

class LibftdiBackend : public Backend {
public:
    std::vector<DeviceInfo> List() override {
        std::vector<DeviceInfo> out;
        ftdi_context* ctx = ftdi_new();
        if (!ctx) return out;
        ftdi_device_list* list = nullptr;
        if (ftdi_usb_find_all(ctx, &list, kFtdiVendor, 0) > 0) {
            for (ftdi_device_list* d = list; d; d = d->next) {
                char description[64] = {};
                // The result is not checked: the zeroed buffer leaves an empty description if the
                // strings cannot be read.
                ftdi_usb_get_strings(ctx, d->dev, nullptr, 0, description, sizeof description,
                                     nullptr, 0);
                out.push_back({description, LocationOf(d->dev)});
            }
        }
        ftdi_list_free(&list);
        ftdi_free(ctx);
        return out;
    }

    // Searches the bus afresh, as locations are not stored. On success the context passes to the
    // new Device; on each other path it is freed here.
    Handle OpenByLocation(uint32_t location) override {
        ftdi_context* ctx = ftdi_new();
        if (!ctx) return kInvalidHandle;
        ftdi_device_list* list = nullptr;
        Handle result = kInvalidHandle;
        if (ftdi_usb_find_all(ctx, &list, kFtdiVendor, 0) > 0) {
            for (ftdi_device_list* d = list; d; d = d->next) {
                if (LocationOf(d->dev) != location) continue;
                if (ftdi_usb_open_dev(ctx, d->dev) == 0)
                    result = reinterpret_cast<Handle>(new Device{ctx, {}});
                break;
            }
        }
        // The list is freed whether or not a device was opened; the open context does not depend
        // on it.
        ftdi_list_free(&list);
        if (result == kInvalidHandle) ftdi_free(ctx);
        return result;
    }

    bool GetLine(Handle h, LineSettings* out) override {
        if (h == kInvalidHandle || !out) return false;
        *out = Dev(h)->line;
        return true;
    }

    // Speed and framing decide the result; the flow control and RTS calls that follow do not
    // affect it.
    bool SetLine(Handle h, const LineSettings& line) override {
        Device* d = Dev(h);
        if (ftdi_set_baudrate(d->ctx, line.baud) != 0) return false;
        if (ftdi_set_line_property2(d->ctx, Bits(line.dataBits), Stops(line.stopBits),
                                    Parity(line.parity), BREAK_OFF) != 0)
            return false;
        ftdi_setflowctrl(d->ctx, SIO_DISABLE_FLOW_CTRL);
        ftdi_setrts(d->ctx, 0);
        // Stored after the device took both settings, so a refusal leaves the earlier ones in
        // place.
        d->line = line;
        return true;
    }

    bool Purge(Handle h) override { return ftdi_tcioflush(Dev(h)->ctx) == 0; }

    // libftdi sets break together with data bits, stop bits and parity, so the stored framing is
    // sent again each time. SetLine must come first, or the 8N1 defaults of LineSettings would be
    // applied.
    bool SetBreak(Handle h, bool on) override {
        Device* d = Dev(h);
        return ftdi_set_line_property2(d->ctx, Bits(d->line.dataBits), Stops(d->line.stopBits),
                                       Parity(d->line.parity), on ? BREAK_ON : BREAK_OFF) == 0;
    }

    int Write(Handle h, const void* data, int size) override {
        return ftdi_write_data(Dev(h)->ctx, static_cast<const unsigned char*>(data), size);
    }

    // Ends the life of the handle; it must not be used again, as the Device behind it is deleted.
    void Close(Handle h) override {
        Device* d = Dev(h);
        ftdi_usb_close(d->ctx);
        ftdi_free(d->ctx);
        delete d;
    }
};

}  // namespace

std::shared_ptr<Backend> MakeLibftdiBackend() {
    return std::make_shared<LibftdiBackend>();
}

}  // namespace hx::ftdi
