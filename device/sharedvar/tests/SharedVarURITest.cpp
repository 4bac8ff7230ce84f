/*
 * Checks how the text of a variable name becomes a protocol, a server and a name, and how it is
 * written back. Parsing and ordering are tested on plain values, while the rules that depend on
 * settings need a Server: the default server and link switches take effect through start(), and
 * the choice of protocol also looks at a credentials store. The last tests cover the splitting of
 * host and port and the clamp on peer timestamps, which need no server at all.
 */
#include "device/sharedvar/SharedVarURI.h"

#include "device/resac/credentials/CredentialsStore.h"
#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/SharedVarServer.h"
#include "device/sharedvar/internal/Bridge.h"
#include "utils/URI.h"

#include <gtest/gtest.h>

using SharedVar::Protocol;
using VarURI = SharedVar::URI;

// A percent sign without two hex digits after it stays as it is, and reading goes on with the next
// character: in "%%41" the first % is kept and %41 becomes A. A plus sign is not a space here.
TEST(SharedVarURITest, unescapeDecodesOnlyPercentAndTwoHexDigits)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%3Ab", "a:b"}, {"a%3ab", "a:b"}, {"%", "%"},       {"a%4", "a%4"},   {"a%", "a%"},
        {"%zz", "%zz"},   {"a+b", "a+b"},   {"%41%42", "AB"}, {"%%41", "%A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VarURI::unescape(c.in), c.out) << c.in;
}

// The protocol outranks the server, and the server outranks the name: a local "zzz" sorts before
// TCP "a" on "a", and server "a" with name "b" before server "b" with name "a".
TEST(SharedVarURITest, urisOrderByProtocolServerNameWithLocalFirst)
{
    VarURI local = VarURI::local("zzz");
    VarURI tcp(SharedVar::TCP, "a", "a");
    EXPECT_LT(local, tcp);
    EXPECT_LT(VarURI(SharedVar::TCP, "a", "b"), VarURI(SharedVar::TCP, "b", "a"));
    EXPECT_LT(VarURI(SharedVar::TCP, "a", "a"), VarURI(SharedVar::TCP, "a", "b"));
}

// TCP and QOVCoAP both print as name@server, so the text does not tell them apart. Only the CoAP
// forms carry a scheme, and they escape the name.
TEST(SharedVarURITest, getStringWritesTheNameBack)
{
    EXPECT_EQ(VarURI::local("x").getString(), "x");
    EXPECT_EQ(VarURI(SharedVar::TCP, "10.1.2.3:99", "x@y").getString(), "x@y@10.1.2.3:99");
    EXPECT_EQ(VarURI(SharedVar::QOVCoAP, "h", "n").getString(), "n@h");
    EXPECT_EQ(VarURI(SharedVar::CoAP, "h:5690", "a b").getString(), "coap://h:5690/a%20b");
    EXPECT_EQ(VarURI(SharedVar::CoAPSTCP, "h", "t").getString(), "coaps+tcp://h/t");
}

struct SplitCase {
    const char* text;
    const char* defaultServer;
    Protocol protocol;
    const char* server;
    const char* name;
};

TEST(SharedVarURITest, splitNameFollowsTheSchemeAndAtRules)
{
    // The last @ separates the server, so "a@b@srv" keeps "a@b" as the name. An explicit localhost
    // beats the default server, schemes match in any case, and "coap:/" lacks the second slash and
    // so is an ordinary local name.
    const SplitCase cases[] = {
        {"x", "", SharedVar::Local, "", "x"},
        {"x", "other:1", SharedVar::TCP, "other:1", "x"},
        {"x", "localhost", SharedVar::Local, "", "x"},
        {"a@b@srv", "", SharedVar::TCP, "srv", "a@b"},
        {"a@", "", SharedVar::Local, "", "a"},
        {"a@localhost", "srv", SharedVar::Local, "", "a"},
        {"COAP://h/p", "", SharedVar::CoAP, "h", "p"},
        {"coaps://h", "", SharedVar::CoAPS, "h", ""},
        {"coap+tcp://h/a/b/c", "", SharedVar::CoAPTCP, "h", "a/b/c"},
        {"CoAPs+tcp://h%3A99/v", "", SharedVar::CoAPSTCP, "h:99", "v"},
        {"coap:/", "", SharedVar::Local, "", "coap:/"},
        {"coap+TCP://h/p", "", SharedVar::CoAPTCP, "h", "p"},
    };
    for (const auto& c : cases) {
        // A new server for each row, since the default server is handed over with the
        // configuration at start().
        SharedVar::Server server;
        SharedVar::Server::Config cfg = server.config();
        cfg.defaultServer = c.defaultServer;
        server.start(cfg);
        VarURI u = server.splitName(c.text);
        EXPECT_EQ(u.protocol, c.protocol) << c.text;
        EXPECT_EQ(u.server, c.server) << c.text;
        EXPECT_EQ(u.name, c.name) << c.text;
        server.stop();
    }
}

