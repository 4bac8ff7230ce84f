// The net module against real peers on 127.0.0.1: a document's echo server under socat, a document
// client of a socat echo, refused and failed connections, python3 peers that reset, read slowly,
// split a character and end while writes wait; the idle timeout; the trust and port rules; a
// closed document's descriptors.
#include "SocketTestSupport.h"

#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/tests/DomTestSupport.h"

#include <apr_errno.h>

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;
using sockettest::Command;
using sockettest::playUntil;
using sockettest::playUntilDone;
using sockettest::Socat;

// Every test's document starts with this script, so net, log and rec are globals there. rec(tag)
// makes a listener that logs the tag alone when its argument is undefined, the argument's code if
// it has one, and otherwise its string form: rec('close') called with false logs "close:false",
// and rec('error') given a reset error logs "error:ECONNRESET". The CDATA section is needed
// because the script contains &&, which XML would otherwise reject.
const char* const kNet = "<script><![CDATA[var net = require('net'), log = [];"
                         "function rec(tag) { return function (x) { log.push(tag + (x === undefined ? '' : ':' + "
                         "(x && x.code !== undefined ? x.code : String(x)))); }; }]]></script>";

TEST(NetSockets, ADocumentEchoServerAnswersSocat)
{
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    // A literal address listens inside the call: "listening" comes before listen returns.
    EXPECT_EQ(d.eval("var srv = net.createServer(function (c) { c.on('data', function (b) { c.write(b); });"
                     " c.on('end', function () { c.end(); }); }); srv.on('listening', rec('listening'));"
                     " srv.listen(0, '127.0.0.1'); var port = srv.address().port;"
                     " [log.join(), port > 0, srv.address().address, srv.address().family, srv.maxConnections,"
                     " srv.connections].join()"),
              "listening,true,127.0.0.1,IPv4,0,0");
    // The server listened on port 0, so the system chose the port and the script has to hand it
    // back for the client's command line.
    const std::string port = d.eval("String(port)");
    // printf closes its output after "ping", so socat shuts down its sending side and the server's
    // "end" listener runs. The -t 5 keeps socat waiting up to five seconds for the echo after
    // that.
    Command client("printf ping | socat -t 5 - TCP4:127.0.0.1:" + port);
    // The server lives in the document, so frames have to be played while the client process waits
    // for its answer.
    ASSERT_TRUE(playUntilDone(d, ms, client));
    EXPECT_EQ(client.output(), "ping");
    // Two close calls leave one entry: the callback given to the first has run, with true, before
    // the script ends, and the second adds nothing.
    EXPECT_EQ(d.eval("srv.close(rec('close')); srv.close(); log.join()"), "listening,close:true");
}

TEST(NetSockets, ADocumentClientTalksToASocatEcho)
{
    // Port 0 again leaves the choice to the system, and port() tells which one socat got; without
    // a positive port there is no peer and the test stops with socat's own log.
    Socat echo({"TCP4-LISTEN:0,bind=127.0.0.1,fork,reuseaddr", "EXEC:cat"});
    ASSERT_GT(echo.port(), 0) << echo.log();
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    // The order of the log shows when things run. The write callback logs "written" while write is
    // still executing, and only then is write's result, true, pushed. "drain" has a listener but
    // is not expected, since nothing had to wait. The remote port is saved in the connect listener
    // because a closed socket no longer gives it. The client ends only at 7 characters, so an echo
    // arriving in pieces is still collected whole.
    d.eval("var got = '', port; var c = net.connect(" + std::to_string(echo.port()) +
           ", '127.0.0.1', function () { log.push('connect'); c.setEncoding('utf8'); port = c.remotePort;"
           " log.push(c.write('hello \\u20ac', function () { log.push('written'); })); });"
           "c.on('data', function (s) { got += s; if (got.length >= 7) c.end(); });"
           "c.on('end', rec('end')); c.on('close', rec('close')); c.on('drain', rec('drain'));");
    ASSERT_TRUE(playUntil(d, ms, "log.indexOf('close:false') >= 0")) << d.eval("log.join()");
    // The text has 7 characters but 9 bytes, six for "hello " and three for the euro sign, and
    // both counters count bytes.
    EXPECT_EQ(d.eval("[got, log.join(), c.bytesWritten, c.bytesRead, port === " +
                     std::to_string(echo.port()) + "].join('|')"),
              "hello \u20ac|connect,written,true,end,close:false|9|9|true");
    // remoteAddress leaves an empty field between the two zeros.
    EXPECT_EQ(d.eval("[c.remotePort, c.remoteAddress, c.bufferSize].join()"), "0,,0"); // closed
}

