// The dgram module against socat on 127.0.0.1: datagrams in as "message" Buffers with their
// sender, a document's datagrams out (the implicit bind of the first send, one sent while the
// bind's lookup runs), failed lookups to the callback, the argument checks, binding twice and
// memberships of an unbound socket.
#include "SocketTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using scripttest::ScriptDocument;
using sockettest::Command;
using sockettest::playUntil;
using sockettest::playUntilDone;
using sockettest::Socat;

const char* const kDgram = "<script><![CDATA[var dgram = require('dgram'), log = [];"
                           "function rec(tag) { return function (x) { log.push(tag + (x === undefined ? '' : ':' + "
                           "(x && x.code !== undefined ? x.code : String(x)))); }; }]]></script>";

TEST(DgramSockets, ADatagramFromSocatArrivesAsOneMessage)
{
    ScriptDocument d(kDgram);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    EXPECT_EQ(d.eval("var u = dgram.createSocket('udp4', function (b, from) { log.push([b.toString(),"
                     " b instanceof Buffer, from.address, from.port > 0, from.family, Object.keys(from)].join('/'));"
                     " }); u.on('listening', rec('listening')); u.bind(0, '127.0.0.1');"
                     " var a = u.address(); [log.join(), a.address, a.port > 0, Object.keys(a)].join()"),
              "listening,127.0.0.1,true,port,address,family");
    Command sender("printf hello | socat -u - UDP4-DATAGRAM:127.0.0.1:" + d.eval("String(u.address().port)"));
    ASSERT_TRUE(playUntilDone(d, ms, sender));
    ASSERT_TRUE(playUntil(d, ms, "log.length >= 2"));
    d.play(ms += 50);
    EXPECT_EQ(d.eval("log.join('|')"), "listening|hello/true/127.0.0.1/true/IPv4/port,address,family");
    EXPECT_EQ(d.eval("u.on('close', rec('close')); u.close(); u.close(); log.slice(2).join()"), "close:true"); // once: then unbound
}

