// The libusb back end: the bridge's vendor control requests (interface
// enable, baud rate, line control, flow control, break, purge) and its bulk
// OUT endpoint for the data.
#include <libusb.h>

#include <cstring>

#include "platform/devices/usbxpress/UsbXpress.h"

namespace hx::usbxpress {

namespace {

constexpr uint16_t kVendor = 0x10C4;
constexpr uint16_t kProducts[] = {0xEA61, 0xEA60};
constexpr uint8_t kRequestOut = 0x41;  // vendor, host to interface
constexpr uint8_t kIfcEnable = 0x00, kSetLineCtl = 0x03, kSetBreak = 0x05, kPurge = 0x12,
                  kSetFlow = 0x13, kSetBaudRate = 0x1E;
constexpr unsigned char kBulkOut = 0x01;
// Bounds each control and bulk transfer, so a silent bridge holds a caller for half a second per
// transfer.
constexpr unsigned kTimeoutMs = 500;

bool IsAdapter(libusb_device* dev) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(dev, &d) != 0 || d.idVendor != kVendor) return false;
    for (uint16_t p : kProducts)
        if (d.idProduct == p) return true;
    return false;
}

// A libusb context of its own per object; ctx stays null when libusb_init fails. Device references
// must be given back before the destructor runs libusb_exit.
struct Bus {
    libusb_context* ctx = nullptr;
    Bus() {
        if (libusb_init(&ctx) != 0) ctx = nullptr;
    }
    ~Bus() {
        if (ctx) libusb_exit(ctx);
    }
    // The adapters on the bus, referenced; the caller unrefs them.
    std::vector<libusb_device*> Adapters() {
        std::vector<libusb_device*> out;
        if (!ctx) return out;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        // A failed listing gives a negative n, so the loop does not run. Matches take a reference
        // of their own because freeing the list with 1 drops the list's reference on each device.
        for (ssize_t i = 0; i < n; ++i)
            if (IsAdapter(list[i])) out.push_back(libusb_ref_device(list[i]));
        if (n >= 0) libusb_free_device_list(list, 1);
        return out;
    }
};

// What a Handle points to. The context lives as long as the open handle, so the handle has to be
// closed before this is deleted.
struct Device {
    Bus bus;
    libusb_device_handle* handle = nullptr;
};

bool Control(Handle h, uint8_t request, uint16_t value, unsigned char* data = nullptr,
             uint16_t length = 0) {
    auto* d = reinterpret_cast<Device*>(h);
    // The transfer returns a byte count, so a request without data succeeds with 0 and only
    // negative values are errors. The 0 after value is the index field: interface 0.
    return libusb_control_transfer(d->handle, kRequestOut, request, value, 0, data, length,
                                   kTimeoutMs) >= 0;
}

class LibusbBackend : public Backend {
public:
    int GetNumDevices() override {
        Bus bus;
        // Tells a bus that cannot be read (-1) from one without adapters (0), which an empty list
        // alone could not do.
        if (!bus.ctx) return -1;
        auto devs = bus.Adapters();
        for (auto* d : devs) libusb_unref_device(d);
        return static_cast<int>(devs.size());
    }

