// What a key or PTT edge costs on a serial port: the modem-control writes a CW
// message makes in the keyer (taken from zor-sim's trace of one), replayed onto a
// tty in memory. Each edge is one ioctl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PortsFixture.h"

namespace zor::test {
namespace {

// The values the keyer writes to COM2's modem control register, in order.
std::vector<int> ModemControlWrites(const std::string& script) {
    char dir[] = "/tmp/zor-edge-XXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    const std::string scriptPath = std::string(dir) + "/cw.sim";
    std::ofstream(scriptPath) << script;
    const std::string command = std::string(ZOR_SIM_PATH) + " --dir " + dir + " " + scriptPath;
    std::vector<int> values;
    if (FILE* out = popen(command.c_str(), "r")) {
        char line[512];
        unsigned value = 0;
        while (fgets(line, sizeof line, out) != nullptr) {
            const char* at = strstr(line, " out 0x2FC 0x");
            if (at != nullptr && sscanf(at, " out 0x2FC 0x%x", &value) == 1) values.push_back(static_cast<int>(value));
        }
        pclose(out);
    }
    std::system((std::string("rm -rf ") + dir).c_str());
    return values;
}

class EdgeIoctls : public PortsFixture {};

TEST_F(EdgeIoctls, AClipboardCwMessageKeysEachEdgeWithOneIoctl) {
    const std::vector<int> writes = ModemControlWrites("100 clip {$QuorinZOR;1;1;PARIS 5NN;200;0}\n3000 click Exit\n");
    ASSERT_GT(writes.size(), 20u) << "zor-sim ran and keyed the message";
    FakeNode& tty = fake_.Tty("/dev/ttyS1");
    ASSERT_EQ(Ports().Select(1, kCom2), "");
    int lines = 0, edges = 0;
    for (const int value : writes) {
        const int wanted = ((value & 1) != 0 ? TIOCM_DTR : 0) | ((value & 2) != 0 ? TIOCM_RTS : 0);
        ClearLog();
        Ports().Out(kCom2 + 4, static_cast<uint8_t>(value));
        SCOPED_TRACE("write " + std::to_string(value));
        EXPECT_EQ(tty.tty.modem & (TIOCM_DTR | TIOCM_RTS), wanted);
        EXPECT_EQ(fake_.log.size(), 1u);
        edges += wanted == lines ? 0 : 1;
        lines = wanted;
    }
    // PTT on and off, and a key-down and key-up for each of PARIS 5NN's 23 elements.
    EXPECT_EQ(edges, 2 + 2 * 23);
}

}  // namespace
}  // namespace zor::test
