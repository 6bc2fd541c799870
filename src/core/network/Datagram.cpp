#include "core/network/Datagram.h"

#include <charconv>
#include <cstdint>

namespace zor {

namespace {

// What strtol skips before a number.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

NetRequest ParseDatagram(std::string_view bytes) {
    bytes = bytes.substr(0, kDatagramMax);
    // Loggers written in C (xlog) send a whole buffer: the request is the C
    // string at its start.
    bytes = bytes.substr(0, bytes.find('\0'));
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
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && IsCSpace(text.front())) text.remove_prefix(1);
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
