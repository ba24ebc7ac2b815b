/*
 * Joins the installed fake drivers and the JACK driver into one index range, and holds the fixed
 * buffer-size answer both back ends use. With two fakes installed, indexes 0 and 1 reach the fakes
 * and 2 reaches JACK. Installing or removing fakes therefore shifts the index of JACK, and an
 * index is good only while the list is unchanged.
 */
#include <cstdio>

#include "platform/devices/asio/AsioInternal.h"
#include "platform/devices/asio/JackAsioDriver.h"

namespace hx::asio {

int SampleBytes(int32_t type) {
    switch (type) {
    case kInt16MSB:
    case kInt16LSB: return 2;
    case kInt24MSB:
    case kInt24LSB: return 3;
    // The 16, 18, 20 and 24 variants also take a full 32-bit word per sample.
    case kInt32MSB:
    case kFloat32MSB:
    case kInt32MSB16:
    case kInt32MSB18:
    case kInt32MSB20:
    case kInt32MSB24:
    case kInt32LSB:
    case kFloat32LSB:
    case kInt32LSB16:
    case kInt32LSB18:
    case kInt32LSB20:
    case kInt32LSB24: return 4;
    case kFloat64MSB:
    case kFloat64LSB: return 8;
    default: return 0;
    }
}

namespace detail {
AsioError FixedBufferSize(int32_t size, int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                          int32_t* granularity) {
    if (minSize) *minSize = size;
    if (maxSize) *maxSize = size;
    if (preferred) *preferred = size;
    if (granularity) *granularity = 0;
    return kOk;
}
}  // namespace detail

int DriverCount() {
    return detail::FakeDriverCount() + 1;  // the JACK driver is always listed
}

bool DriverName(int index, char* out, int size) {
    if (!out || size <= 0 || index < 0) return false;
    const int fakes = detail::FakeDriverCount();
    std::string name;
    if (index < fakes)
        name = detail::FakeDriverName(index);
    else if (index == fakes)
        name = kJackDriverName;
    else
        return false;
    // Leaves room for the terminator in a 32-byte name; snprintf cuts further when size is
    // smaller.
    if (name.size() > 31) name.resize(31);
    std::snprintf(out, static_cast<size_t>(size), "%s", name.c_str());
    return true;
}

std::unique_ptr<Driver> OpenDriver(int index) {
    const int fakes = detail::FakeDriverCount();
    if (index >= 0 && index < fakes) return detail::OpenFakeDriver(index);
    if (index == fakes) return detail::OpenJackDriver();
    return nullptr;
}

}  // namespace hx::asio