// Two failures run side by side, a port that refuses and a host name under .invalid, a domain
// reserved so that it never resolves.
TEST(NetSockets, FailedConnectionsReportOneErrorAndNoClose)
{
    qovtest::RefusedPort refused;
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    char badIP[256];
    // The expected message is fetched from APR itself, so the comparison does not depend on the
    // library's wording.
    apr_strerror(20016, badIP, sizeof badIP);
    // JSON.stringify keeps an empty code visible as a pair of quotes, which sets it apart from a
    // missing one.
    d.eval("var a = net.connect(" + std::to_string(refused.port()) +
           ", '127.0.0.1'); a.on('error', function (e) { log.push('refused:' + e.code); });"
           "a.on('close', rec('close'));"
           "var b = net.connect(80, 'nonexistent.invalid'); b.on('error', function (e) {"
           " log.push('lookup:' + JSON.stringify(e.code) + ':' + e.message + ':' + (e instanceof Error)); });");
    ASSERT_TRUE(playUntil(d, ms, "log.length >= 2")) << d.eval("log.join()");
    // Both errors are in by now. A further 100 ms of frames gives a late "close" or a repeated
    // error the chance to show up, and the exact comparison below would then fail.
    ms += 100;
    d.play(ms);
    // The two failures may arrive in either order, so the log is sorted before it is compared.
    const std::string log = d.eval("log.sort().join('|')");
    EXPECT_EQ(log, std::string("lookup:\"\":") + badIP + ":true|refused:ECONNREFUSED");
    // After the failure the socket object can still be used: bufferSize is 0 and write returns
    // false instead of throwing, which together read "0false".
    EXPECT_EQ(d.eval("String(a.bufferSize) + a.write('late')"), "0false");
}

TEST(NetSockets, ArgumentChecksRaiseTheirTypeErrors)
{
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    d.play(0);
    // Each script must throw during the call itself. The last row calls setEncoding on a plain
    // object and still expects "Invalid encoding", so the encoding is checked whatever the
    // receiver is.
    struct Case {
        const char* script;
        const char* message;
    } const cases[] = {
        {"net.connect(0)", "Invalid port number"},
        {"net.connect(-1)", "Invalid port number"},
        {"net.createConnection(1.5)", "Invalid port number"},
        {"new net.Socket().connect(0)", "Invalid port number"},
        {"new net.Server().listen(-2)", "Invalid port number"},
        {"new net.Socket(5)", "Invalid value for options parameter"},
        {"new net.Socket({type: 'udp4'})", "Invalid value for option: type"},
        {"net.createServer({}, 5)", "Invalid value for connectionListener parameter"},
        {"net.createServer('x')", "Invalid value for options parameter"},
        {"new net.Socket().setEncoding('undefined')", "Invalid encoding"},
        {"net.Socket.prototype.setEncoding.call({}, 'nope')", "Invalid encoding"},
    };
    // A script that does not throw yields 'no error', which matches no expected message and so
    // fails with the script printed.
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(std::string("try { ") + c.script + "; 'no error' } catch (e) { e.message }"), c.message)
            << c.script;
    EXPECT_EQ(d.eval("[net.isIP('10.1.2.3'), net.isIP('::1'), net.isIP('localhost'), net.isIP('10.01.2.3'),"
                     " net.isIPv4('1.2.3.4'), net.isIPv6('1.2.3.4'), net.isIP()].join()"),
              "4,6,0,0,true,false,0");
    // A socket that never connected answers with defaults: the family follows the type option, the
    // port is 0, and the empty fields are the two addresses. Methods borrowed by a plain object
    // return the same kind of defaults rather than throw. The last field pins down that sockets
    // inherit from the very EventEmitter.prototype that the events module exports.
    EXPECT_EQ(d.eval("var s = new net.Socket({type: 'tcp6'}); var a = s.address();"
                     " [a.address, a.port, a.family, s.write('x'), s.remoteAddress, s.localPort,"
                     " net.Socket.prototype.write.call({}, 'x'), JSON.stringify(net.Server.prototype.address.call({})),"
                     " Object.getPrototypeOf(net.Socket.prototype) === require('events').EventEmitter.prototype].join()"),
              ",0,IPv6,false,,0,false,{\"address\":\"\",\"port\":0,\"family\":\"IPv4\"},true");
}

