// A measurement, not a test (ctest does not run it): the longest stall of the
// thread that makes and reads an XcbClipboard (the keyer thread), at
// construction and in ReadText, with a live Xvfb, with no server, and with a
// server that takes the connection and does not answer for 3 s (a frozen X
// server). Prints one line for each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "QtApp.h"
#include "Xvfb.h"
#include "platform/real/XcbClipboard.h"

using Clock = std::chrono::steady_clock;
using namespace zor;
using namespace zor::test;

static double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Ticks like the keyer (ReadText, then the event loop) for ms; returns the longest ReadText.
static double Tick(XcbClipboard& c, int ms, bool* ok = nullptr) {
    double worst = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        std::string text;
        const auto t = Clock::now();
        const bool r = c.ReadText(text);
        worst = std::max(worst, Ms(Clock::now() - t));
        if (ok) *ok = r;
        RunLoopFor(10);
    }
    return worst;
}

int main() {
    App();
    {
        Xvfb server;
        if (!server.Start().empty()) return 1;
        const auto t = Clock::now();
        XcbClipboard c(server.Display().c_str());
        const double ctor = Ms(Clock::now() - t);
        const double ticks = Tick(c, 500);
        std::printf("live server: constructor %.3f ms, longest ReadText in 0.5 s %.3f ms\n", ctor, ticks);
    }
    {
        Xvfb server;
        if (!server.Start().empty()) return 1;
        const std::string display = server.Display();
        server.Stop();
        const auto t = Clock::now();
        XcbClipboard c(display.c_str());
        const double ctor = Ms(Clock::now() - t);
        const double ticks = Tick(c, 3500);
        std::printf("absent server: constructor %.3f ms, longest ReadText in 3.5 s %.3f ms\n", ctor, ticks);
    }
    {
        // Takes connections (the kernel's backlog) and never answers.
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        int n = 50;
        for (; n < 100; ++n) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(6000 + n));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
        }
        listen(s, 16);
        const std::string display = "127.0.0.1:" + std::to_string(n);
        std::printf("frozen server on %s (held 3 s, then closed)...\n", display.c_str());
        std::fflush(stdout);
        const auto t = Clock::now();
        std::thread closer([s] { std::this_thread::sleep_for(std::chrono::seconds(3)); shutdown(s, SHUT_RDWR); close(s); });
        XcbClipboard c(display.c_str());
        const double ctor = Ms(Clock::now() - t);
        const double ticks = Tick(c, 1000);
        closer.join();
        std::printf("frozen server: constructor %.3f ms, longest ReadText in 1 s %.3f ms\n", ctor, ticks);
    }
    return 0;
}
