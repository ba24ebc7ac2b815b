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
}  // namespace hx::asio::detail