// A peer that sends, waits for an answer and then resets the connection.
const std::string kResetPeer = std::string(sockettest::kPeerPrelude) + R"(while True:
    c, _ = srv.accept()
    c.sendall(b"hello")
    c.settimeout(10)
    try:
        c.recv(10)
    except Exception:
        pass
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    c.close()
)";

// A peer that sends a character cut over two segments.
const std::string kSplitPeer = std::string(sockettest::kPeerPrelude) + R"(while True:
    c, _ = srv.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        c.sendall(b"a\xe2\x82")
        time.sleep(0.3)
        c.sendall(b"\xacb")
    except Exception:
        pass
    c.close()
)";

// A peer that reads slowly, then answers with the byte count.
const std::string kSlowReader = std::string(sockettest::kPeerPrelude) + R"(while True:
    c, _ = srv.accept()
    total = 0
    while True:
        b = c.recv(65536)
        if not b:
            break
        total += len(b)
        time.sleep(0.002)
    try:
        c.sendall(str(total).encode())
    except Exception:
        pass
    c.close()
)";

// A peer that ends its side before it reads anything, then counts what still arrives.
const std::string kEndsFirst = std::string(sockettest::kPeerPrelude) + R"(while True:
    c, _ = srv.accept()
    first = c.recv(1, socket.MSG_PEEK)
    if not first:
        c.close()
        continue
    time.sleep(0.5)
    c.shutdown(socket.SHUT_WR)
    total = 0
    while True:
        b = c.recv(1 << 20)
        if not b:
            break
        total += len(b)
    open(sys.argv[2] + ".count", "w").write(str(total))
    c.close()
)";

TEST(NetSockets, APeerResetMidStreamGivesECONNRESET)
{
    sockettest::ScriptPeer peer(kResetPeer, "reset-peer");
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    // The peer resets only after it has received something or timed out, so answering from the
    // data listener makes sure "hello" was delivered before the reset.
    d.eval("var c = net.connect(" + std::to_string(peer.port()) +
           ", '127.0.0.1'); c.on('data', function (b) { log.push('data:' + b); c.write('ack'); });"
           "c.on('error', rec('error')); c.on('close', rec('close')); c.on('end', rec('end'));");
    ASSERT_TRUE(playUntil(d, ms, "log.length >= 2")) << d.eval("log.join()");
    // The extra frames would reveal an "end" or "close" following the error; the log must stop at
    // two entries.
    ms += 50;
    d.play(ms);
    EXPECT_EQ(d.eval("log.join()"), "data:hello,error:ECONNRESET");
}

