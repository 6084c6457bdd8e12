// Which addresses webhook requests may go to: HTTPS only, and never to a
// loopback, private, link-local or otherwise local address, nor to an address of
// one of this machine's own network interfaces (read anew at every check). Safe on
// any thread.
#pragma once

#include "Platform/HttpClient.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ledra::WebhookTargetCheck {

// The address as the transport parses it (so 2130706433, 127.1, 0x7f.0.0.1 and a
// percent-encoded host count as the address curl would connect to). True when the
// scheme is https and the host is neither localhost, a name ending in
// ".localhost", nor an IPv4 or IPv6 literal in the refused ranges or of this
// machine's own interfaces. Other host
// names pass without any lookup; isPublicAddress() vets where they lead.
bool isPubliclyRoutableHTTPS(const http::Url& url);
// False for text that does not parse.
bool isPubliclyRoutableHTTPS(std::string_view url);

// 0/8, 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16; any length but 4 is refused.
bool isPrivateOrLocalIPv4(std::span<const std::uint8_t> address);
// ::, ::1, fe80::/10, fc00::/7; any length but 16 is refused.
bool isPrivateOrLocalIPv6(std::span<const std::uint8_t> address);
// Whether the address (4 or 16 bytes) is one of this machine's network interfaces
// now (getifaddrs, read at each call); true when the interfaces cannot be read.
bool isOwnInterfaceAddress(std::span<const std::uint8_t> address);
// The IPv4 address of ::ffff:a.b.c.d, else nullopt.
std::optional<std::array<std::uint8_t, 4>> ipv4MappedAddress(std::span<const std::uint8_t> address);

// The address policy of the webhook HTTP client: the address a connection is
// about to be opened to, judged by the same tables and this machine's own
// interfaces (IPv4-mapped IPv6 by the IPv4 rules).
bool isPublicAddress(const http::PeerAddress& peer);

} // namespace ledra::WebhookTargetCheck
