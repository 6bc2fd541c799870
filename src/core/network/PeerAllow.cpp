#include "core/network/PeerAllow.h"

#include <algorithm>
#include <charconv>

namespace zor {

namespace {

uint32_t MaskOf(int bits) { return bits == 0 ? 0u : ~uint32_t{0} << (32 - bits); }

// Up to four dot-separated octets; the count of them in octets.
bool ParseOctets(std::string_view text, uint32_t& value, int& octets) {
    value = 0;
    octets = 0;
    while (!text.empty()) {
        if (octets == 4) return false;
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        unsigned octet = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), octet);
        if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() || octet > 255)
            return false;
        value = value << 8 | octet;
        ++octets;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
        if (text.empty()) break;  // a prefix "192.168."
    }
    return octets > 0;
}

}  // namespace

std::optional<uint32_t> ParseIpv4(std::string_view text) {
    uint32_t value = 0;
    int octets = 0;
    if (text.empty() || text.back() == '.' || !ParseOctets(text, value, octets) || octets != 4) return std::nullopt;
    return value;
}

bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

std::string Ipv4Text(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

PeerAllow::PeerAllow(std::string_view list) {
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = std::min(list.find_first_of(", ", start), list.size());
        const std::string_view entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        const auto slash = entry.find('/');
        if (slash != std::string_view::npos) {
            const auto address = ParseIpv4(entry.substr(0, slash));
            const std::string_view bitsText = entry.substr(slash + 1);
            int bits = -1;
            const auto [bitsEnd, ec] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
            if (address && !bitsText.empty() && ec == std::errc() && bitsEnd == bitsText.data() + bitsText.size() &&
                bits >= 0 && bits <= 32) {
                ranges_.push_back({*address & MaskOf(bits), MaskOf(bits)});
                continue;
            }
        } else if (entry.back() == '.') {
            uint32_t value = 0;
            int octets = 0;
            if (ParseOctets(entry, value, octets) && octets < 4) {
                const int bits = 8 * octets;
                ranges_.push_back({value << (32 - bits), MaskOf(bits)});
                continue;
            }
        } else if (const auto address = ParseIpv4(entry)) {
            ranges_.push_back({*address, MaskOf(32)});
            continue;
        }
        rejected_.emplace_back(entry);
    }
}

bool PeerAllow::Allows(uint32_t address) const {
    for (const Range& r : ranges_)
        if ((address & r.mask) == r.network) return true;
    return false;
}

bool PeerAllow::LoopbackOnly() const {
    for (const Range& r : ranges_)
        if ((r.mask >> 24) != 0xFF || (r.network >> 24) != 127) return false;
    return true;
}

}  // namespace zor