TEST(NetSockets, ACharacterSplitOverTwoSegmentsArrivesWhole)
{
    sockettest::ScriptPeer peer(kSplitPeer, "split-peer");
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    d.eval("var parts = []; var c = net.connect(" + std::to_string(peer.port()) +
           ", '127.0.0.1'); c.setEncoding('utf8'); c.on('data', function (s) { parts.push(s); });"
           "c.on('close', rec('close'));");
    ASSERT_TRUE(playUntil(d, ms, "log.length >= 1")) << d.eval("log.join()");
    // The first segment holds "a" and two of the euro sign's three bytes. The "a" is delivered at
    // once, the two bytes are held back, and the next data event joins them with the third byte
    // and "b". The peer's pause and TCP_NODELAY keep the segments apart.
    EXPECT_EQ(d.eval("parts.join('|')"), "a|\u20acb");
}

TEST(NetSockets, APartialWriteDrainsOnceToASlowReader)
{
    sockettest::ScriptPeer peer(kSlowReader, "slow-peer");
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    // The 8 MB buffer is more than the connection takes at once from a slow reader, so write
    // returns false and bufferSize is above 0 straight afterwards. end is called only from the
    // drain listener; the peer then sees the end of the data and sends its count, which the client
    // must still be able to read.
    d.eval("var drains = 0, callbacks = 0, answer = '', whole; var big = new Buffer(8 << 20);"
           "var c = net.connect(" + std::to_string(peer.port()) + ", '127.0.0.1', function () {"
           " whole = c.write(big, function () { callbacks++; }); log.push('queued:' + (c.bufferSize > 0)); });"
           "c.on('drain', function () { drains++; c.end(); }); c.on('data', function (b) { answer += b; });"
           "c.on('close', rec('close'));");
    ASSERT_TRUE(playUntil(d, ms, "log.indexOf('close:false') >= 0", 120)) << d.eval("log.join()");
    // The peer's count in answer and bytesWritten must both be 8388608, with one drain and one
    // callback for the single write.
    EXPECT_EQ(d.eval("[whole, drains, callbacks, answer, c.bytesWritten, c.bufferSize, log.join()].join()"),
              "false,1,1," + std::to_string(8 << 20) + "," + std::to_string(8 << 20) + ",0,queued:true,close:false");
}

// Without allowHalfOpen, what waits in the queue when the peer ends still goes out, then the
// socket closes.
TEST(NetSockets, QueuedWritesGoOutAfterThePeersEndThenTheSocketCloses)
{
    sockettest::ScriptPeer peer(kEndsFirst, "ends-first");
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    const int size = 32 << 20;
    // The peer waits for a first byte without consuming it, then ends its side before reading, so
    // most of the 32 MB is still to be sent when "end" arrives. No listener calls c.end() here:
    // the close has to come from the socket itself.
    d.eval("var big = new Buffer(" + std::to_string(size) + "); var c = net.connect(" + std::to_string(peer.port()) +
           ", '127.0.0.1', function () { log.push('queued:' + !c.write(big)); });"
           "c.on('end', rec('end')); c.on('close', rec('close')); c.on('error', rec('error'));");
    ASSERT_TRUE(playUntil(d, ms, "log.indexOf('close:false') >= 0", 120)) << d.eval("log.join()");
    // bytesWritten equal to the full size shows that the close waited for the queue to empty.
    EXPECT_EQ(d.eval("[log.join(), c.bytesWritten].join()"),
              "queued:true,end,close:false," + std::to_string(size));
}

TEST(NetSockets, EndAfterThePeersEndOnAHalfOpenSocketClosesInTheCall)
{
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    // With allowHalfOpen the server's side stays open after the client's end, so the listener can
    // still send "y". As both sides are then finished, "close" is emitted inside c.end, which is
    // why it is logged before "ended".
    d.eval("var srv = net.createServer({allowHalfOpen: true}, function (c) { c.on('end', function () {"
           " log.push('end'); c.end('y'); log.push('ended'); }); c.on('close', rec('close')); });"
           "srv.listen(0, '127.0.0.1');");
    Command client("printf x | socat -t 5 - TCP4:127.0.0.1:" + d.eval("String(srv.address().port)"));
    ASSERT_TRUE(playUntilDone(d, ms, client));
    EXPECT_EQ(client.output(), "y");
    EXPECT_EQ(d.eval("log.join()"), "end,close:false,ended");
}