TEST(DgramSockets, ADocumentsDatagramsReachSocat)
{
    Socat receiver({"-u", "UDP4-RECV:0,bind=127.0.0.1", "-"}, true);
    ASSERT_GT(receiver.port(), 0) << receiver.log();
    ScriptDocument d(kDgram);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    const std::string port = std::to_string(receiver.port());
    // The first send binds inside the call and hands a literal destination's datagram over.
    EXPECT_EQ(d.eval("var u = dgram.createSocket(); u.on('listening', rec('listening'));"
                     "u.send(new Buffer('<one>'), 0, 5, " + port + ", '127.0.0.1', function (e, n) {"
                     " log.push('sent:' + e + ':' + n); });"
                     "u.send(new Buffer('xx'), 0, 0, " + port + ", '127.0.0.1', rec('empty'));"
                     "u.send(new Buffer('<two>'), 1, 3, " + port + ", '127.0.0.1'); log.join()"),
              "listening,sent:null:5");
    // A datagram sent while a bind looks its address up waits for it.
    d.eval("var v = dgram.createSocket(); v.bind(0, 'localhost'); v.send(new Buffer('<three>'), 0, 7, " + port +
           ", '127.0.0.1', function (e, n) { log.push('queued:' + e + ':' + n); });");
    ASSERT_TRUE(playUntil(d, ms, "log.length >= 3")) << d.eval("log.join()");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (receiver.log().find("<three>") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        d.play(ms += 10);
    // socat's notices come between the datagrams it writes out.
    const std::string out = receiver.log();
    const size_t one = out.find("<one>"), two = out.find("two"), three = out.find("<three>");
    EXPECT_TRUE(one != std::string::npos && two != std::string::npos && three != std::string::npos && one < two &&
                two < three)
        << out;
    EXPECT_EQ(d.eval("log.join()"), "listening,sent:null:5,queued:null:7");
}

TEST(DgramSockets, AFailedLookupGoesToTheCallbackAndTheSocketStaysUsable)
{
    ScriptDocument d(kDgram);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    // The resolver may answer before the send returns or after: a run of sends meets both (a
    // failure already known when the lookup started used to fail the socket with EINVAL).
    d.eval("var u = dgram.createSocket(); u.on('error', rec('error')); u.bind(0, '127.0.0.1');"
           "for (var i = 0; i < 16; i++) u.send(new Buffer('x'), 0, 1, 9, 'nonexistent.invalid', function (e, n) {"
           " log.push('callback:' + e.code + ':' + n + ':' + (e instanceof Error)); });");
    ASSERT_TRUE(playUntil(d, ms, "log.length >= 16")) << d.eval("log.join()");
    d.play(ms += 20);
    EXPECT_EQ(d.eval("log.join()"), d.eval("Array(17).join('callback:ENOTFOUND:0:true,').slice(0, -1)"));
    EXPECT_EQ(d.eval("String(u.address().port > 0)"), "true");
}

TEST(DgramSockets, MisuseRaisesOrReportsEINVAL)
{
    ScriptDocument d(kDgram);
    ASSERT_TRUE(d.opened());
    d.play(0);
    struct Case {
        const char* script;
        const char* message;
    } const cases[] = {
        {"dgram.createSocket('tcp')", "Type must be 'udp4' or 'udp6'"},
        {"dgram.createSocket('udp4', 5)", "Invalid callback parameter"},
        {"dgram.createSocket().bind(65536)", "Invalid port parameter"},
        {"dgram.createSocket().bind(-1)", "Invalid port parameter"},
        {"dgram.createSocket().send('x', 0, 1, 9, 'h')", "Invalid buf parameter"},
        {"dgram.createSocket().send(new Buffer(1), -1, 1, 9, 'h')", "Invalid offset parameter"},
        {"dgram.createSocket().send(new Buffer(1), 0, 1.5, 9, 'h')", "Invalid length parameter"},
        {"dgram.createSocket().send(new Buffer(1), 0, 1, 70000, 'h')", "Invalid port parameter"},
        {"dgram.createSocket().send(new Buffer(1), 0, 1, 9)", "Invalid address parameter"},
        {"dgram.createSocket().send(new Buffer(1), 0, 1, 9, 'h', 7)", "Invalid callback parameter"},
        {"dgram.createSocket().setMulticastTTL(256)", "Invalid ttl parameter"},
        {"dgram.createSocket().setMulticastTTL(-1)", "Invalid ttl parameter"},
        {"dgram.createSocket().setMulticastLoopback()", "Invalid flag parameter"},
        {"dgram.createSocket().addMembership()", "Invalid multicastAddress parameter"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(std::string("try { ") + c.script + "; 'no error' } catch (e) { e.message }"), c.message)
            << c.script;
    EXPECT_EQ(d.eval("try { new dgram.Socket(); 'made' } catch (e) { String(e.code) }"), "9");
    EXPECT_EQ(d.eval("String(dgram.Socket.prototype.address.call({}))"), "null");
    d.eval("var a = dgram.createSocket(); a.on('error', rec('twice')); a.bind(0, '127.0.0.1');"
           "a.bind(0, '127.0.0.1'); var b = dgram.createSocket(); b.on('error', rec('unbound'));"
           "b.addMembership('239.1.2.3'); var c = dgram.createSocket(); c.on('close', rec('close')); c.close();"
           "c.setMulticastTTL(3);");
    d.play(10);
    EXPECT_EQ(d.eval("log.sort().join()"), "twice:EINVAL,unbound:EINVAL");
}

} // namespace

namespace {

// Multicast needs a network of the test's own: the test runs itself again inside `unshare -rn`
// with `lo` multicast and a 224.0.0.0/4 route, where this part does the work.
TEST(DgramSockets, MulticastJoinReceiveAndLeaveInANamespaceOfItsOwn)
{
    if (!std::getenv("QOV_DGRAM_NETNS")) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string command =
            "QOV_DGRAM_NETNS=1 unshare -rn sh -c 'ip link set lo up && ip link set lo multicast on && "
            "ip route add 224.0.0.0/4 dev lo && exec \"" + self +
            "\" --gtest_filter=DgramSockets.MulticastJoinReceiveAndLeaveInANamespaceOfItsOwn' 2>&1";
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        const int status = pclose(p);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
        return;
    }
    ScriptDocument d(kDgram);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    // The wildcard is looked up like a name: the group is joined once the socket listens.
    d.eval("var got = [], port; var r = dgram.createSocket(function (b) { got.push(String(b)); });"
           "var s = dgram.createSocket(); s.on('error', rec('send error')); s.setMulticastTTL(1);"
           "s.setMulticastLoopback(true); r.on('error', rec('error')); r.on('listening', function () {"
           " port = r.address().port; r.addMembership('239.1.2.3', '127.0.0.1');"
           " s.send(new Buffer('group'), 0, 5, port, '239.1.2.3'); }); r.bind(0, '0.0.0.0');");
    ASSERT_TRUE(playUntil(d, ms, "got.length >= 1", 30))
        << d.eval("[log.join(), JSON.stringify(s.address()), JSON.stringify(r.address())].join('|')");
    // Left: a group datagram no longer arrives, the unicast one sent after it does.
    d.eval("r.dropMembership('239.1.2.3', '127.0.0.1'); s.send(new Buffer('after'), 0, 5, port, '239.1.2.3');"
           "s.send(new Buffer('direct'), 0, 6, port, '127.0.0.1');");
    ASSERT_TRUE(playUntil(d, ms, "got.length >= 2", 30));
    EXPECT_EQ(d.eval("got.join() + '|' + log.join()"), "group,direct|");
}

} // namespace
