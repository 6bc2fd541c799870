#include "core/network/Datagram.h"

#include <charconv>
#include <cstdint>

namespace zor {

NetRequest ParseDatagram(std::string_view bytes) {
    bytes = bytes.substr(0, kDatagramMax);
    while (!bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')) bytes.remove_suffix(1);
    NetRequest request;
    if (bytes.empty()) return request;
    if (bytes[0] != kEsc) {
        request.kind = NetRequest::Kind::kText;
        request.argument = std::string(bytes);
        return request;
    }
    if (bytes.size() < 2) return request;
    request.kind = NetRequest::Kind::kEscape;
    request.code = bytes[1];
    request.argument = std::string(bytes.substr(2));
    return request;
}

bool ParseWholeNumber(std::string_view text, long& value) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') return false;
    }
    if (text.empty()) return false;
    int32_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

}  // namespace zor