TEST(NetSockets, IdleTimeoutFiresOncePerIdlePeriodAndDestroyIsSilent)
{
    Socat echo({"TCP4-LISTEN:0,bind=127.0.0.1,fork,reuseaddr", "EXEC:cat"});
    ASSERT_GT(echo.port(), 0) << echo.log();
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    // The timeout is set only once connected, so the time spent connecting does not count towards
    // the 50 ms.
    d.eval("var timeouts = 0; var c = net.connect(" + std::to_string(echo.port()) +
           ", '127.0.0.1', function () { c.setTimeout(50); }); c.on('timeout', function () { timeouts++; });"
           "c.on('close', rec('close')); c.on('data', rec('data'));");
    ASSERT_TRUE(playUntil(d, ms, "timeouts == 1"));
    const int64_t first = ms;
    // 300 ms of document time is six times the limit, yet the count must stay at 1: without new
    // activity the timer does not start again.
    while (ms < first + 300)
        d.play(ms += 10);
    EXPECT_EQ(d.eval("String(timeouts)"), "1");
    d.eval("c.write('x')"); // activity: a new idle period
    // The echo comes back in real time, which the frames do not wait for: a loaded machine may
    // let idle periods of document time pass first.
    ASSERT_TRUE(playUntil(d, ms, "log.join() == 'data:x'"));
    ASSERT_TRUE(playUntil(d, ms, "timeouts >= 2"));
    // Queued writes are dropped with their callbacks.
    EXPECT_EQ(d.eval("String(c.write(new Buffer(16 << 20)) || c.write('lost', function () {"
                     " log.push('callback'); }))"),
              "false");
    d.eval("c.destroy()");
    while (ms < first + 600)
        d.play(ms += 10);
    // The socket has a "close" listener and a write with a callback pending, but destroy runs
    // neither, so the echo's entry remains the only one.
    EXPECT_EQ(d.eval("log.join()"), "data:x");
}

// Documents from the network reach only their own host and may not listen; nobody listens or
// binds below 1024.
TEST(NetSockets, UntrustedDocumentsReachOnlyTheirHostAndNobodyBindsBelow1024)
{
    svg::testing::DocumentFrameDriver driver(100, 100);
    // TYPE_NET and the http address make this a document from the network. Ports 8080 and 9000 are
    // above 1024, so their refusals come from the document's origin and not from the port rule.
    // The error listeners are attached after connect in one case, so the refusal has to be
    // reported later than the call.
    ASSERT_TRUE(driver.open(std::make_shared<domtest::StringResAc>(
        scripttest::svgDocument(std::string(kNet) +
                                "<script>var a = net.connect(80, '127.0.0.1'); a.on('error', rec('other host'));"
                                "var s = net.createServer(); s.on('error', rec('listen')); s.listen(8080);"
                                "var u = require('dgram').createSocket(); u.on('error', rec('bind')); u.bind(9000);"
                                "</script>"),
        ResAc::TYPE_NET, "http://foreign.example/doc.svg")));
    driver.frame(0);
    driver.frame(10);
    EXPECT_EQ(sockettest::evalIn(driver.document(), "log.sort().join()"),
              "bind:EACCES,listen:EACCES,other host:EACCES");
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    d.play(0);
    // This document may listen, so ports 80 and 1023 are refused for their numbers alone. Port 0
    // is below 1024 too but asks for any free port and must pass; a refusal would add an
    // "unexpected" entry.
    d.eval("var s = net.createServer(); s.on('error', rec('listen')); s.listen(80, '127.0.0.1');"
           "var u = require('dgram').createSocket(); u.on('error', rec('bind')); u.bind(1023, '127.0.0.1');"
           "var ok = net.createServer(); ok.on('error', rec('unexpected')); ok.listen(0, '127.0.0.1');");
    d.play(10);
    EXPECT_EQ(d.eval("log.sort().join()"), "bind:EACCES,listen:EACCES");
}

