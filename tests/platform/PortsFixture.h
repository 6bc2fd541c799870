// The port registers on fake devices: a FakeSys in place of the system calls
// for the test's lifetime, and a DevicePorts on it that goes before the fake.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "FakeSys.h"
#include "platform/real/DevicePorts.h"

namespace zor::test {

constexpr uint16_t kCom2 = 0x2F8, kLpt1 = 0x378;

class PortsFixture : public ::testing::Test {
protected:
    PortsFixture() : scope_(fake_) { ports_.emplace(); }
    ~PortsFixture() override { ports_.reset(); }

    DevicePorts& Ports() { return *ports_; }
    // Log lines from here on only.
    void ClearLog() { fake_.log.clear(); }

    FakeSys fake_;
    sys::ScopedSys scope_;
    std::optional<DevicePorts> ports_;
};

}  // namespace zor::test
