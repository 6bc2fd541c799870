// Which senders may drive the keyer over the network (UdpAllow in ZOR.INI).
//
// A list of IPv4 entries separated by commas or spaces: an address
// ("192.168.1.20"), a network in CIDR form ("192.168.1.0/24") or a prefix
// of whole octets ending in a dot ("192.168.1."). A sender is allowed when
// one entry matches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor {

// Loopback only, the built-in value of UdpAllow.
inline constexpr const char* kLoopbackOnly = "127.0.0.0/8";

// "a.b.c.d" as a number (a in the high byte); nullopt for anything else.
std::optional<uint32_t> ParseIpv4(std::string_view text);
bool IsLoopback(uint32_t address);
// The number as "a.b.c.d".
std::string Ipv4Text(uint32_t address);

class PeerAllow {
public:
    // Parses the list; entries that are none of the three forms are dropped
    // and named by Rejected().
    explicit PeerAllow(std::string_view list = kLoopbackOnly);
    bool Allows(uint32_t address) const;
    // Whether every sender the list allows is on this computer.
    bool LoopbackOnly() const;
    const std::vector<std::string>& Rejected() const { return rejected_; }

private:
    struct Range {
        uint32_t network;
        uint32_t mask;
    };
    std::vector<Range> ranges_;
    std::vector<std::string> rejected_;
};

}  // namespace zor