// An "error" listener's new socket is examined in the same pass: its own error comes at once.
TEST(NetSockets, AnErrorListenersNewSocketIsSeenInTheSamePass)
{
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    d.play(0);
    d.eval("var s = net.createServer(); s.on('error', function (e) { log.push('first:' + e.code);"
           " var t = net.createServer(); t.on('error', rec('second')); t.listen(81); }); s.listen(80);");
    // Only one frame is played after the script, so the second server's error has no later frame
    // to arrive in.
    d.play(10);
    EXPECT_EQ(d.eval("log.join()"), "first:EACCES,second:EACCES");
}

TEST(NetSockets, AClosedDocumentLeavesNoSocketOpen)
{
    Socat echo({"TCP4-LISTEN:0,bind=127.0.0.1,fork,reuseaddr", "EXEC:cat"});
    ASSERT_GT(echo.port(), 0) << echo.log();
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    // Counted once the document is open and playing, so that only the sockets made below change
    // the number.
    const size_t before = sockettest::openDescriptors();
    d.eval("var srv = net.createServer(); srv.listen(0, '127.0.0.1'); var c = net.connect(" +
           std::to_string(echo.port()) + ", '127.0.0.1', rec('connect')); c.on('close', rec('close'));"
           "c.on('error', rec('error')); var u = require('dgram').createSocket(); u.bind(0, '127.0.0.1');"
           "u.on('close', rec('close'));");
    ASSERT_TRUE(playUntil(d, ms, "log.length == 1"));
    // The listening server, the connected client and the bound datagram socket make at least three
    // more descriptors.
    EXPECT_GT(sockettest::openDescriptors(), before + 2);
    d.doc()->close();
    EXPECT_EQ(sockettest::openDescriptors(), before);
}

// A root whose scripts run out of memory leaves its sockets to its document, which closes and
// frees them when it closes (their objects let go of them: no finaliser will).
TEST(NetSockets, ARootOutOfMemoryLeavesItsSocketsToTheDocumentToFree)
{
    Socat echo({"TCP4-LISTEN:0,bind=127.0.0.1,fork,reuseaddr", "EXEC:cat"});
    ASSERT_GT(echo.port(), 0) << echo.log();
    ScriptDocument d(kNet);
    ASSERT_TRUE(d.opened());
    int64_t ms = 0;
    d.play(0);
    const size_t before = sockettest::openDescriptors();
    // The sockets must exist before the memory runs out, so the test waits for the connection
    // before it lowers the limit.
    d.eval("var srv = net.createServer(); srv.listen(0, '127.0.0.1'); var c = net.connect(" +
           std::to_string(echo.port()) + ", '127.0.0.1', rec('connect'));"
           "var u = require('dgram').createSocket(); u.bind(0, '127.0.0.1');");
    ASSERT_TRUE(playUntil(d, ms, "log.length == 1"));
    EXPECT_GT(sockettest::openDescriptors(), before + 2);
    d.root().setScriptMemoryLimit(16u << 20);
    // keep holds on to every string, 19998 characters each, so collections cannot free them and
    // the 16 MB limit is certain to be reached. The evaluation then ends with "!stopped" instead
    // of a value.
    EXPECT_EQ(d.eval("var keep = []; while (true) keep.push(new Array(10000).join('ab'));"), "!stopped");
    ASSERT_TRUE(d.root().scriptRuntimeDead());
    d.play(ms + 50); // playback goes on
    d.doc()->close();
    // The same count as before the sockets were made, although the scripts' runtime was dead by
    // the time the document closed.
    EXPECT_EQ(sockettest::openDescriptors(), before);
}

} // namespace