    bool GetSerialNumber(int index, std::string* out) override {
        Bus bus;
        // The index counts in a list taken afresh here and again in Open, so it is meaningful only
        // while the set of adapters stays the same.
        auto devs = bus.Adapters();
        bool ok = false;
        if (index >= 0 && index < static_cast<int>(devs.size())) {
            libusb_device_descriptor desc{};
            libusb_device_handle* h = nullptr;
            if (libusb_get_device_descriptor(devs[index], &desc) == 0 &&
                libusb_open(devs[index], &h) == 0) {
                unsigned char text[128] = {};
                const int n =
                    libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, text, sizeof text);
                // An error and an empty string both count as unreadable; out is then left
                // untouched.
                if (n > 0) {
                    out->assign(reinterpret_cast<char*>(text), static_cast<size_t>(n));
                    ok = true;
                }
                libusb_close(h);
            }
        }
        for (auto* d : devs) libusb_unref_device(d);
        return ok;
    }

    Handle Open(int index) override {
        auto* dev = new Device;
        auto devs = dev->bus.Adapters();
        if (index >= 0 && index < static_cast<int>(devs.size()) &&
            libusb_open(devs[index], &dev->handle) == 0) {
            // Has libusb take a kernel driver off the interface at the claim and put it back at
            // the release. Platforms without this return an error, which is ignored.
            libusb_set_auto_detach_kernel_driver(dev->handle, 1);
            if (libusb_claim_interface(dev->handle, 0) != 0) {
                libusb_close(dev->handle);
                // A null handle sends a failed claim through the same cleanup as a failed open.
                dev->handle = nullptr;
            }
        }
        // An open handle keeps its own reference to the device, so the list's references can go in
        // either case.
        for (auto* d : devs) libusb_unref_device(d);
        if (!dev->handle) {
            delete dev;
            return 0;
        }
        const auto h = reinterpret_cast<Handle>(dev);
        Control(h, kIfcEnable, 1);
        return h;
    }

    bool FlushBuffers(Handle h) override { return Control(h, kPurge, 0x0F); }

    bool SetBaudRate(Handle h, int baud) override {
        unsigned char data[4];
        const uint32_t b = static_cast<uint32_t>(baud);
        // Least significant byte first: 250000 is 0x0003D090 and goes out as 90 D0 03 00.
        for (int i = 0; i < 4; ++i) data[i] = static_cast<unsigned char>(b >> (8 * i));
        return Control(h, kSetBaudRate, 0, data, 4);
    }

    bool SetLineControl(Handle h, uint16_t control) override {
        return Control(h, kSetLineCtl, control);
    }

    bool SetFlowControl(Handle h, HandshakeLines lines) override {
        // ControlHandshake: DTR mode in bits 0-1, CTS/DSR/DCD as status
        // inputs (no handshake); FlowReplace: RTS mode in bits 6-7, no XON/XOFF.
        const uint32_t mode = lines == HandshakeLines::HeldInactive ? 0
            : lines == HandshakeLines::HeldActive                   ? 1
                                                                    : 2;
        // The same mode goes into both words, so DTR and RTS are driven alike: HeldActive gives 1
        // and 64, FirmwareControlled 2 and 128.
        const uint32_t words[4] = {mode, mode << 6, 0, 0};
        unsigned char data[16];
        std::memcpy(data, words, sizeof data);
        return Control(h, kSetFlow, 0, data, sizeof data);
    }

    bool SetBreak(Handle h, bool on) override { return Control(h, kSetBreak, on ? 1 : 0); }

    int Write(Handle h, const void* data, int size) override {
        auto* d = reinterpret_cast<Device*>(h);
        int sent = 0;
        // libusb takes a non-const buffer for both directions; an OUT transfer only reads it,
        // hence the cast. A timeout after part of the data returns -1, not the partial count.
        const int rc = libusb_bulk_transfer(d->handle, kBulkOut,
                                            static_cast<unsigned char*>(const_cast<void*>(data)),
                                            size, &sent, kTimeoutMs);
        return rc == 0 ? sent : -1;
    }

    void Close(Handle h) override {
        auto* d = reinterpret_cast<Device*>(h);
        if (!d) return;
        // The order matters: the disable request needs the open handle, the release comes before
        // the close, and the delete comes last because it ends the libusb context.
        Control(h, kIfcEnable, 0);
        libusb_release_interface(d->handle, 0);
        libusb_close(d->handle);
        delete d;
    }
};

}  // namespace

std::shared_ptr<Backend> MakeLibusbBackend() {
    return std::make_shared<LibusbBackend>();
}

}  // namespace hx::usbxpress