TEST(SharedVarURITest, defaultServerCountsOnlyWithRemoteLinks)
{
    SharedVar::Server server;
    SharedVar::Server::Config cfg = server.config();
    cfg.defaultServer = "srv";
    cfg.remoteLinksEnabled = false;
    server.start(cfg);
    // The configured "srv" is reported as empty while remote links are off, so a bare name stays
    // local.
    EXPECT_EQ(server.getDefaultServer(), "");
    EXPECT_EQ(server.splitName("x").protocol, SharedVar::Local);
    server.stop();
}

TEST(SharedVarURITest, remoteProtocolIsQOVCoAPWhereTheCredentialsHoldAKey)
{
    // Declared before the server that is given its address, so it is destroyed after it.
    CredentialsStore store;
    auto key = Credentials::Make(Credentials::PSK, "id", "0a0b");
    store.addCredentials(key, ::URI::fromString("coaps+tcp://player/"));         // port 5684
    store.addCredentials(key, ::URI::fromString("coaps+tcp://[fe80::1]:4000/")); // bracketed host and port
    store.addCredentials(key, ::URI::fromString("coaps+tcp://host:5684/"));
    SharedVar::Server server;
    EXPECT_EQ(server.getRemoteProtocolFor("player"), SharedVar::TCP); // no credentials source yet
    server.setCredentials(&store);
    // The port takes part in the lookup: "[fe80::1]" without one means 5684, but its key is stored
    // under 4000, so the answer is TCP.
    struct {
        const char* server;
        Protocol protocol;
    } cases[] = {
        {"player", SharedVar::QOVCoAP},     // no port text: port 0, that is the scheme's default
        {"player:5684", SharedVar::QOVCoAP},
        {"[fe80::1]:4000", SharedVar::QOVCoAP},
        {"[fe80::1]", SharedVar::TCP},
        {"host:abc", SharedVar::QOVCoAP},   // a port that does not read is 5684
        {"other:5684", SharedVar::TCP},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.getRemoteProtocolFor(c.server), c.protocol) << c.server;
    SharedVar::Server::Config cfg = server.config();
    cfg.tcpLinksEnabled = false;
    cfg.remoteLinksEnabled = false;
    server.start(cfg);
    // With TCP links off the answer is QOVCoAP even without a key; the same server gave TCP in the
    // table above.
    EXPECT_EQ(server.getRemoteProtocolFor("other:5684"), SharedVar::QOVCoAP);
    server.stop();
}

// Port 0 counts as no port. A bad port stays part of a plain host, "host:abc", but is dropped
// after brackets, which already mark where the host ends.
TEST(SharedVarURITest, splitHostNameTakesTheDefaultPortWhereNoneReads)
{
    struct {
        const char* text;
        const char* host;
        int port;
    } cases[] = {
        {"10.1.2.3", "10.1.2.3", 1234}, {"10.1.2.3:0", "10.1.2.3", 1234}, {"host:abc", "host:abc", 1234},
        {"[fe80::1]:4000", "fe80::1", 4000}, {"[fe80::1]", "fe80::1", 1234}, {"[fe80::1]:x", "fe80::1", 1234},
        {"h:99", "h", 99},
    };
    for (const auto& c : cases) {
        std::string host;
        int port = 0;
        SharedVar::Bridge::splitHostName(c.text, 1234, host, port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(SharedVarURITest, aTimestampAYearAheadIsClampedToTenSecondsAhead)
{
    // The clock is passed in, so a fixed moment makes the results exact. A lead of 5 microseconds
    // and a timestamp of 0 pass unchanged.
    int64_t now = 1'700'000'000'000'000;
    int64_t year = 365LL * 24 * 3600 * 1000000;
    EXPECT_EQ(SharedVar::clampPeerTimestamp(now + year, now), now + SharedVar::Limits::kMaxPeerClockLeadUs);
    EXPECT_EQ(SharedVar::clampPeerTimestamp(now + 5, now), now + 5);
    EXPECT_EQ(SharedVar::clampPeerTimestamp(0, now), 0);
}
