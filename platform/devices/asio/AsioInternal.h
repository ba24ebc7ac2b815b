// The driver list's view of its back ends.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/asio/Asio.h"

namespace hx::asio::detail {
int FakeDriverCount();
std::string FakeDriverName(int index);
std::unique_ptr<Driver> OpenFakeDriver(int index);
std::unique_ptr<Driver> OpenJackDriver();
// The buffer-size answer of a driver with one fixed size.
AsioError FixedBufferSize(int32_t size, int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                          int32_t* granularity);
}  // namespace hx::asio::detail
