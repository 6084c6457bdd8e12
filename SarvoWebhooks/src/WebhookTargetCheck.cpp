/*
 * Decides whether a webhook target, given as a URL or as a connected peer address, may be called
 * as a public HTTPS endpoint. A URL must use https (any case) and must not name localhost. An IP
 * literal, bracketed or not, is judged on the spot by its address ranges and by whether it is one
 * of this machine's interface addresses. A host name passes here and is judged later by
 * `isPublicAddress` on the peer it connects to. An IPv4-mapped IPv6 address is judged as its IPv4
 * address.
 */
#include "SarvoWebhooks/WebhookTargetCheck.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace ledra::WebhookTargetCheck {

namespace {

// Only ASCII A–Z is changed, independent of locale; other bytes stay as they are.
std::string lowercase(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool isPublicIPv4(std::span<const std::uint8_t> address) {
    return !isPrivateOrLocalIPv4(address) && !isOwnInterfaceAddress(address);
}

bool isPublicIPv6(std::span<const std::uint8_t> address) {
    if (auto mapped = ipv4MappedAddress(address)) return isPublicIPv4(*mapped);
    return !isPrivateOrLocalIPv6(address) && !isOwnInterfaceAddress(address);
}

} // namespace

bool isOwnInterfaceAddress(std::span<const std::uint8_t> address) {
    // Any size other than 4 or 16 bytes is reported as not own.
    if (address.size() != 4 && address.size() != 16) return false;
    ifaddrs* list = nullptr;
    // Unknown interfaces: the address may be one of them, so it counts as the machine's own.
    if (::getifaddrs(&list) != 0) return true;
    bool own = false;
    // The loop stops at the first match. The comparison uses raw network-order bytes of matching
    // families only.
    for (const ifaddrs* entry = list; entry && !own; entry = entry->ifa_next) {
        const sockaddr* socketAddress = entry->ifa_addr;
        if (!socketAddress) continue;
        if (socketAddress->sa_family == AF_INET && address.size() == 4) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(socketAddress);
            own = std::equal(address.begin(), address.end(), reinterpret_cast<const std::uint8_t*>(&in->sin_addr));
        } else if (socketAddress->sa_family == AF_INET6 && address.size() == 16) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(socketAddress);
            own = std::equal(address.begin(), address.end(), in6->sin6_addr.s6_addr);
        }
    }
    ::freeifaddrs(list);
    return own;
}

bool isPrivateOrLocalIPv4(std::span<const std::uint8_t> a) {
    // A wrong size counts as private. The ranges are 0/8, 10/8, 127/8, 169.254/16, 172.16/12 and
    // 192.168/16. For example, 172.31 masks to 0x10 and is private, while 172.32 masks to 0x20 and
    // is not.
    if (a.size() != 4) return true;
    return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254)
           || (a[0] == 172 && (a[1] & 0xF0) == 0x10) || (a[0] == 192 && a[1] == 168);
}

bool isPrivateOrLocalIPv6(std::span<const std::uint8_t> a) {
    if (a.size() != 16) return true;
    // The unspecified address :: and loopback ::1 come first, then link-local fe80::/10, then
    // unique-local fc00::/7 (first byte 0xFC or 0xFD).
    if (std::all_of(a.begin(), a.begin() + 15, [](std::uint8_t b) { return b == 0; }) && a[15] <= 1) return true;
    if (a[0] == 0xFE && a[1] >= 0x80 && a[1] <= 0xBF) return true;
    return (a[0] & 0xFE) == 0xFC;
}

std::optional<std::array<std::uint8_t, 4>> ipv4MappedAddress(std::span<const std::uint8_t> a) {
    if (a.size() != 16) return std::nullopt;
    // Only the ::ffff:0:0/96 form is accepted: ten zero bytes, then 0xFF 0xFF.
    if (!std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) || a[10] != 0xFF
        || a[11] != 0xFF)
        return std::nullopt;
    return std::array<std::uint8_t, 4>{a[12], a[13], a[14], a[15]};
}

bool isPubliclyRoutableHTTPS(const http::Url& url) {
    if (lowercase(url.scheme) != "https") return false;
    std::string host = lowercase(url.host);
    if (host.empty() || host == "localhost" || host.ends_with(".localhost")) return false;
    // Strips the brackets of an IPv6 literal such as "[::1]" so that `inet_pton` can parse it.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    std::uint8_t bytes[16];
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1) return isPublicIPv4(std::span(bytes, 4));
    if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) return isPublicIPv6(std::span(bytes, 16));
    return true; // a name: judged where it leads, by isPublicAddress
}

bool isPubliclyRoutableHTTPS(std::string_view text) {
    auto url = http::parseUrl(text);
    return url && isPubliclyRoutableHTTPS(*url);
}

bool isPublicAddress(const http::PeerAddress& peer) {
    if (peer.bytes.size() == 4) return isPublicIPv4(peer.bytes);
    if (peer.bytes.size() == 16) return isPublicIPv6(peer.bytes);
    // A peer with any other byte length is never treated as public.
    return false;
}

} // namespace ledra::WebhookTargetCheck
