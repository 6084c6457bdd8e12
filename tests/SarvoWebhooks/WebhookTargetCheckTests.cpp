/*
 * Checks the webhook target judgments against tables of inputs and expected verdicts. The first
 * test passes URL strings to WebhookService::isPubliclyRoutableHTTPS and the second passes raw
 * IPv4 and IPv6 byte vectors, the form a peer has at connect time, to
 * WebhookTargetCheck::isPublicAddress. Each row is checked on its own. The input is streamed into
 * the expectation, so a failure names the row that broke.
 */
#include "SarvoWebhooks/WebhookService.h"
#include "SarvoWebhooks/WebhookTargetCheck.h"

#include <gtest/gtest.h>

namespace ledra {
namespace {

// One row of the URL table: the URL text and whether the check is expected to accept it.
struct Target {
    const char* url;
    bool accepted;
};

TEST(WebhookTargetCheckTest, JudgesTheAddressTheTransportWouldConnectTo) {
    const Target targets[] = {
        // Scheme and the localhost names.
        {"https://hooks.example.com/x", true},
        {"HTTPS://hooks.example.com/x", true},
        {"http://8.8.8.8/", false},
        {"ftp://8.8.8.8/", false},
        {"hooks.example.com/x", false},
        {"not a url", false},
        {"https://localhost/", false},
        {"https://LOCALHOST/", false},
        {"https://api.localhost/", false},
        {"https://localhost./", true}, // a name, judged where it leads
        {"https://%6c%6fcalhost/", false},
        // IPv4.
        {"https://0.1.2.3/", false},
        {"https://10.1.2.3/", false},
        {"https://127.0.0.1/", false},
        {"https://169.254.1.1/", false},
        {"https://172.16.0.1/", false},
        {"https://172.31.255.255/", false},
        {"https://192.168.0.1/", false},
        {"https://172.15.255.255/", true},
        {"https://172.32.0.1/", true},
        {"https://169.253.1.1/", true},
        {"https://100.64.0.1/", true},
        {"https://8.8.8.8:8443/", true},
        // Numeric and encoded forms of 127.0.0.1, as curl reads them.
        {"https://2130706433/", false},
        {"https://127.1/", false},
        {"https://0x7f.0.0.1/", false},
        {"https://0177.0.0.1/", false},
        {"https://017700000001/", false},
        {"https://%31%32%37.0.0.1/", false},
        {"https://0/", false},
        {"https://134744072/", true}, // 8.8.8.8
        // IPv6 and IPv4-mapped.
        {"https://[::]/", false},
        {"https://[::1]/", false},
        {"https://[fe80::1]/", false},
        {"https://[fe80::1%25eth0]/", false},
        {"https://[febf::1]/", false},
        {"https://[fc00::1]/", false},
        {"https://[fd12::1]/", false},
        {"https://[fec0::1]/", true},
        {"https://[ff02::1]/", true},
        {"https://[::2]/", true},
        {"https://[2001:db8::1]/", true},
        {"https://[::ffff:127.0.0.1]/", false},
        {"https://[::ffff:10.0.0.1]/", false},
        {"https://[::ffff:7f00:1]/", false},
        {"https://[::ffff:8.8.8.8]/", true},
        {"https://[::127.0.0.1]/", true},
        // Only the scheme and the host count.
        {"https://user:pw@hooks.example.com:1/p?q#f", true},
    };
    // One test covers every row, so streaming the URL is what identifies the failing case.
    for (const auto& target : targets) {
        EXPECT_EQ(WebhookService::isPubliclyRoutableHTTPS(target.url), target.accepted) << target.url;
    }
}

TEST(WebhookTargetCheckTest, ConnectAddressesUseTheSameTables) {
    struct Peer {
        std::vector<std::uint8_t> bytes;
        bool allowed;
    };
    std::vector<std::uint8_t> mappedLoopback(16, 0);
    mappedLoopback[10] = mappedLoopback[11] = 0xFF;
    mappedLoopback[12] = 127;
    mappedLoopback[15] = 1;
    std::vector<std::uint8_t> mappedPublic = mappedLoopback;
    mappedPublic[12] = 8;
    // ::1, fe80:: and 2001:: in sixteen-byte form, with every other byte zero.
    std::vector<std::uint8_t> loopback6(16, 0);
    loopback6[15] = 1;
    std::vector<std::uint8_t> linkLocal6(16, 0);
    linkLocal6[0] = 0xFE;
    linkLocal6[1] = 0x80;
    std::vector<std::uint8_t> public6(16, 0);
    public6[0] = 0x20;
    public6[1] = 0x01;
    // The last row is three bytes long, neither an IPv4 nor an IPv6 length, and is expected to be
    // refused.
    const Peer peers[] = {
        {{127, 0, 0, 1}, false},  {{10, 0, 0, 5}, false}, {{192, 168, 1, 1}, false}, {{169, 254, 169, 254}, false},
        {{172, 20, 0, 1}, false}, {{0, 0, 0, 0}, false},  {{8, 8, 8, 8}, true},      {{100, 64, 0, 1}, true},
        {mappedLoopback, false},  {mappedPublic, true},   {loopback6, false},        {linkLocal6, false},
        {public6, true},          {{1, 2, 3}, false},
    };
    for (const auto& peer : peers) {
        // Every row uses port 443, so only the bytes differ between rows. text() renders the
        // address for the failure message.
        http::PeerAddress address{.bytes = peer.bytes, .port = 443};
        EXPECT_EQ(WebhookTargetCheck::isPublicAddress(address), peer.allowed) << address.text();
    }
}

} // namespace
} // namespace ledra
