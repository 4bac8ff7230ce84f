// The acceptance runner: plays one case folder through the built player as a user would and
// checks its frames, exit status, logs and standard error against the case's `case.txt`.
// Usage: telvora_acceptance [--keep DIR] [--skip CHECK]... CASE-FOLDER [gtest options]
#include "device/resac/tests/ShallowFloor.h"
#include "device/telvora/tests/PNGPicture.h"
#include "device/telvora/tests/TelvoraTestSupport.h"
#include "device/telvora/tests/acceptance/AcceptanceModes.h"
#include "device/telvora/tests/acceptance/AcceptanceRamp.h"
#include "device/telvora/tests/acceptance/AcceptanceStarts.h"
#include "device/telvora/tests/acceptance/AcceptanceSupport.h"
#include "device/telvora/tests/acceptance/CacheFileSystem.h"
#include "device/telvora/tests/acceptance/CacheLeftReadOnly.h"
#include "device/telvora/tests/acceptance/CacheOracle.h"
#include "device/telvora/tests/acceptance/FaultSchedule.h"
#include "device/telvora/tests/acceptance/FrameTiming.h"
#include "device/telvora/tests/acceptance/OriginPeer.h"
#include "device/telvora/tests/acceptance/PreviewOracle.h"
#include "device/telvora/tests/acceptance/OutagePeer.h"
#include "device/telvora/tests/acceptance/PrivateHosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using telvoratest::Picture;

namespace {

using namespace acceptance;

std::string g_caseDir;
std::string g_keepDir;
// `--uncached`: the case's set-up with one check, `uncached`, in place of its own (which its
// own test judges): a case with script or animation judged against the picture cache off.
bool g_uncachedOnly = false;

// `--skip NAME`: the checks of that name are not judged (a case's test in make check leaves out
// what only a sample of cases judges there; its own slow test judges it).
std::set<std::string> g_skipped;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// A sanitizer's player holds shadow memory and freed blocks besides its own: `peakrss` is
// measured and printed there, not judged.
constexpr bool kPlainMemory = false;
#else
constexpr bool kPlainMemory = true;
#endif

// The name prefixes of a `serve` option as one argument of a peer script, each ended by "/".
std::string joined(const std::vector<std::string>& prefixes)
{
    std::string out;
    for (const auto& p : prefixes)
        out += p + "/";
    return out;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    if (from.empty())
        return s;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// One line of case.txt: its number and its words, quoted texts kept whole.
struct Directive {
    int line = 0;
    std::vector<std::string> words;
    // Written "realtime CHECK ...": the check asks the player to keep real time (a first picture
    // by a given moment), which the thread sanitizer's player cannot.
    bool realtime = false;
    const std::string& name() const { return words[0]; }
    std::string where() const { return "case.txt:" + std::to_string(line) + " (" + name() + ")"; }
};

// The case's set-up directives and an `uncached` check alone; empty when the case is not
// played the same way twice (peers, timed events, more than one run) or not on the file
// output, the reason in `why`.
std::vector<Directive> uncachedOnly(const std::vector<Directive>& all, std::string& why)
{
    static const std::set<std::string> kept = {"play", "size",   "dur",  "config", "args",    "clock", "generate",
                                               "private", "status", "errors", "slow", "pending", "cores"};
    static const std::set<std::string> unfit = {
        "serve",     "silent",  "peer",    "faults", "replace",  "kill",    "term",   "signal",   "clockstep",
        "again",     "starts",  "output",  "pointer", "immutable", "fullfs", "cachefs", "cachefsfree", "corrupt",
        "chmod",     "rocache", "hostname", "nooverride", "wallclock"};
    std::vector<Directive> out;
    for (const Directive& d : all) {
        if (unfit.count(d.name())) {
            why = d.where() + ": not played the same way twice";
            return {};
        }
        if (d.name() == "args" && std::find(d.words.begin(), d.words.end(), "-dis") != d.words.end()) {
            why = d.where() + ": not the file output";
            return {};
        }
        if (kept.count(d.name()))
            out.push_back(d);
    }
    Directive u;
    u.words = {"uncached"};
    out.push_back(u);
    return out;
}

std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // A comment: '#' opening the line or standing alone as a word (a colour is "#rrggbb").
        if (text[i] == '#' && (words.empty() || i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\t'))
            break;
        std::string w;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                w += text[i] == '\\' && i + 1 < text.size() ? text[++i] : text[i];
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t')
                w += text[i++];
        }
        words.push_back(w);
    }
    return words;
}

std::vector<Directive> readCase(const std::string& path)
{
    std::vector<Directive> out;
    std::istringstream in(readAll(path));
    std::string text;
    int n = 0;
    while (std::getline(in, text)) {
        ++n;
        Directive d;
        d.line = n;
        d.words = splitWords(text);
        if (d.words.size() > 1 && d.words[0] == "realtime") {
            d.realtime = true;
            d.words.erase(d.words.begin());
        }
        if (!d.words.empty())
            out.push_back(std::move(d));
    }
    return out;
}


// Waits for a line of the child's output file that the reader turns into a port; 0 on time-out.
int waitForPort(const std::string& file, int (*parse)(const std::string&), pid_t pid)
{
    for (int i = 0; i < 200; ++i) {
        int port = parse(readAll(file));
        if (port > 0)
            return port;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
}

int portAfter(const std::string& text, const std::string& marker)
{
    size_t at = text.find(marker);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + marker.size());
}

// The loopback peers of a case. Each is a real server process, on port 0, read back.
struct Peers {
    Child http, silent;
    int httpPort = 0, silentPort = 0;
    double httpStopAfter = -1;
    double httpLate304 = -1;
    double httpSlow200 = -1;
    // `trickle PREFIX`, `endless PREFIX`: the files whose names begin so, sent as bad servers do.
    std::vector<std::string> httpTrickle, httpEndless;
    // `once500 PREFIX`, `cutheaders PREFIX`, `down S`: a server that fails before it serves.
    std::vector<std::string> httpOnce500, httpCutHeaders;
    double httpDown = -1;

    // A server that fails the way a real one does on a bad day, then recovers: it refuses every
    // connection (bound but not listening) until `down` seconds after the file `go` appears,
    // which the run writes at the player's first frame, so that a slow start-up (a sanitizer's)
    // does not find the server already back; the first request for a
    // name beginning with a once500 prefix gets "500 Internal Server Error"; every request for a
    // name beginning with a cutheaders prefix gets "HTTP/1.1 200 OK", a Content-Type and half a
    // header line, and the connection is closed. Every other request is served as usual.
    std::string startFailingHTTP(const std::string& root, const std::string& logFile, const std::string& go)
    {
        static const char* kFailingServer =
            "import functools, os, sys, threading, time\n"
            "from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer\n"
            "down = float(sys.argv[2])\n"
            "once500 = [p for p in sys.argv[3].split('/') if p]\n"
            "cut = [p for p in sys.argv[4].split('/') if p]\n"
            "failed = set()\n"
            "lock = threading.Lock()\n"
            "def named(path, prefixes):\n"
            "    name = path.split('?', 1)[0].rsplit('/', 1)[-1]\n"
            "    return any(name.startswith(p) for p in prefixes)\n"
            "class Handler(SimpleHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        name = self.path.split('?', 1)[0]\n"
            "        if named(self.path, cut):\n"
            "            self.log_request(200)\n"
            "            self.wfile.write(b'HTTP/1.1 200 OK\\r\\nContent-Type: '\n"
            "                             + self.guess_type(name).encode() + b'\\r\\nCache-Cont')\n"
            "            self.wfile.flush()\n"
            "            self.close_connection = True\n"
            "            return\n"
            "        if named(self.path, once500):\n"
            "            with lock:\n"
            "                first = name not in failed\n"
            "                failed.add(name)\n"
            "            if first:\n"
            "                self.send_error(500)\n"
            "                return\n"
            "        return super().do_GET()\n"
            "server = ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]),\n"
            "                             bind_and_activate=False)\n"
            "server.daemon_threads = True\n"
            "server.allow_reuse_address = True\n"
            "server.server_bind()\n"
            "print('Serving HTTP on 127.0.0.1 port', server.server_address[1], flush=True)\n"
            "while down >= 0 and not os.path.exists(sys.argv[5]):\n"
            "    time.sleep(0.05)\n"
            "time.sleep(max(down, 0))\n"
            "server.server_activate()\n"
            "print('listening', flush=True)\n"
            "server.serve_forever()\n";
        http.pid = spawn({"python3", "-u", "-c", kFailingServer, root, std::to_string(httpDown),
                          joined(httpOnce500), joined(httpCutHeaders), go},
                         root, logFile, logFile);
        httpPort = waitForPort(logFile, [](const std::string& t) { return portAfter(t, " port "); }, http.pid);
        return httpPort > 0 ? "" : "the HTTP peer did not start: " + readAll(logFile);
    }

    // `always200 same|new`: every request answered "200 OK" with the file, whatever its
    // validators ask, with the same ETag for the same file ("same") or a new one each time.
    std::string httpAlways200;

    // A server that ignores "If-None-Match" and "If-Modified-Since": each request gets the whole
    // file with "Cache-Control: max-age=0" and an ETag, made from the file's bytes (the same
    // every time for the same file) or from a counter (a new one each time).
    std::string startAlways200HTTP(const std::string& root, const std::string& logFile)
    {
        static const char* kAlways200 =
            "import functools, hashlib, itertools, os, sys\n"
            "from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer\n"
            "fresh = sys.argv[2] == 'new'\n"
            "counter = itertools.count(1)\n"
            "class Handler(SimpleHTTPRequestHandler):\n"
            "    def send_head(self):\n"
            "        for h in ('If-None-Match', 'If-Modified-Since'):\n"
            "            del self.headers[h]\n"
            "        self.etag = None\n"
            "        path = self.translate_path(self.path)\n"
            "        if os.path.isfile(path):\n"
            "            with open(path, 'rb') as f:\n"
            "                digest = hashlib.sha1(f.read()).hexdigest()[:16]\n"
            "            self.etag = '\"%s-%d\"' % (digest, next(counter)) if fresh else '\"%s\"' % digest\n"
            "        return super().send_head()\n"
            "    def end_headers(self):\n"
            "        if getattr(self, 'etag', None):\n"
            "            self.send_header('ETag', self.etag)\n"
            "            self.send_header('Cache-Control', 'max-age=0')\n"
            "        super().end_headers()\n"
            "server = ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))\n"
            "server.daemon_threads = True\n"
            "print('Serving HTTP on 127.0.0.1 port', server.server_address[1], flush=True)\n"
            "server.serve_forever()\n";
        http.pid = spawn({"python3", "-u", "-c", kAlways200, root, httpAlways200}, root, logFile, logFile);
        httpPort = waitForPort(logFile, [](const std::string& t) { return portAfter(t, " port "); }, http.pid);
        return httpPort > 0 ? "" : "the HTTP peer did not start: " + readAll(logFile);
    }

    // A server that trickles or never ends a body: each file whose name begins with a trickle
    // prefix comes one byte every 0.5 s (with its length), each request for a name beginning
    // with an endless prefix gets a "200 OK" without a length and zeros at full speed until the
    // player hangs up. Every other file is served as usual.
    std::string startBadHTTP(const std::string& root, const std::string& logFile)
    {
        static const char* kBadServer =
            "import functools, sys, time\n"
            "from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer\n"
            "trickle = [p for p in sys.argv[2].split('/') if p]\n"
            "endless = [p for p in sys.argv[3].split('/') if p]\n"
            "def named(path, prefixes):\n"
            "    name = path.split('?', 1)[0].rsplit('/', 1)[-1]\n"
            "    return any(name.startswith(p) for p in prefixes)\n"
            "class Handler(SimpleHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        if not named(self.path, endless):\n"
            "            return super().do_GET()\n"
            "        self.send_response(200)\n"
            "        self.send_header('Content-Type', self.guess_type(self.path.split('?', 1)[0]))\n"
            "        self.send_header('Connection', 'close')\n"
            "        self.end_headers()\n"
            "        self.close_connection = True\n"
            "        block = bytes(65536)\n"
            "        try:\n"
            "            while True:\n"
            "                self.wfile.write(block)\n"
            "        except OSError:\n"
            "            pass\n"
            "    def copyfile(self, source, outputfile):\n"
            "        if not named(self.path, trickle):\n"
            "            return super().copyfile(source, outputfile)\n"
            "        while True:\n"
            "            b = source.read(1)\n"
            "            if not b:\n"
            "                break\n"
            "            outputfile.write(b)\n"
            "            outputfile.flush()\n"
            "            time.sleep(0.5)\n"
            "server = ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))\n"
            "server.daemon_threads = True\n"
            "print('Serving HTTP on 127.0.0.1 port', server.server_address[1], flush=True)\n"
            "server.serve_forever()\n";
        http.pid = spawn({"python3", "-u", "-c", kBadServer, root, joined(httpTrickle), joined(httpEndless)}, root,
                         logFile, logFile);
        httpPort = waitForPort(logFile, [](const std::string& t) { return portAfter(t, " port "); }, http.pid);
        return httpPort > 0 ? "" : "the HTTP peer did not start: " + readAll(logFile);
    }

    // `headers PREFIX "Header: value"`, `counter PREFIX`: a server with a real one's habits.
    OriginPeer origin;

    // `outage T1 T2 refused|503|silent|cut|trickle|stall|getsilent`: a server that goes away for a while and comes back.
    OutagePeer outage;

    // `nginx`: a stock web server typing files by its own table.
    NginxPeer nginx;

    std::string startHTTP(const std::string& root, const std::string& logFile, const std::string& go)
    {
        if (outage.used()) {
            http.pid = outage.start(root, logFile, go);
            httpPort = waitForPort(logFile, [](const std::string& t) { return portAfter(t, " port "); }, http.pid);
            return httpPort > 0 ? "" : "the HTTP peer did not start: " + readAll(logFile);
        }
        if (nginx.used()) {
            const int port = freePort(true);
            if (port <= 0)
                return "no free port for nginx";
            http.pid = nginx.start(root, logFile, fs::path(logFile).parent_path().string(), port);
            for (int i = 0; i < 400 && httpPort == 0; ++i) {
                int st;
                if (waitpid(http.pid, &st, WNOHANG) == http.pid) {
                    http.pid = -1;
                    break;
                }
                if (accepts(port))
                    httpPort = port;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            return httpPort > 0 ? "" : "nginx did not start: " + readAll(logFile);
        }
        if (origin.used()) {
            http.pid = origin.start(root, logFile);
            httpPort = waitForPort(logFile, [](const std::string& t) { return portAfter(t, " port "); }, http.pid);
            return httpPort > 0 ? "" : "the HTTP peer did not start: " + readAll(logFile);
        }
        if (!httpAlways200.empty())
            return startAlways200HTTP(root, logFile);
        if (!httpTrickle.empty() || !httpEndless.empty())
            return startBadHTTP(root, logFile);
        if (!httpOnce500.empty() || !httpCutHeaders.empty() || httpDown >= 0)
            return startFailingHTTP(root, logFile, go);
        // The same server, each "304 Not Modified" held back and each body of a "200 OK" sent in
        // ten pieces over the given time: a revalidation, and a download, over a slow link.
        static const char* kSlowLink =
            "import functools, sys, time\n"
            "from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer\n"
            "late = float(sys.argv[2])\n"
            "slow = float(sys.argv[3])\n"
            "class Handler(SimpleHTTPRequestHandler):\n"
            "    def send_response(self, code, message=None):\n"
            "        if code == 304:\n"
            "            time.sleep(late)\n"
            "        super().send_response(code, message)\n"
            "    def copyfile(self, source, outputfile):\n"
            "        body = source.read()\n"
            "        piece = max(1, -(-len(body) // 10))\n"
            "        for at in range(0, len(body), piece):\n"
            "            if at:\n"
            "                time.sleep(slow / 10)\n"
            "            outputfile.write(body[at:at + piece])\n"
            "            outputfile.flush()\n"
            "server = ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))\n"
            "server.daemon_threads = True\n"
            "print('Serving HTTP on 127.0.0.1 port', server.server_address[1], flush=True)\n"
            "server.serve_forever()\n";
        if (httpLate304 >= 0 || httpSlow200 >= 0)
            http.pid = spawn({"python3", "-u", "-c", kSlowLink, root, std::to_string(std::max(httpLate304, 0.0)),
                              std::to_string(std::max(httpSlow200, 0.0))},
                             root, logFile, logFile);
        else
            http.pid = spawn({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root, "0"},
                             root, logFile, logFile);
        httpPort = waitForPort(logFile, [](const std::string& t) { return portAfter(t, " port "); }, http.pid);
        return httpPort > 0 ? "" : "the HTTP peer did not start: " + readAll(logFile);
    }
    std::string startSilent(const std::string& cwd, const std::string& logFile)
    {
        // Accepts every connection and holds it open without a byte of answer.
        static const char* kProgram = "import socket\n"
                                      "s = socket.socket()\n"
                                      "s.bind(('127.0.0.1', 0))\n"
                                      "s.listen(64)\n"
                                      "print('port', s.getsockname()[1], flush=True)\n"
                                      "held = []\n"
                                      "while True:\n"
                                      "    held.append(s.accept())\n";
        silent.pid = spawn({"python3", "-u", "-c", kProgram}, cwd, logFile, logFile);
        silentPort = waitForPort(logFile, [](const std::string& t) { return portAfter(t, "port "); }, silent.pid);
        return silentPort > 0 ? "" : "the silent peer did not start: " + readAll(logFile);
    }
    // A case's own peer: a command given a free loopback port; a TCP peer is ready once it
    // accepts a connection, a UDP sender once it runs (the player binds the port itself).
    struct Named {
        std::string name;
        Child child;
        int port = 0;
    };
    std::vector<std::unique_ptr<Named>> named;

    std::string startNamed(const std::string& name, bool tcp, const std::string& command, const std::string& cwd,
                           const std::string& logFile)
    {
        auto peer = std::make_unique<Named>();
        peer->name = name;
        peer->port = freePort(tcp);
        if (peer->port <= 0)
            return "no free port for the peer " + name;
        peer->child.pid = spawn({"sh", "-c", replaceAll(command, "{port}", std::to_string(peer->port))}, cwd,
                                logFile, logFile, true);
        bool ready = !tcp;
        for (int i = 0; tcp && i < 400 && !ready; ++i) {
            int st;
            if (waitpid(peer->child.pid, &st, WNOHANG) == peer->child.pid) {
                peer->child.pid = -1;
                break;
            }
            ready = accepts(peer->port);
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        const std::string why = ready ? "" : "the peer " + name + " did not start: " + readAll(logFile);
        named.push_back(std::move(peer));
        return why;
    }
    static int freePort(bool tcp)
    {
        int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (fd < 0)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        close(fd);
        return port;
    }
    static bool accepts(int port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    // Whether the process is one of the peers (still up between the starts of `starts N`).
    bool owns(int pid) const
    {
        if (pid <= 0)
            return false;
        if (pid == http.pid || pid == silent.pid)
            return true;
        return std::any_of(named.begin(), named.end(), [&](const auto& p) { return p->child.pid == pid; });
    }

    void stopAll()
    {
        http.stop();
        silent.stop();
        for (auto& p : named)
            p->child.stop();
    }
};

// One frame file: the player names each `NUMBER-MS.png`, its running number in the run and its
// document time, which starts again at 0 with each document the player opens.
struct Frame {
    long ms;
    long number;
    std::string path;
};

// The frames the checks judge, in document time: where two documents wrote frames of one document
// time, the one written last (as a screen shows the newest), so a case's times name what was last
// shown at that time of its document. Every frame stays in the folder for a person to look at.
std::vector<Frame> listFrames(const std::string& folder)
{
    std::map<long, Frame> byTime;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".png")
            continue;
        const std::string stem = e.path().stem().string();
        const size_t dash = stem.find('-');
        if (dash == 0 || dash == std::string::npos || dash + 1 == stem.size() ||
            stem.find_first_not_of("0123456789-") != std::string::npos || stem.find('-', dash + 1) != std::string::npos)
            continue;
        const Frame f{std::stol(stem.substr(dash + 1)), std::stol(stem.substr(0, dash)), e.path().string()};
        auto [at, added] = byTime.emplace(f.ms, f);
        if (!added && at->second.number < f.number)
            at->second = f;
    }
    std::vector<Frame> frames;
    frames.reserve(byTime.size());
    for (auto& [ms, f] : byTime)
        frames.push_back(std::move(f));
    return frames;
}

struct Region {
    int x = 0, y = 0, w = 0, h = 0;
};

struct RGB {
    double r = 0, g = 0, b = 0;
};

bool parseColor(const std::string& s, RGB& c)
{
    if (s.size() != 7 || s[0] != '#' || s.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        return false;
    unsigned v = static_cast<unsigned>(std::stoul(s.substr(1), nullptr, 16));
    c = {double(v >> 16 & 255), double(v >> 8 & 255), double(v & 255)};
    return true;
}

// Every channel of `got` within `tol` of `want`.
bool within(const RGB& got, const RGB& want, double tol)
{
    return std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol;
}

std::string colorText(const RGB& c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%.1f, %.1f, %.1f)", c.r, c.g, c.b);
    return buf;
}


// A signal by its name as `kill -l` writes it, with or without "SIG" ("USR2", "SIGRTMIN+3",
// "RTMAX-1"), or by its number; 0 for none.
int signalNumber(std::string name)
{
    if (name.rfind("SIG", 0) == 0)
        name = name.substr(3);
    char* end = nullptr;
    long n = std::strtol(name.c_str(), &end, 10);
    if (!name.empty() && *end == '\0')
        return n > 0 && n < NSIG ? int(n) : 0;
    auto offset = [&](const char* base, int sign, int origin) {
        const size_t len = std::strlen(base);
        if (name.compare(0, len, base) != 0)
            return 0;
        if (name.size() == len)
            return origin;
        if (name[len] != (sign > 0 ? '+' : '-'))
            return 0;
        long k = std::strtol(name.c_str() + len + 1, &end, 10);
        const long sig = origin + sign * k;
        return *end == '\0' && k >= 0 && sig >= SIGRTMIN && sig <= SIGRTMAX ? int(sig) : 0;
    };
    if (int sig = offset("RTMIN", 1, SIGRTMIN))
        return sig;
    if (int sig = offset("RTMAX", -1, SIGRTMAX))
        return sig;
    if (name == "IO") // the C library's name for it is POLL
        return SIGIO;
    for (int sig = 1; sig < SIGRTMIN; ++sig)
        if (const char* abbrev = sigabbrev_np(sig); abbrev && name == abbrev)
            return sig;
    return 0;
}

std::string signalText(int sig)
{
    if (sig >= SIGRTMIN && sig <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    if (sig == SIGIO)
        return "SIGIO";
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// `faults product SEED SETTLE PASSES` plays at most this many passes of every fault: a pass
// is 125 s of rounds, so four make a soak of about nine minutes.
constexpr int kMaxProductPasses = 4;
// The preload library of libfaketime that keeps its state under a lock: the player reads the
// clock from many threads.
constexpr const char* kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// One run of the player and everything measured of it.
struct PlayRun {
    std::string initialDir;
    int status = -1;
    bool timedOut = false;
    bool killed = false; // by `kill`
    double seconds = 0;      // wall-clock time from the player's start to its end
    double termSentAt = -1;  // `term`: when SIGTERM went, in seconds after the player's start
    int64_t cachePeak = -1;  // `cachesize`: the most bytes the cache folder held while it played
    int silentPeak = -1;     // `silentheld`: the most connections open to the silent peer at once
    int64_t cacheAfter = -1; // `cacheafter`: the bytes the cache folder held once the player ended
    bool madeImmutable = false; // `immutable`: the cache folder was made immutable while it played
    int64_t peakRss = -1;    // `peakrss`: the player's peak resident size in bytes (the kernel's, at its end)
    double firstFrame = -1;  // `firstframe`: seconds from the player's start to its first frame written; -1 none
    std::vector<Frame> frames;
    std::string log, err;
    // The files the player mapped (/proc/PID/maps), read every 100 ms from its first frame on.
    std::set<std::string> mapped;
    bool mapsRead = false;
    std::map<std::string, Picture> pictures;
    std::vector<float> sound; // the null sink's left channel (output egl)
    size_t origin = std::string::npos; // the sample of the document time named by `origin`
    double originTime = 0;
    int64_t soundStartNs = INT64_MAX; // the system-clock time of the recording's first sample
    // The stand-in card's flip commits (`av`): when each picture reached the screen (system
    // clock, ns) and the mean colour of the case's region in it.
    struct Flip {
        int64_t ns;
        double rgb[3];
    };
    std::vector<Flip> flips;

    // The first frame shown at or after T: its name, the whole milliseconds of its document
    // time, is at least T × 1000.
    const Frame* frameAt(double t) const
    {
        const long limit = std::lround(t * 1000);
        for (const auto& f : frames)
            if (f.ms >= limit)
                return &f;
        return nullptr;
    }
    const Picture& picture(const Frame& f)
    {
        auto it = pictures.find(f.path);
        if (it == pictures.end())
            it = pictures.emplace(f.path, telvoratest::readPNG(f.path)).first;
        return it->second;
    }
};

class AcceptanceCase : public ::testing::Test {
public:
    void TestBody() override;

private:
    // A failure message names the directive; returns false so that checks read as conditions.
    bool fail(const Directive& d, const std::string& what)
    {
        if (d.realtime && !kRealTimeSound) {
            notJudged(d, what);
            return false;
        }
        ADD_FAILURE() << d.where() << ": " << what;
        return false;
    }
    // A measure this build cannot judge (kRealTimeSound, kRealTimePicture): printed, so that a
    // run still shows it.
    void notJudged(const Directive& d, const std::string& what)
    {
        std::printf("%s: not judged under the %s sanitizer: %s\n", d.where().c_str(),
                    kRealTimeSound ? "address" : "thread", what.c_str());
    }
    // The colours from word `from` on; with `optional`, a "?" before one marks it as one a frame
    // may skip (`order`).
    bool colours(const Directive& d, size_t from, std::vector<RGB>& out, std::vector<bool>* optional)
    {
        for (size_t i = from; i < d.words.size(); ++i) {
            const bool skip = optional && !d.words[i].empty() && d.words[i][0] == '?';
            RGB c;
            if (!parseColor(skip ? d.words[i].substr(1) : d.words[i], c))
                return fail(d, "not a colour: " + d.words[i]);
            out.push_back(c);
            if (optional)
                optional->push_back(skip);
        }
        return true;
    }
    bool number(const Directive& d, size_t i, double& v)
    {
        if (i >= d.words.size())
            return fail(d, "missing argument " + std::to_string(i));
        char* end = nullptr;
        v = std::strtod(d.words[i].c_str(), &end);
        if (end == d.words[i].c_str() || *end != '\0')
            return fail(d, "not a number: " + d.words[i]);
        return true;
    }
    // `serve DIR` and its options: `stop S`, `late304 S`, `slow200 S`, `trickle PREFIX`,
    // `endless PREFIX`, `once500 PREFIX`, `cutheaders PREFIX`, `down S`, `always200 same|new`,
    // `headers PREFIX "Header: value"`, `counter PREFIX`, `type PREFIX MIME`, `outage T1 T2 KIND`,
    // `untyped PREFIX` (with `outage`), in any order; `nginx` first, alone.
    bool serveOptions(const Directive& d)
    {
        size_t i = 2;
        for (; i < d.words.size() && d.words[i] == "nginx"; ++i)
            m_peers.nginx.on = true;
        for (; i + 1 < d.words.size(); i += 2) {
            double v;
            if (d.words[i] == "stop" && number(d, i + 1, v))
                m_peers.httpStopAfter = v;
            else if (d.words[i] == "late304" && number(d, i + 1, v) && v >= 0)
                m_peers.httpLate304 = v;
            else if (d.words[i] == "slow200" && number(d, i + 1, v) && v >= 0)
                m_peers.httpSlow200 = v;
            else if (d.words[i] == "trickle")
                m_peers.httpTrickle.push_back(d.words[i + 1]);
            else if (d.words[i] == "endless")
                m_peers.httpEndless.push_back(d.words[i + 1]);
            else if (d.words[i] == "once500")
                m_peers.httpOnce500.push_back(d.words[i + 1]);
            else if (d.words[i] == "cutheaders")
                m_peers.httpCutHeaders.push_back(d.words[i + 1]);
            else if (d.words[i] == "down" && number(d, i + 1, v) && v >= 0)
                m_peers.httpDown = v;
            else if (d.words[i] == "always200" && (d.words[i + 1] == "same" || d.words[i + 1] == "new"))
                m_peers.httpAlways200 = d.words[i + 1];
            else if (d.words[i] == "headers" && i + 2 < d.words.size() && d.words[i + 2].find(':') != std::string::npos)
                m_peers.origin.headers.emplace_back(d.words[i + 1], d.words[i + 2]), ++i;
            else if (d.words[i] == "counter")
                m_peers.origin.counters.push_back(d.words[i + 1]);
            else if (d.words[i] == "nohead")
                m_peers.origin.noHeads.push_back(d.words[i + 1]);
            else if (d.words[i] == "untyped")
                m_peers.outage.untyped.push_back(d.words[i + 1]);
            else if (d.words[i] == "type" && i + 2 < d.words.size() && d.words[i + 2].find('/') != std::string::npos)
                m_peers.origin.types.emplace_back(d.words[i + 1], d.words[i + 2]), ++i;
            else if (d.words[i] == "outage" && i + 3 < d.words.size() && number(d, i + 1, v) &&
                     OutagePeer::kindKnown(d.words[i + 3])) {
                double to = 0;
                if (!number(d, i + 2, to) || to <= v)
                    return false;
                m_peers.outage.windows.push_back({v, to, d.words[i + 3]});
                i += 2;
            }
            else
                return false;
        }
        // no option without its value; `untyped` is the outage peer's
        return i == d.words.size() && (m_peers.outage.untyped.empty() || m_peers.outage.used());
    }
    bool region(const Directive& d, size_t i, Region& r)
    {
        double v[4];
        for (int k = 0; k < 4; ++k)
            if (!number(d, i + k, v[k]))
                return false;
        r = {int(v[0]), int(v[1]), int(v[2]), int(v[3])};
        if (r.w <= 0 || r.h <= 0)
            return fail(d, "empty region");
        return true;
    }
    const Picture* pictureAt(const Directive& d, PlayRun& run, double t, const Frame** which = nullptr)
    {
        const Frame* f = run.frameAt(t);
        if (!f) {
            fail(d, "no frame at or after " + std::to_string(t) + " s (" + std::to_string(run.frames.size()) +
                        " frames written)");
            return nullptr;
        }
        if (which)
            *which = f;
        const Picture& p = run.picture(*f);
        if (p.width == 0) {
            fail(d, "unreadable frame " + f->path);
            return nullptr;
        }
        return &p;
    }
    bool inside(const Directive& d, const Picture& p, const Region& r)
    {
        if (r.x < 0 || r.y < 0 || r.x + r.w > p.width || r.y + r.h > p.height)
            return fail(d, "region outside the " + std::to_string(p.width) + "x" + std::to_string(p.height) + " frame");
        return true;
    }
    static RGB mean(const Picture& p, const Region& r)
    {
        double s[3] = {0, 0, 0};
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x)
                for (int c = 0; c < 3; ++c)
                    s[c] += p.rows[y][size_t(x) * 4 + c];
        const double n = double(r.w) * r.h;
        return {s[0] / n, s[1] / n, s[2] / n};
    }
    // Pixels of the region whose largest channel difference exceeds the threshold.
    // Pixels of region r of a that differ from b by more than threshold on some channel; b is
    // read (dx, dy) up and to the left of a (a reference of the region alone: its corner).
    // With `box`, the box holding them (empty when none) too.
    static long differing(const Picture& a, const Picture& b, const Region& r, int threshold, int dx = 0, int dy = 0,
                          Region* box = nullptr)
    {
        long n = 0;
        int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                int most = 0;
                for (int c = 0; c < 3; ++c)
                    most = std::max(most, std::abs(int(a.rows[y][size_t(x) * 4 + c]) -
                                                   int(b.rows[y - dy][size_t(x - dx) * 4 + c])));
                if (most > threshold) {
                    ++n;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
            }
        if (box)
            *box = n ? Region{x0, y0, x1 - x0 + 1, y1 - y0 + 1} : Region{};
        return n;
    }

    // `twin`, `preview`: at most pct % of region r's pixels of a differ from b by more than 25;
    // the failure says what (`what`: "<a's file> differ from …") and the box holding them.
    void sameWithin(const Directive& d, const Picture& a, const Picture& b, const Region& r, double pct,
                    const std::string& what)
    {
        if (!inside(d, a, r) || !inside(d, b, r))
            return;
        Region off;
        const double share = 100.0 * differing(a, b, r, 25, 0, 0, &off) / (double(r.w) * r.h);
        if (share > pct)
            fail(d, std::to_string(share) + " % of the pixels of " + what + " by more than 25, within " +
                        std::to_string(off.x) + " " + std::to_string(off.y) + " " + std::to_string(off.w) + " " +
                        std::to_string(off.h));
    }

    void play(PlayRun& run, bool first);
    void check(const Directive& d, PlayRun& run);
    // `twin`: the case's second document played the same way in a folder of its own, once.
    PlayRun& twinRun(const Directive& d, const std::string& file);
    // `uncached [T1 T2]`: the case played again with the picture cache off, every frame compared.
    void judgeUncached(const Directive& d, PlayRun& run);

    // The sample of document time t in the recording (origin set), or npos.
    size_t sampleAt(const PlayRun& run, double t) const
    {
        if (run.origin == std::string::npos)
            return std::string::npos;
        const double k = double(run.origin) + (t - run.originTime) * kRate;
        return k < 0 ? 0 : size_t(std::lround(k));
    }
    // The level of a file played with pacat into the null sink and recorded as the player was.
    bool referenceLevel(const Directive& d, const std::string& file, double& db);

    std::string m_scratch, m_case;
    Peers m_peers;
    SoundPeer m_sound;
    bool m_egl = false;
    bool m_wallClock = false; // `wallclock`: the file output without -noupdate
    int m_cores = 0;          // `cores N`: the player on N processors only; 0 all
    int m_starts = 1;         // `starts N`: the first run played N times, each judged alike
    std::vector<std::string> m_flipsRegion; // X Y W H of the first `av` line: the card logs its flips
    std::map<std::string, double> m_refLevels;
    std::string m_play, m_config;
    std::string m_clock; // the wall clock the player starts at (faketime, time zone UTC); empty: the real one
    int m_width = 640, m_height = 360;
    double m_dur = 3;
    // `replace T FILE SOURCE`: files of the case changed while the first run plays.
    struct Replacement {
        double at;
        std::string file, source;
        bool done = false;
    };
    std::vector<Replacement> m_replace;
    double m_killAt = -1; // `kill T`: the player is killed once it wrote the frame at T (first run)
    // `term S WITHIN`: SIGTERM S seconds after the player's start (first run), as a supervisor
    // or a schedule change stops it; it must then end within WITHIN seconds.
    double m_termAt = -1, m_termWithin = 0;
    // `signal S NAME` (and `term`): signals the player gets S seconds after its start (first run).
    struct TimedSignal {
        double at;
        int number;
        bool term; // the `term` directive's, judged by judgeTerm
        bool sent = false;
    };
    std::vector<TimedSignal> m_signals;
    // `clockstep T SECONDS`: once the player has written the frame at T (first run), its wall clock
    // moves by SECONDS, through libfaketime's clock file (m_faketimeFile); the monotonic clock stays.
    struct ClockStep {
        double at, seconds;
        bool done = false;
    };
    std::vector<ClockStep> m_clockSteps;
    double m_clockShift = 0;     // the steps made so far, in seconds
    std::string m_faketimeFile;  // libfaketime's clock file of the run; empty: the real clock
    void writeFaketime();
    void stepClockOnTime(const std::string& frames);
    bool m_watchCache = false; // a `cachesize` check: the cache folder is measured while it plays
    bool m_watchSilent = false; // a `silentheld` check: connections to the silent peer counted while it plays
    void watchSilent(PlayRun& run, std::chrono::steady_clock::time_point now,
                     std::chrono::steady_clock::time_point& next);
    // `corrupt FILE`: files below the scratch folder filled with random bytes before the first run.
    std::vector<std::string> m_corrupt;
    // `immutable T1 T2`: from T1 to T2 s after the player's start (first run) its cache folder is
    // immutable (chattr -R +i), as storage that stops taking writes; undone after the run anyway.
    double m_immutableFrom = -1, m_immutableTo = -1;
    std::string m_immutableError;
    void immutableOnTime(PlayRun& run, double elapsed);
    // The fault schedule's crash: the player killed and started again with its cache immutable,
    // which it stays until the schedule says.
    void crashOnSchedule(PlayRun& run, Child& player, const std::vector<std::string>& argv, const std::string& out,
                         const std::string& err);
    bool m_crashImmutable = false;
    bool setImmutable(bool on, std::string* why);
    pid_t m_immutableUndo = -1; // undoOnRunnerDeath's child while the cache may be immutable
    int64_t cacheBytes();
    bool m_private = false;    // `private`: the scratch folder is 0700 (only its owner may enter)
    std::vector<ModeStep> m_modes; // `chmod`: applied between the first run and the next
    bool m_noOverride = false;     // `nooverride`: the player without the override capability
    FaultSchedule m_faults;    // `faults SEED S SETTLE`: the content server's seeded bad day
    CacheFileSystem m_cacheFs; // `cachefs`, `fullfs` (and the schedule's full cache): the cache's own file system
    int m_cacheFsMiB = 0;      // `cachefs MIB`; 0: CacheFileSystem::kDefaultMiB if one is wanted
    CacheLeftReadOnly m_leftReadOnly; // `rocache`: the cache read-only after the first start
    double m_cacheFsFree = -1;        // `cachefsfree MIB`: what other writers leave free on it
    LateHostName m_hostName;   // `hostname NAME [from T]`: the HTTP peer under a name that resolves late
    std::vector<Directive> m_faultChecks; // the checks the schedule states
    void signalsOnTime(PlayRun& run, pid_t pid, double elapsed);
    void watchCache(PlayRun& run, std::chrono::steady_clock::time_point now,
                    std::chrono::steady_clock::time_point& next);
    bool checkUnattended(const Directive& d, PlayRun& run);
    void checkTiming(const Directive& d, PlayRun& run); // `gaps`, `clocked` (FrameTiming.h)
    void judgeTerm(PlayRun& run);
    std::string m_pointer; // `pointer FILE`: the case's scripted presses (the program with a scripted pointer)
    std::vector<std::string> m_args;
    int m_status = 0;
    bool m_errorsAllowed = false;
    std::map<std::string, std::string> m_subst;
    std::map<int, std::string> m_mapShots; // Chromium's screenshot of each browser line
    std::map<std::string, PlayRun> m_twins; // `twin`: the run of each second document
    std::unique_ptr<PlayRun> m_uncached;    // `uncached`: the run with the picture cache off
};

// The command that takes Chromium's own picture of a page at W by H, as a person would, into
// `out`. A profile of its own below the scratch folder; as root without its sandbox (a test peer).
std::string browserScreenshot(const std::string& url, int w, int h, const std::string& profile, const std::string& out)
{
    std::string cmd = "HOME='" + profile + "' timeout 60 chromium --headless --disable-gpu --hide-scrollbars "
                      "--no-first-run --no-default-browser-check --disable-background-networking "
                      "--disable-component-update --disable-sync";
    if (geteuid() == 0)
        cmd += " --no-sandbox";
    cmd += " --user-data-dir='" + profile + "' --window-size=" + std::to_string(w) + "," + std::to_string(h) +
           " --screenshot='" + out + "' '" + url + "' 2>&1";
    return cmd;
}

// Standard output of a shell command line, without its last line end.
std::string commandOutput(const std::string& cmd)
{
    std::string out = telvoratest::run(cmd).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The command run on `cores` of the processors this runner may use, from one its process id
// picks, so that cases side by side spread over the machine.
std::vector<std::string> onCores(const std::vector<std::string>& argv, int cores)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                cpus.push_back(c);
    if (cpus.empty())
        return argv;
    std::string list;
    const size_t first = size_t(getpid()) % cpus.size();
    for (size_t i = 0; i < std::min(cpus.size(), size_t(cores)); ++i)
        list += (list.empty() ? "" : ",") + std::to_string(cpus[(first + i) % cpus.size()]);
    std::vector<std::string> wrapped = {"taskset", "-c", list};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool isText(const std::string& content)
{
    return content.size() < (1u << 20) && content.find('\0') == std::string::npos;
}

void AcceptanceCase::play(PlayRun& run, bool first)
{
    run.initialDir = m_scratch;
    const std::string frames = m_scratch + "/tmp";
    if (!first) {
        std::error_code ec;
        fs::rename(frames, m_scratch + "/tmp-first", ec);
        fs::rename(m_scratch + "/log", m_scratch + "/log-first", ec);
    }
    std::vector<std::string> argv = {QOV_TELVORA, "-no-switch", "-initialDir", m_scratch, "-dis", "file", "-size",
                                     std::to_string(m_width), std::to_string(m_height), "-noupdate", "-dur"};
    if (m_wallClock) {
        // A frame that takes long moves the document on by the time it took, as a screen does:
        // a stall shows as a gap in the frames' names (with -noupdate every frame is one period
        // on from the last, however late).
        argv.erase(std::find(argv.begin(), argv.end(), "-noupdate"));
    }
    if (!m_pointer.empty()) {
        // A person's presses, scripted: the same player with its input devices replaced.
        argv[0] = QOV_TELVORA_POINTER;
        argv.insert(argv.begin() + 1, {"-pointer", m_pointer});
    }
    if (m_egl) {
        // The stand-in card decides the size. Without -noupdate: the document keeps to the wall
        // clock as on an appliance (a frame drawn late on the CPU would hold it back otherwise).
        argv = {QOV_TELVORA_STANDIN, "-no-switch", "-initialDir", m_scratch, "-dis", "egl", "-dur"};
        if (!m_flipsRegion.empty()) {
            argv.insert(argv.begin() + 1, {"-flips", m_scratch + (first ? "/flips.txt" : "/flips-again.txt")});
            argv.insert(argv.begin() + 3, m_flipsRegion.begin(), m_flipsRegion.end());
        }
        setenv("LP_NUM_THREADS", "2", 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        m_sound.record(m_scratch + (first ? "/sound.raw" : "/sound-again.raw"));
    }
    if (!m_clock.empty() || !m_clockSteps.empty() || (first && !m_faults.clockSteps().empty())) {
        // libfaketime preloaded into the player itself (its `faketime` program would run it as
        // a child, out of reach of `signal` and `kill`), reading the wall clock from a file it
        // reads again every second, so that `clockstep` can move it. The monotonic clock and the
        // files' times stay true, as when NTP steps the clock of a real system.
        m_clockShift = 0;
        m_faketimeFile = m_scratch + (first ? "/faketime.rc" : "/faketime-again.rc");
        writeFaketime();
        argv.insert(argv.begin(), {"env", "TZ=UTC", std::string("LD_PRELOAD=") + kFaketimeLibrary,
                                   "FAKETIME_TIMESTAMP_FILE=" + m_faketimeFile, "FAKETIME_CACHE_DURATION=1",
                                   "FAKETIME_DONT_FAKE_MONOTONIC=1", "NO_FAKE_STAT=1"});
#if defined(__SANITIZE_ADDRESS__)
        // faketime's preload comes before the sanitizer's runtime, which refuses to start unless told.
        const char* asan = getenv("ASAN_OPTIONS");
        argv.insert(argv.begin() + 1, std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                                          "verify_asan_link_order=0");
#endif
    }
    char dur[32];
    std::snprintf(dur, sizeof dur, "%g", m_dur);
    argv.push_back(dur);
    if (!m_play.empty()) {
        std::string content = m_play;
        for (const auto& [k, v] : m_subst)
            content = replaceAll(content, k, v);
        if (content.find("://") == std::string::npos)
            content = "file://" + m_case + "/" + content;
        argv.push_back("-content");
        argv.push_back(content);
    }
    // {upcase}: the case's copy named from the player's working directory through the folder above.
    const fs::path above = fs::path(m_scratch).parent_path();
    const std::string upCase = "../" + fs::relative(m_case, above).string();
    for (std::string arg : m_args) {
        for (const auto& [k, v] : m_subst)
            arg = replaceAll(arg, k, v);
        argv.push_back(replaceAll(arg, "{upcase}", upCase));
    }
    argv.push_back(m_config);
    const std::string outFile = m_scratch + (first ? "/stdout.txt" : "/stdout-again.txt");
    const std::string errFile = m_scratch + (first ? "/stderr.txt" : "/stderr-again.txt");
    if (first && m_faults.active())
        argv = m_faults.wrap(argv);
    if (m_hostName.active())
        argv = m_hostName.wrap(argv);
    if (m_noOverride)
        argv = withoutOverride(argv);
    if (m_cores > 0)
        argv = onCores(argv, m_cores);
    Child player;
    player.pid = spawn(argv, m_scratch, outFile, errFile);
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::milliseconds(long((m_dur + 60) * 1000));
    auto nextMaps = start;
    auto nextReplace = start;
    auto nextCache = start;
    auto nextSilent = start;
    std::optional<std::chrono::steady_clock::time_point> firstRequest;
    bool downCounted = false;
    int st = 0;
    while (true) {
        struct rusage usage {};
        pid_t done = wait4(player.pid, &st, WNOHANG, &usage);
        if (done == player.pid) {
            run.peakRss = int64_t(usage.ru_maxrss) * 1024;
            player.pid = -1;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (run.firstFrame < 0 && !listFrames(frames).empty())
            run.firstFrame = std::chrono::duration<double>(now - start).count();
        // The libraries the player mapped to play: from its first frame on, while it runs.
        if (now >= nextMaps && (run.mapsRead || !listFrames(frames).empty())) {
            nextMaps = now + std::chrono::milliseconds(100);
            std::istringstream maps(readAll("/proc/" + std::to_string(player.pid) + "/maps"));
            std::string line;
            while (std::getline(maps, line)) {
                run.mapsRead = true;
                if (const size_t slash = line.find('/'); slash != std::string::npos)
                    run.mapped.insert(line.substr(slash));
            }
        }
        // The server's time is counted from the player's first request, not from its start: a
        // start-up slowed by load (3 s once) must not find the server already gone.
        if (first && m_peers.httpStopAfter >= 0 && m_peers.http.pid > 0) {
            if (!firstRequest && readAll(m_scratch + "/http-peer.log").find("\"GET ") != std::string::npos)
                firstRequest = now;
            if (firstRequest && now - *firstRequest >= std::chrono::milliseconds(long(m_peers.httpStopAfter * 1000)))
                m_peers.http.stop();
        }
        // A server that is down comes back `down` seconds after the player's first frame.
        if (first && (m_peers.httpDown >= 0 || m_peers.outage.used()) && !downCounted && !listFrames(frames).empty()) {
            writeAll(m_scratch + "/http-peer.go", "");
            downCounted = true;
        }
        // A file of the case changes once the player has shown the frame of its time; renamed
        // into place, so that a server never sends half of it.
        if (first && now >= nextReplace) {
            nextReplace = now + std::chrono::milliseconds(50);
            for (Replacement& r : m_replace) {
                if (r.done)
                    continue;
                const std::vector<Frame> shown = listFrames(frames);
                if (shown.empty() || shown.back().ms < long(r.at * 1000))
                    break;
                std::error_code ec;
                const std::string target = m_case + "/" + r.file;
                fs::copy_file(m_case + "/" + r.source, target + ".new", fs::copy_options::overwrite_existing, ec);
                if (!ec)
                    fs::rename(target + ".new", target, ec);
                r.done = true;
            }
        }
        // The player alone, as the kernel's out-of-memory killer or a crash ends it: none of
        // its teardown runs, and its children are not signalled.
        if (first && m_killAt >= 0 && !run.killed) {
            // Once the frame after the one at T is there: the one at T is whole.
            const std::vector<Frame> shown = listFrames(frames);
            const long due = long(m_killAt * 1000);
            if (std::count_if(shown.begin(), shown.end(), [&](const Frame& f) { return f.ms >= due; }) >= 2) {
                kill(player.pid, SIGKILL);
                run.killed = true;
            }
        }
        if (first && m_faults.active()) {
            const double shift = m_faults.tick(m_faults.going() || !listFrames(frames).empty(), frames);
            crashOnSchedule(run, player, argv, outFile, errFile);
            if (shift != m_clockShift && !m_faketimeFile.empty()) {
                std::printf("faults: the wall clock moved by %+g s\n", shift - m_clockShift);
                m_clockShift = shift;
                writeFaketime();
            }
        }
        if (first) {
            signalsOnTime(run, player.pid, std::chrono::duration<double>(now - start).count());
            stepClockOnTime(frames);
            // The product's windows are on the schedule's clock, from the first frame.
            if (!m_faults.product())
                immutableOnTime(run, std::chrono::duration<double>(now - start).count());
            else if (m_faults.going())
                immutableOnTime(run, m_faults.now());
            if (m_hostName.active() && !m_hostName.resolves())
                m_hostName.tick(!listFrames(frames).empty());
        }
        if (m_watchCache)
            watchCache(run, now, nextCache);
        if (m_watchSilent)
            watchSilent(run, now, nextSilent);
        // The filler holds the file system in the first run alone; it is watched in every run.
        int64_t above = 0;
        const bool atFloor = first && m_faults.atFloor(above);
        m_cacheFs.tick(first ? std::chrono::duration<double>(now - start).count() : -1, first && m_faults.cacheFull(),
                       atFloor, above);
        if (now > limit) {
            run.timedOut = true;
            player.stop();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (m_crashImmutable) {
        setImmutable(false, &m_immutableError);
        m_crashImmutable = false;
    }
    m_cacheFs.setFull(false);
    if (run.madeImmutable) {
        setImmutable(false, &m_immutableError);
        run.madeImmutable = false;
    }
    run.cacheAfter = cacheBytes();
    run.status = run.timedOut ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (m_egl) {
        m_sound.stopRecording();
        run.sound = leftChannel(m_sound.recording);
        run.soundStartNs = m_sound.startNs;
        std::istringstream flips(readAll(m_scratch + (first ? "/flips.txt" : "/flips-again.txt")));
        PlayRun::Flip f;
        while (flips >> f.ns >> f.rgb[0] >> f.rgb[1] >> f.rgb[2])
            run.flips.push_back(f);
    }
    run.frames = listFrames(frames);
    run.log = readAll(m_scratch + "/log/player.log");
    run.err = readAll(errFile);
}

// The log lines at a level (the word after the date and time of the log's layout), the first
// ten of them for a failure message.
std::string linesAt(const std::string& log, const std::string& level, size_t* count = nullptr)
{
    std::istringstream in(log);
    std::string line, out;
    size_t n = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string date, time, lvl;
        words >> date >> time >> lvl;
        if (lvl == level && n++ < 10)
            out += line + "\n";
    }
    if (count)
        *count = n;
    return out;
}

// ERROR lines every run on a test machine writes, because the appliance's services and files are
// not there: they say nothing about the case. Each is matched by its text.
const char* const kEnvironmentErrors[] = {
    "Branding file cannot be opened",           // no /etc branding file outside the appliance
    "Cannot connect to qoviot",                 // the IoT connector daemon does not run here
    "No connection to IoT daemon",              // (the same)
    "WebStorage server could not start",        // /var/run/telvora/rpc is made by the appliance's start-up
    "failed writing display info file",         // the display-control folder of the appliance
    // The stand-in card of `output egl`: no monitor modes file, no Intel GPU, no render node.
    "Could not determine a native mode.",
    "Couldn't find Intel graphics card",
    "The DRM device /dev/dri/renderD128 cannot be opened",
    "The VA decoder configuration attributes cannot be retrieved", // (no VA-API display there)
};

bool environmentError(const std::string& line)
{
    for (const char* e : kEnvironmentErrors)
        if (line.find(e) != std::string::npos)
            return true;
    return false;
}

// The lines at a level that are the case's own (the environment's ERROR lines left out).
std::string caseLinesAt(const std::string& log, const std::string& level, size_t* count)
{
    std::istringstream in(log);
    std::string line, out;
    size_t n = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string date, time, lvl;
        words >> date >> time >> lvl;
        if (lvl != level || environmentError(line))
            continue;
        if (n++ < 10)
            out += line + "\n";
    }
    *count = n;
    return out;
}

size_t countAt(const std::string& log, const std::string& level)
{
    size_t n = 0;
    caseLinesAt(log, level, &n);
    return n;
}

// How long a process of the player's may take to end after the player did before it counts as
// left running (a hang guard: one left running never ends).
constexpr std::chrono::seconds kLeftOverPatience(10);

// This process and the ones that started it: a wrapper of the runner (`timeout`, a shell) may
// name the folder too (`--keep DIR`), and is no process of the player's.
std::set<int> selfAndAncestors()
{
    std::set<int> chain;
    for (int pid = getpid(); pid > 1 && chain.insert(pid).second;) {
        // The parent is the fourth field of stat, after the name in parentheses (which may
        // hold blanks and parentheses itself).
        std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            break;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1)
            break;
        pid = ppid;
    }
    return chain;
}

// Processes still running whose command line names the folder (a browser's profile, a helper).
std::vector<std::string> processesNaming(const std::string& folder)
{
    std::vector<std::string> found;
    const std::set<int> mine = selfAndAncestors();
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* e = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        std::string cmd = readAll(std::string("/proc/") + e->d_name + "/cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        if (cmd.find(folder) != std::string::npos && !mine.count(std::atoi(e->d_name)))
            found.push_back(std::string(e->d_name) + ": " + cmd.substr(0, 160));
    }
    closedir(proc);
    return found;
}

void AcceptanceCase::check(const Directive& d, PlayRun& run)
{
    const std::string& n = d.name();
    if (n == "color") {
        double t, tol;
        Region r;
        RGB want;
        if (d.words.size() != 8)
            return (void)fail(d, "usage: color T X Y W H #rrggbb TOL");
        if (!number(d, 1, t) || !region(d, 2, r) || !number(d, 7, tol))
            return;
        if (!parseColor(d.words[6], want))
            return (void)fail(d, "not a colour: " + d.words[6]);
        const Frame* f = nullptr;
        const Picture* p = pictureAt(d, run, t, &f);
        if (!p || !inside(d, *p, r))
            return;
        RGB got = mean(*p, r);
        if (!within(got, want, tol))
            fail(d, "mean " + colorText(got) + " in " + f->path + ", wanted " + d.words[6] + " ±" + d.words[7]);
    } else if (n == "colorfile") {
        // A frame the runner kept aside in the scratch folder (the fault schedule's rounds).
        double tol;
        Region r;
        RGB want;
        if (d.words.size() != 8 || d.words[1].find("..") != std::string::npos)
            return (void)fail(d, "usage: colorfile FILE X Y W H #rrggbb TOL");
        if (!region(d, 2, r) || !number(d, 7, tol))
            return;
        if (!parseColor(d.words[6], want))
            return (void)fail(d, "not a colour: " + d.words[6]);
        const Frame f{0, -1, m_scratch + "/" + d.words[1]};
        if (!fs::exists(f.path))
            return (void)fail(d, "no frame " + f.path + " (the run ended before it was due)");
        const Picture& p = run.picture(f);
        if (p.width == 0)
            return (void)fail(d, "unreadable frame " + f.path);
        if (!inside(d, p, r))
            return;
        const RGB got = mean(p, r);
        if (!within(got, want, tol))
            fail(d, "mean " + colorText(got) + " in " + f.path + ", wanted " + d.words[6] + " ±" + d.words[7]);
    } else if (n == "changed" || n == "same") {
        double t1, t2;
        Region r;
        if (!number(d, 1, t1) || !number(d, 2, t2) || !region(d, 3, r))
            return;
        const Frame *f1 = nullptr, *f2 = nullptr;
        const Picture* a = pictureAt(d, run, t1, &f1);
        const Picture* b = pictureAt(d, run, t2, &f2);
        if (!a || !b || !inside(d, *a, r) || !inside(d, *b, r))
            return;
        if (n == "changed") {
            const long moved = differing(*a, *b, r, 32);
            const long need = std::max(1L, long(std::ceil(0.005 * r.w * r.h)));
            if (moved < need)
                fail(d, std::to_string(moved) + " pixels differ by more than 32 between " + f1->path + " and " +
                            f2->path + ", wanted at least " + std::to_string(need));
        } else {
            const long moved = differing(*a, *b, r, 8);
            if (moved > 0)
                fail(d, std::to_string(moved) + " pixels differ by more than 8 between " + f1->path + " and " + f2->path);
        }
    } else if (n == "only") {
        double t1, t2, tol;
        Region r;
        if (!number(d, 1, t1) || !number(d, 2, t2) || !region(d, 3, r) || !number(d, 7, tol))
            return;
        std::vector<RGB> allowed;
        if (!colours(d, 8, allowed, nullptr))
            return;
        if (allowed.empty())
            return (void)fail(d, "no colours given");
        int seen = 0, bad = 0;
        for (const auto& f : run.frames) {
            if (f.ms < std::lround(t1 * 1000) || f.ms > std::lround(t2 * 1000))
                continue;
            ++seen;
            const Picture& p = run.picture(f);
            if (p.width == 0 || !inside(d, p, r))
                return (void)fail(d, "unreadable frame " + f.path);
            RGB got = mean(p, r);
            bool ok = std::any_of(allowed.begin(), allowed.end(), [&](const RGB& c) { return within(got, c, tol); });
            if (!ok && bad++ < 5)
                fail(d, "frame " + f.path + " has mean " + colorText(got) + ", none of the colours given");
        }
        if (seen == 0)
            fail(d, "no frames between the two times");
    } else if (n == "order") {
        // The colours of a playlist's items in their order, around and around: a frame of none
        // of them (black, a background) or one that steps back or past an item fails.
        double t1, t2, tol;
        Region r;
        if (!number(d, 1, t1) || !number(d, 2, t2) || !region(d, 3, r) || !number(d, 7, tol))
            return;
        std::vector<RGB> items;
        std::vector<bool> optional;
        if (!colours(d, 8, items, &optional))
            return;
        if (items.size() < 2)
            return (void)fail(d, "usage: order T1 T2 X Y W H TOL #c1 [?]#c2 ...");
        const auto next = [&](size_t from, size_t to) {
            for (size_t k = (from + 1) % items.size(); k != from; k = (k + 1) % items.size()) {
                if (k == to)
                    return true;
                if (!optional[k])
                    return false;
            }
            return false;
        };
        int seen = 0, bad = 0;
        long previous = -1;
        std::string previousPath;
        for (const auto& f : run.frames) {
            if (f.ms < std::lround(t1 * 1000) || f.ms > std::lround(t2 * 1000))
                continue;
            ++seen;
            const Picture& p = run.picture(f);
            if (p.width == 0 || !inside(d, p, r))
                return (void)fail(d, "unreadable frame " + f.path);
            const RGB got = mean(p, r);
            long index = -1;
            for (size_t k = 0; k < items.size() && index < 0; ++k)
                if (within(got, items[k], tol))
                    index = long(k);
            if (index < 0) {
                if (bad++ < 5)
                    fail(d, "frame " + f.path + " has mean " + colorText(got) + ", none of the colours given");
                continue;
            }
            if (previous >= 0 && index != previous && !next(size_t(previous), size_t(index)) && bad++ < 5)
                fail(d, "frame " + f.path + " shows colour " + std::to_string(index + 1) + " after colour " +
                            std::to_string(previous + 1) + " (" + previousPath + "): out of order");
            previous = index;
            previousPath = f.path;
        }
        if (seen == 0)
            fail(d, "no frames between the two times");
    } else if (n == "png") {
        // With a region, that part of the frame against a reference of the region's size.
        double t, pct;
        Region r;
        if (d.words.size() != 4 && d.words.size() != 8)
            return (void)fail(d, "usage: png T FILE PCT [X Y W H]");
        if (!number(d, 1, t) || !number(d, 3, pct) || (d.words.size() == 8 && !region(d, 4, r)))
            return;
        const Frame* f = nullptr;
        const Picture* p = pictureAt(d, run, t, &f);
        if (!p)
            return;
        if (d.words.size() == 4)
            r = {0, 0, p->width, p->height};
        else if (!inside(d, *p, r))
            return;
        const std::string ref = g_caseDir + "/" + d.words[2];
        if (const char* up = std::getenv("UPDATE_GOLDEN"); up && std::string(up) == "1") {
            const std::string crop = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) +
                                     "+" + std::to_string(r.y);
            const std::string cmd = "convert '" + f->path + "' -crop " + crop + " +repage '" + ref + "'";
            if (std::system(cmd.c_str()) != 0)
                return (void)fail(d, "could not write " + ref);
            std::printf("%s: wrote %s from %s\n", d.where().c_str(), ref.c_str(), f->path.c_str());
            return;
        }
        Picture want = telvoratest::readPNG(ref);
        if (want.width != r.w || want.height != r.h)
            return (void)fail(d, "reference " + ref + " is " + std::to_string(want.width) + "x" +
                                     std::to_string(want.height) + ", the compared part " + std::to_string(r.w) +
                                     "x" + std::to_string(r.h));
        const long off = differing(*p, want, r, 25, r.x, r.y);
        const double share = 100.0 * off / (double(r.w) * r.h);
        if (share > pct)
            fail(d, std::to_string(share) + " % of the pixels of " + f->path + " differ from " + ref + " by more than 25");
    } else if (n == "twin") {
        // The frame at T against the frame at T of the same document written with its final values.
        double t, pct;
        Region r;
        if (d.words.size() != 4 && d.words.size() != 8)
            return (void)fail(d, "usage: twin T FILE PCT [X Y W H]");
        if (!number(d, 1, t) || !number(d, 3, pct) || (d.words.size() == 8 && !region(d, 4, r)))
            return;
        if (m_egl)
            return (void)fail(d, "a twin is played on the file output only");
        const Frame *f = nullptr, *g = nullptr;
        const Picture* p = pictureAt(d, run, t, &f);
        PlayRun& twin = twinRun(d, d.words[2]);
        if (twin.timedOut || twin.status != 0)
            return (void)fail(d, "the twin " + d.words[2] + " did not play: status " + std::to_string(twin.status) +
                                     "; standard error:\n" + twin.err.substr(0, 2000));
        const Picture* q = pictureAt(d, twin, t, &g);
        if (!p || !q)
            return;
        if (d.words.size() == 4)
            r = {0, 0, p->width, p->height};
        sameWithin(d, *p, *q, r, pct, f->path + " differ from the twin's " + g->path);
    } else if (n == "preview") {
        // The frame at T against the player's own fresh render of the document at T (PreviewOracle.h).
        double t, pct;
        Region r;
        if (d.words.size() != 3 && d.words.size() != 7)
            return (void)fail(d, "usage: preview T PCT [X Y W H]");
        if (!number(d, 1, t) || !number(d, 2, pct) || (d.words.size() == 7 && !region(d, 3, r)))
            return;
        if (m_egl || m_play.empty() || m_play.find("://") != std::string::npos)
            return (void)fail(d, "a preview is compared on the file output, for a document of the case");
        const Frame* f = nullptr;
        const Picture* p = pictureAt(d, run, t, &f);
        if (!p)
            return;
        // At the frame's own time (the first frame at or after T).
        const double at = double(f->ms) / 1000.0;
        std::string error;
        const Picture q = acceptance::previewAt(QOV_TELVORA, m_case, m_play, at, m_width, m_height, m_scratch,
                                                std::to_string(d.line), error);
        if (!error.empty())
            return (void)fail(d, error);
        if (d.words.size() == 3)
            r = {0, 0, p->width, p->height};
        sameWithin(d, *p, q, r, pct, f->path + " differ from the preview at " + std::to_string(at) + " s");
    } else if (n == "uncached") {
        judgeUncached(d, run);
    } else if (n == "video") {
        // The frame at T against the pictures FFmpeg decodes for the same media time, scaled to the
        // output's size: one of the video frames current during the output frame's period (a
        // 60 fps video on a 50 fps output always has two, and either is a right choice).
        double t, pct;
        if (d.words.size() != 4)
            return (void)fail(d, "usage: video T FILE PCT");
        if (!number(d, 1, t) || !number(d, 3, pct))
            return;
        const Frame* f = nullptr;
        const Picture* p = pictureAt(d, run, t, &f);
        if (!p)
            return;
        const Frame* next = f + 1 < run.frames.data() + run.frames.size() ? f + 1 : nullptr;
        const double period = next ? double(next->ms - f->ms) : 20.0;
        const std::string media = m_case + "/" + d.words[2];
        const std::string rate = commandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate "
                                               "-of csv=p=0 '" + media + "'");
        double num = 0, den = 1;
        if (std::sscanf(rate.c_str(), "%lf/%lf", &num, &den) < 1 || num <= 0 || den <= 0)
            return (void)fail(d, "no frame rate from ffprobe for " + media + ": " + rate);
        const double fps = num / den;
        const double start = double(f->ms) + 0.5;
        const long first = long(std::floor(start * fps / 1000.0));
        const long last = std::max(first, long(std::ceil((start + period) * fps / 1000.0)) - 1);
        auto share = [&](long k, std::string& report) -> double {
            const std::string ref = m_scratch + "/ffmpeg-" + std::to_string(d.line) + "-" + std::to_string(k) + ".png";
            commandOutput("ffmpeg -v error -y -i '" + media + "' -vf 'select=eq(n\\," + std::to_string(k) + "),scale=" +
                          std::to_string(p->width) + ":" + std::to_string(p->height) +
                          "' -frames:v 1 -pix_fmt rgb24 '" + ref + "' 2>&1");
            Picture want = telvoratest::readPNG(ref);
            if (want.width != p->width || want.height != p->height) {
                report += " frame " + std::to_string(k) + ": FFmpeg gave no picture;";
                return 100;
            }
            const double v = 100.0 * differing(*p, want, {0, 0, p->width, p->height}, 25) / (double(p->width) * p->height);
            report += " frame " + std::to_string(k) + ": " + std::to_string(v) + " %;";
            return v;
        };
        std::string report;
        bool ok = false;
        for (long k = first; k <= last && !ok; ++k)
            ok = share(k, report) <= pct;
        if (!ok) {
            // Name the neighbours too: a picture one frame early or late reads differently from a
            // wrong picture.
            if (first > 0)
                share(first - 1, report);
            share(last + 1, report);
            fail(d, f->path + " against FFmpeg's video frames " + std::to_string(first) + " to " + std::to_string(last) +
                        " at " + std::to_string(fps) + " fps: pixels differing by more than 25:" + report);
        }
    } else if (n == "origin") {
        double t, nth = 1;
        if ((d.words.size() != 2 && d.words.size() != 3) || !number(d, 1, t) ||
            (d.words.size() == 3 && !number(d, 2, nth)))
            return (void)fail(d, "usage: origin T [N]");
        // The N-th sound: each ends with 50 ms below -60 dBFS.
        run.origin = onsetFrom(run.sound, 0);
        for (int k = 1; k < int(nth) && run.origin != std::string::npos; ++k) {
            size_t i = run.origin;
            while (i + kRate / 20 <= run.sound.size() && levelDb(run.sound, i, i + kRate / 20) > -60)
                i += kRate / 200;
            run.origin = onsetFrom(run.sound, i);
        }
        run.originTime = t;
        if (run.origin == std::string::npos)
            fail(d, "nothing heard in " + std::to_string(run.sound.size()) + " recorded samples");
    } else if (n == "nosound") {
        if (d.words.size() != 1)
            return (void)fail(d, "usage: nosound");
        if (run.sound.size() < size_t(kRate))
            return (void)fail(d, "less than a second recorded");
        const size_t at = onsetFrom(run.sound, 0);
        if (at != std::string::npos)
            fail(d, "sound heard " + std::to_string(double(at) / kRate) + " s into the recording");
    } else if (n == "onset") {
        double t, tol;
        if (d.words.size() != 3 || !number(d, 1, t) || !number(d, 2, tol))
            return (void)fail(d, "usage: onset T TOL");
        const size_t from = sampleAt(run, t - 0.25);
        if (from == std::string::npos)
            return (void)fail(d, "no origin line before this one");
        const size_t at = onsetFrom(run.sound, from);
        if (at == std::string::npos)
            return (void)fail(d, "nothing heard from " + std::to_string(t - 0.25) + " s on");
        const double heard = run.originTime + (double(at) - double(run.origin)) / kRate;
        char buf[160];
        std::snprintf(buf, sizeof buf, "sound starts at %.4f s, wanted %.4f s ±%g", heard, t, tol);
        if (!kRealTimeSound)
            return notJudged(d, buf);
        if (std::fabs(heard - t) > tol)
            fail(d, buf);
        else // measured within the tolerance, for whoever follows it from run to run
            std::printf("%s: %s\n", d.where().c_str(), buf);
    } else if (n == "av") {
        double tol;
        RGB want;
        if (d.words.size() != 7 || !parseColor(d.words[5], want) || !number(d, 6, tol))
            return (void)fail(d, "usage: av X Y W H #rrggbb TOL");
        if (!m_egl)
            return (void)fail(d, "only with output egl");
        const PlayRun::Flip* shown = nullptr;
        for (const auto& f : run.flips)
            if (std::fabs(f.rgb[0] - want.r) <= 40 && std::fabs(f.rgb[1] - want.g) <= 40 &&
                std::fabs(f.rgb[2] - want.b) <= 40) {
                shown = &f;
                break;
            }
        if (!shown) {
            const std::string none =
                "no picture of the " + std::to_string(run.flips.size()) + " flips shows the colour in the region";
            // A decoder that falls behind shows key frames only until it catches up, by design:
            // a sanitizer's player, several times slower, can miss the coloured part of a short
            // clip whole (the thread sanitizer's: 3 of 4 runs on 6 loaded cores with its replay
            // thread at real-time priority, 1 of 3 without).
            if (!kRealTimePicture)
                return notJudged(d, none);
            return (void)fail(d, none);
        }
        const size_t at = onsetFrom(run.sound, 0);
        if (at == std::string::npos || run.soundStartNs == INT64_MAX)
            return (void)fail(d, "nothing heard");
        const int64_t heardNs = run.soundStartNs + int64_t(at) * 1000000000 / kRate;
        char buf[256];
        // The picture before it, for a reader of a failure: a picture comes at the earliest one
        // picture step after the sound when the sound starts just after the step before.
        const int64_t before = shown > run.flips.data() ? shown->ns - (shown - 1)->ns : 0;
        std::snprintf(buf, sizeof buf,
                      "the sound starts %+.1f ms after the picture reached the screen, wanted ±%g ms (the picture "
                      "before it came %.1f ms earlier)",
                      double(heardNs - shown->ns) / 1e6, tol * 1000, double(before) / 1e6);
        if (!kRealTimeSound || !kRealTimePicture)
            return notJudged(d, buf);
        if (std::fabs(double(heardNs - shown->ns)) > tol * 1e9)
            fail(d, buf);
        else // the offset within the tolerance, for whoever follows it from run to run
            std::printf("%s: %s\n", d.where().c_str(), buf);
    } else if (n == "sound") {
        double t1, t2, hz, db, tol;
        if (d.words.size() != 7 || !number(d, 1, t1) || !number(d, 2, t2) || !number(d, 3, hz) ||
            !number(d, 5, db) || !number(d, 6, tol))
            return (void)fail(d, "usage: sound T1 T2 HZ REFERENCE DB TOL");
        double ref;
        if (!referenceLevel(d, d.words[4], ref))
            return;
        const size_t a = sampleAt(run, t1), b = sampleAt(run, t2);
        if (a == std::string::npos)
            return (void)fail(d, "no origin line before this one");
        if (b > run.sound.size())
            return (void)fail(d, "the recording ends at " +
                                     std::to_string(run.originTime + (double(run.sound.size()) - double(run.origin)) / kRate) +
                                     " s");
        const double want = ref + db;
        const double f = strongestHz(run.sound, a, b), level = levelDb(run.sound, a, b);
        char buf[256];
        std::snprintf(buf, sizeof buf, "%.2f Hz at %.2f dB over %g-%g s, wanted %g Hz ±2 at %.2f dB ±%g", f, level,
                      t1, t2, hz, want, tol);
        const std::string whole = buf;
        // The sound whole: every 100 ms within 5 Hz and 2 dB.
        std::string broken;
        int bad = 0, windows = 0;
        double worstHz = 0, worstDb = 0;
        for (size_t w = a; w + kRate / 10 <= b; w += kRate / 10) {
            const double wf = strongestHz(run.sound, w, w + kRate / 10), wl = levelDb(run.sound, w, w + kRate / 10);
            ++windows;
            worstHz = std::max(worstHz, std::fabs(wf - hz));
            worstDb = std::max(worstDb, std::fabs(wl - want));
            if (std::fabs(wf - hz) > 5 || std::fabs(wl - want) > 2) {
                if (bad++ < 8) {
                    std::snprintf(buf, sizeof buf, " %.2fs:%.1fHz/%.1fdB",
                                  run.originTime + (double(w) - double(run.origin)) / kRate, wf, wl);
                    broken += buf;
                }
            }
        }
        if (!kRealTimeSound) {
            // The pitch of what was heard still says the right sound went through the mixer.
            if (std::fabs(f - hz) > 2)
                fail(d, whole);
            return notJudged(d, whole + (bad ? ";" + std::to_string(bad) + " windows of 100 ms off:" + broken : ""));
        }
        const bool off = std::fabs(f - hz) > 2 || std::fabs(level - want) > tol;
        if (off)
            fail(d, whole);
        if (bad)
            fail(d, std::to_string(bad) + " windows of 100 ms off:" + broken);
        if (!off && !bad) // measured within the tolerances, for whoever follows it from run to run
            std::printf("%s: %s; %d windows of 100 ms, the farthest %.2f Hz and %.2f dB off\n", d.where().c_str(),
                        whole.c_str(), windows, worstHz, worstDb);
    } else if (n == "browser") {
        // The frame's region against Chromium's own screenshot of the page at the region's size,
        // taken from the case's peers before the play run.
        double t, pct;
        Region r;
        if (d.words.size() != 8)
            return (void)fail(d, "usage: browser T X Y W H URL PCT");
        if (!number(d, 1, t) || !region(d, 2, r) || !number(d, 7, pct))
            return;
        const Frame* f = nullptr;
        const Picture* p = pictureAt(d, run, t, &f);
        if (!p || !inside(d, *p, r))
            return;
        auto shot = m_mapShots.find(d.line);
        Picture want = shot == m_mapShots.end() ? Picture() : telvoratest::readPNG(shot->second);
        if (want.width != r.w || want.height != r.h)
            return (void)fail(d, "Chromium's screenshot of " + d.words[6] + " is " + std::to_string(want.width) + "x" +
                                     std::to_string(want.height) + ", not the region's size");
        long off = 0;
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                int most = 0;
                for (int c = 0; c < 3; ++c)
                    most = std::max(most, std::abs(int(p->rows[r.y + y][size_t(r.x + x) * 4 + c]) -
                                                   int(want.rows[y][size_t(x) * 4 + c])));
                off += most > 25;
            }
        const double share = 100.0 * off / (double(r.w) * r.h);
        if (share > pct)
            fail(d, std::to_string(share) + " % of the region's pixels of " + f->path + " differ from Chromium's " +
                        shot->second + " by more than 25");
    } else if (n == "peak") {
        // The player's statistics lines ("H:MM:SS Period: … Peak: N ms", one a second of
        // document time): the longest a frame took to make in each period.
        double t1, t2, most;
        if (!number(d, 1, t1) || !number(d, 2, t2) || !number(d, 3, most))
            return;
        std::istringstream in(run.log);
        std::string line, worst;
        double worstMs = -1;
        int seen = 0;
        while (std::getline(in, line)) {
            const size_t stats = line.find("qov.stats");
            const size_t peak = line.find("Peak: ");
            int h, m, sec;
            if (stats == std::string::npos || peak == std::string::npos ||
                std::sscanf(line.c_str() + line.find(" - ", stats) + 3, "%d:%d:%d", &h, &m, &sec) != 3)
                continue;
            const double t = h * 3600.0 + m * 60.0 + sec;
            if (t < t1 || t > t2)
                continue;
            ++seen;
            const double ms = std::atof(line.c_str() + peak + 6);
            if (ms > worstMs) {
                worstMs = ms;
                worst = line;
            }
        }
        if (seen == 0)
            fail(d, "no statistics lines between the two times");
        else if (worstMs > most)
            fail(d, "a frame took " + std::to_string(worstMs) + " ms: " + worst);
    } else if (n == "fresh") {
        double t1 = 0, t2, fps, pct;
        Region r;
        const bool fromPicture = d.words.size() > 1 && d.words[1] == "picture";
        if ((!fromPicture && !number(d, 1, t1)) || !number(d, 2, t2) || !region(d, 3, r) || !number(d, 7, fps) ||
            !number(d, 8, pct))
            return;
        if (fromPicture) {
            // From the first frame whose region is no longer what the run began with (the page
            // before the stream's first picture): more than 40 away on some channel; T2 is the
            // length of the check from there.
            const Picture* start = nullptr;
            RGB before{};
            bool found = false;
            for (const auto& f : run.frames) {
                const Picture& p = run.picture(f);
                if (p.width == 0 || !inside(d, p, r))
                    return (void)fail(d, "unreadable frame " + f.path);
                const RGB m = mean(p, r);
                if (!start) {
                    start = &p;
                    before = m;
                } else if (std::abs(m.r - before.r) > 40 || std::abs(m.g - before.g) > 40 ||
                           std::abs(m.b - before.b) > 40) {
                    t1 = f.ms / 1000.0;
                    found = true;
                    break;
                }
            }
            if (!found)
                return (void)fail(d, "no picture: the region stays as it began");
            t2 += t1;
            if (run.frames.empty() || run.frames.back().ms < std::lround(t2 * 1000))
                return (void)fail(d, "the first picture came at " + std::to_string(std::lround(t1 * 1000)) +
                                         " ms, too late for the check to end before the run");
        }
        // New pictures against the stream's own frame periods, whatever the output's rate.
        const Picture* previous = nullptr;
        long changes = 0, previousMs = 0, stillSince = 0, longest = 0;
        std::string longestAt;
        for (const auto& f : run.frames) {
            if (f.ms < std::lround(t1 * 1000) || f.ms > std::lround(t2 * 1000))
                continue;
            const Picture& p = run.picture(f);
            if (p.width == 0 || !inside(d, p, r))
                return (void)fail(d, "unreadable frame " + f.path);
            if (!previous || differing(*previous, p, r, 8) > 0) {
                if (previous)
                    ++changes;
                stillSince = f.ms;
            } else if (f.ms - stillSince > longest) {
                longest = f.ms - stillSince;
                longestAt = std::to_string(stillSince) + " ms";
            }
            previous = &p;
            previousMs = f.ms;
        }
        const double periods = (t2 - t1) * fps;
        if (!previous || periods < 1)
            return (void)fail(d, "no frames between the two times");
        // Right after the first picture a freeze is what is looked for: a burst that follows
        // it must not make up for it.
        if (fromPicture && longest > std::lround(3000 / fps))
            fail(d, "the picture stood still for " + std::to_string(longest) + " ms from " + longestAt +
                        ", longer than 3 frame periods of the stream");
        if (changes * 100.0 < pct * periods)
            fail(d, std::to_string(changes) + " new pictures for " + std::to_string(long(periods)) +
                        " frame periods of the stream, wanted at least " + d.words[8] + " %; longest still picture " +
                        std::to_string(longest) + " ms from " + (longestAt.empty() ? "-" : longestAt) +
                        ", last frame " + std::to_string(previousMs) + " ms");
    } else if (n == "moves") {
        // A picture that never stands still for long, however many new pictures come around a
        // freeze: a video whose second pass shows one picture fails, a slow one passes.
        double t1, t2, most;
        Region r;
        if (d.words.size() != 8 || !number(d, 1, t1) || !number(d, 2, t2) || !region(d, 3, r) || !number(d, 7, most))
            return (void)fail(d, "usage: moves T1 T2 X Y W H S");
        const Picture* previous = nullptr;
        long stillSince = 0, longest = 0, lastMs = 0;
        bool later = false; // a frame after T2: the frames go on, however far apart
        std::string longestAt = "-";
        for (const auto& f : run.frames) {
            later = later || f.ms > std::lround(t2 * 1000);
            if (f.ms < std::lround(t1 * 1000) || f.ms > std::lround(t2 * 1000))
                continue;
            const Picture& p = run.picture(f);
            if (p.width == 0 || !inside(d, p, r))
                return (void)fail(d, "unreadable frame " + f.path);
            if (!previous || differing(*previous, p, r, 8) > 0)
                stillSince = f.ms;
            else if (f.ms - stillSince > longest) {
                longest = f.ms - stillSince;
                longestAt = std::to_string(stillSince) + " ms";
            }
            previous = &p;
            lastMs = f.ms;
        }
        if (!previous)
            return (void)fail(d, "no frames between the two times");
        if (lastMs < std::lround(t2 * 1000) - 100 && !later)
            return (void)fail(d, "the frames end at " + std::to_string(lastMs) + " ms, before T2");
        std::printf("%s: longest still picture %ld ms from %s\n", d.where().c_str(), longest, longestAt.c_str());
        if (longest > std::lround(most * 1000))
            fail(d, "the picture stood still for " + std::to_string(longest) + " ms from " + longestAt +
                        ", longer than " + d.words[7] + " s");
    } else if (n == "frames") {
        double t1, t2, min;
        if (!number(d, 1, t1) || !number(d, 2, t2) || !number(d, 3, min))
            return;
        long count = std::count_if(run.frames.begin(), run.frames.end(), [&](const Frame& f) {
            return f.ms >= std::lround(t1 * 1000) && f.ms <= std::lround(t2 * 1000);
        });
        if (count < min)
            fail(d, std::to_string(count) + " frames between the two times");
    } else if (n == "maps-none") {
        if (d.words.size() < 2)
            return (void)fail(d, "usage: maps-none LIB...");
        if (!run.mapsRead)
            return (void)fail(d, "the player's mappings were not read: no frame was written while it ran");
        for (const auto& path : run.mapped) {
            const std::string file = path.substr(path.rfind('/') + 1);
            for (size_t i = 1; i < d.words.size(); ++i)
                if (file.rfind(d.words[i], 0) == 0)
                    fail(d, "the player mapped " + path);
        }
    } else if (n == "log" || n == "nolog" || n == "stderr" || n == "nostderr") {
        if (d.words.size() != 2)
            return (void)fail(d, "usage: " + n + " \"TEXT\"");
        const bool inLog = n == "log" || n == "nolog";
        const bool want = n == "log" || n == "stderr";
        const std::string& text = inLog ? run.log : run.err;
        const bool has = text.find(d.words[1]) != std::string::npos;
        if (has != want)
            fail(d, std::string(want ? "missing" : "present") + " in " + (inLog ? "the log" : "standard error") +
                        ": \"" + d.words[1] + "\"\n--- " + (inLog ? "log (ERROR and WARN lines)" : "standard error") +
                        " ---\n" + (inLog ? linesAt(text, "ERROR") + linesAt(text, "WARN") : text.substr(0, 4000)));
    } else if (n == "logcount") {
        double least = 0, most = 0;
        if (d.words.size() == 3 ? !number(d, 2, most)
                                : d.words.size() != 4 || !number(d, 2, least) || !number(d, 3, most))
            return (void)fail(d, "usage: logcount \"TEXT\" [MIN] MAX");
        long count = 0;
        std::istringstream lines(run.log);
        for (std::string line; std::getline(lines, line);)
            if (line.find(d.words[1]) != std::string::npos)
                ++count;
        std::printf("%s: %ld log lines hold \"%s\"\n", d.where().c_str(), count, d.words[1].c_str());
        if (count < least || count > most)
            fail(d, std::to_string(count) + " log lines hold \"" + d.words[1] + "\"");
    } else if (n == "ramp") {
        // The content time a red-ramp clip shows, frame by frame, against its item time.
        double t1, t2, begin, period, tol;
        Region r;
        if (d.words.size() != 10 || !number(d, 1, t1) || !number(d, 2, t2) || !region(d, 3, r) ||
            !number(d, 7, begin) || !number(d, 8, period) || !number(d, 9, tol) || period <= 0)
            return (void)fail(d, "usage: ramp T1 T2 X Y W H BEGIN PERIOD TOL");
        std::vector<telvoratest::RampSample> samples;
        for (const auto& f : run.frames) {
            if (f.ms < std::lround(t1 * 1000) || f.ms > std::lround(t2 * 1000))
                continue;
            const Picture& p = run.picture(f);
            if (p.width == 0 || !inside(d, p, r))
                return (void)fail(d, "unreadable frame " + f.path);
            samples.push_back({f.ms, mean(p, r).r, f.path});
        }
        const telvoratest::RampVerdict v = telvoratest::judgeRamp(samples, begin, period, tol);
        std::printf("%s: %d frames, the farthest %.3f s off at %ld ms\n", d.where().c_str(), v.frames, v.farthest,
                    v.farthestMs);
        if (v.frames == 0)
            fail(d, "no frames between the two times");
        for (const auto& failure : v.failures)
            fail(d, failure);
    } else if (n == "gaps" || n == "clocked") {
        checkTiming(d, run);
    } else if (!checkUnattended(d, run)) {
        fail(d, "unknown directive");
    }
}

// ---- Real time from the frames alone: no stall of the output, a video on its time ----

void AcceptanceCase::checkTiming(const Directive& d, PlayRun& run)
{
    double t1, t2;
    if (d.name() == "gaps") {
        double most;
        if (d.words.size() != 4 || !number(d, 1, t1) || !number(d, 2, t2) || !number(d, 3, most))
            return (void)fail(d, "usage: gaps T1 T2 MS");
        std::vector<long> names;
        for (const auto& f : run.frames)
            names.push_back(f.ms);
        const telvoratest::GapResult g =
            telvoratest::frameGaps(names, std::lround(t1 * 1000), std::lround(t2 * 1000), std::lround(most));
        std::printf("%s: %ld frames, median step %ld ms, longest %ld ms after %ld ms, %ld steps over %s ms\n",
                    d.where().c_str(), g.frames, g.median, g.longest, g.longestAt, g.over, d.words[3].c_str());
        if (g.frames < 2)
            return (void)fail(d, "fewer than two frames between the two times");
        // A sanitizer's player takes about as long as the bound for each frame by itself.
        if (g.over > 0 && !kRealTimePicture)
            return notJudged(d, std::to_string(g.over) + " steps over the bound");
        if (g.over > 0)
            fail(d, std::to_string(g.over) + " steps between frames longer than " + d.words[3] + " ms, the longest " +
                        std::to_string(g.longest) + " ms after the frame at " + std::to_string(g.longestAt) + " ms");
        return;
    }
    double period, tol;
    Region r;
    if (d.words.size() != 9 || !number(d, 1, t1) || !number(d, 2, t2) || !region(d, 3, r) || !number(d, 7, period) ||
        !number(d, 8, tol) || period <= 0)
        return (void)fail(d, "usage: clocked T1 T2 X Y W H PERIOD TOL");
    double worst = 0;
    std::string worstAt = "-";
    int seen = 0, bad = 0;
    for (const auto& f : run.frames) {
        if (f.ms < std::lround(t1 * 1000) || f.ms > std::lround(t2 * 1000))
            continue;
        const Picture& p = run.picture(f);
        if (p.width == 0 || !inside(d, p, r))
            return (void)fail(d, "unreadable frame " + f.path);
        ++seen;
        const RGB m = mean(p, r);
        const double shown = telvoratest::rampTime((m.r + m.g + m.b) / 3, period);
        const double off = telvoratest::rampDistance(f.ms / 1000.0, shown, period);
        if (off > worst) {
            worst = off;
            worstAt = f.path;
        }
        if (off > tol && bad++ < 5)
            fail(d, "frame " + f.path + " shows the video at " + std::to_string(shown) + " s of its pass, " +
                        std::to_string(off) + " s from the document's time");
    }
    std::printf("%s: %d frames, the video at most %.3f s from the document's time (%s)\n", d.where().c_str(), seen,
                worst, worstAt.c_str());
    if (seen == 0)
        fail(d, "no frames between the two times");
}

// ---- A player left alone on a bad network: stopped on time, its disk kept, no secret shown ----

void AcceptanceCase::signalsOnTime(PlayRun& run, pid_t pid, double elapsed)
{
    for (TimedSignal& s : m_signals) {
        if (s.sent || elapsed < s.at)
            continue;
        kill(pid, s.number);
        s.sent = true;
        if (s.term)
            run.termSentAt = elapsed;
        else
            std::printf("signal: %s sent %.2f s after the player's start\n", signalText(s.number).c_str(), elapsed);
    }
}

// libfaketime's clock file, written whole and renamed into place: the wall clock of `clock`
// (a start-at time) or the real one, moved by the clock steps made so far.
void AcceptanceCase::writeFaketime()
{
    std::string text;
    if (!m_clock.empty()) {
        struct tm tm = {};
        if (!strptime(m_clock.c_str(), "%Y-%m-%d %H:%M:%S", &tm))
            ADD_FAILURE() << "clock: not a time of the form YYYY-MM-DD HH:MM:SS: " << m_clock;
        const time_t start = timegm(&tm) + time_t(std::llround(m_clockShift));
        char buf[64];
        std::strftime(buf, sizeof buf, "@%Y-%m-%d %H:%M:%S", gmtime_r(&start, &tm));
        text = buf;
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%+lld", static_cast<long long>(std::llround(m_clockShift)));
        text = buf;
    }
    const std::string tmp = m_faketimeFile + ".new";
    std::ofstream(tmp) << text << "\n";
    std::error_code ec;
    fs::rename(tmp, m_faketimeFile, ec);
}

void AcceptanceCase::stepClockOnTime(const std::string& frames)
{
    for (ClockStep& c : m_clockSteps) {
        if (c.done)
            continue;
        const std::vector<Frame> shown = listFrames(frames);
        if (shown.empty() || shown.back().ms < long(c.at * 1000))
            return;
        m_clockShift += c.seconds;
        writeFaketime();
        c.done = true;
        std::printf("clockstep: the wall clock moved by %+g s once the frame at %g s was written\n", c.seconds, c.at);
    }
}

// Bytes on disk of the cache folder (the player's `cache/`), every 200 ms; files that come and
// go meanwhile are skipped.
void AcceptanceCase::watchCache(PlayRun& run, std::chrono::steady_clock::time_point now,
                                std::chrono::steady_clock::time_point& next)
{
    if (now < next)
        return;
    next = now + std::chrono::milliseconds(200);
    run.cachePeak = std::max(run.cachePeak, cacheBytes());
}

// Established connections to the silent peer's port, every 200 ms: only the player knows the
// port, so every one is the player's.
void AcceptanceCase::watchSilent(PlayRun& run, std::chrono::steady_clock::time_point now,
                                 std::chrono::steady_clock::time_point& next)
{
    if (now < next || m_peers.silentPort <= 0)
        return;
    next = now + std::chrono::milliseconds(200);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    int open = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state))
            continue;
        const size_t colon = remote.find(':');
        if (colon != std::string::npos && state == "01" &&
            std::strtol(remote.c_str() + colon + 1, nullptr, 16) == m_peers.silentPort)
            ++open;
    }
    run.silentPeak = std::max(run.silentPeak, open);
}

int64_t AcceptanceCase::cacheBytes()
{
    std::error_code ec;
    int64_t bytes = 0;
    for (fs::recursive_directory_iterator it(m_scratch + "/cache", ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            bytes += int64_t(st.st_blocks) * 512;
    }
    return bytes;
}

// chattr on the cache folder and everything in it; false (why set) when it did not work, e.g. on
// a file system without the attribute.
bool AcceptanceCase::setImmutable(bool on, std::string* why)
{
    const std::string cache = m_scratch + "/cache";
    if (!fs::exists(cache))
        fs::create_directories(cache);
    // Undone even if the runner is killed first (a time-out), so that its folder can be removed.
    if (on && m_immutableUndo <= 0)
        m_immutableUndo = undoOnRunnerDeath({"chattr", "-R", "-i", cache});
    const std::string out = commandOutput("chattr -R " + std::string(on ? "+i" : "-i") + " '" + cache + "' 2>&1; echo rc=$?");
    if (!on && out.find("rc=0") != std::string::npos && m_immutableUndo > 0) {
        ::kill(m_immutableUndo, SIGKILL);
        ::waitpid(m_immutableUndo, nullptr, 0);
        m_immutableUndo = -1;
    }
    if (out.find("rc=0") != std::string::npos)
        return true;
    if (why)
        *why = "chattr " + std::string(on ? "+i" : "-i") + " failed: " + out;
    return false;
}

void AcceptanceCase::crashOnSchedule(PlayRun& run, Child& player, const std::vector<std::string>& argv,
                                     const std::string& out, const std::string& err)
{
    // The schedule's crash leaves the cache read-only for a while; the kill in the middle of a
    // download leaves it as it is.
    const bool crash = m_faults.crashDue(), kill = !crash && m_faults.killDue();
    if (crash || kill) {
        ::kill(player.pid, SIGKILL);
        int st = 0;
        ::waitpid(player.pid, &st, 0);
        if (crash && setImmutable(true, &m_immutableError))
            m_crashImmutable = true;
        std::printf("faults: the player was killed%s and started again\n", kill ? " during the clip's download" : "");
        const std::string after = kill ? ".after-kill" : ".after-crash";
        // Killed in the middle of a download, it plays the rest of the play time: a case's time
        // limit counts one restart of the whole play time (the crash's) and no more.
        std::vector<std::string> again = argv;
        if (auto d = std::find(again.begin(), again.end(), "-dur"); kill && d != again.end() && d + 1 != again.end()) {
            // The end of the play under way: the first start's, or the crash's restart's.
            const double crash = m_faults.crashAt();
            const double end = crash >= 0 && m_faults.now() >= crash ? crash + m_dur : m_dur;
            char rest[32];
            std::snprintf(rest, sizeof rest, "%g", std::max(5.0, end - m_faults.now()));
            d[1] = rest;
        }
        player.pid = spawn(again, m_scratch, out + after, err + after);
        m_faults.restarted();
    }
    if (m_crashImmutable && m_faults.crashReadOnlyOver()) {
        if (!run.madeImmutable) // the schedule's own window of a cache without writes still holds
            setImmutable(false, &m_immutableError);
        m_crashImmutable = false;
    }
}

void AcceptanceCase::immutableOnTime(PlayRun& run, double elapsed)
{
    if (m_immutableFrom < 0)
        return;
    if (!run.madeImmutable && elapsed >= m_immutableFrom && m_immutableError.empty()) {
        if (setImmutable(true, &m_immutableError))
            run.madeImmutable = true;
    }
    if (run.madeImmutable && elapsed >= m_immutableTo) {
        setImmutable(false, &m_immutableError);
        run.madeImmutable = false;
        if (!m_faults.product() || !m_faults.nextReadOnly(m_immutableTo, m_immutableFrom, m_immutableTo))
            m_immutableFrom = -1;
    }
}

void AcceptanceCase::judgeTerm(PlayRun& run)
{
    for (const TimedSignal& s : m_signals)
        if (!s.term && !s.sent)
            ADD_FAILURE() << "signal: the player ended after " << run.seconds << " s, before its "
                          << signalText(s.number) << " was due";
    if (m_termAt < 0)
        return;
    if (run.termSentAt < 0) {
        ADD_FAILURE() << "term: the player ended after " << run.seconds << " s, before its SIGTERM was due";
        return;
    }
    const double took = run.seconds - run.termSentAt;
    std::printf("term: the player ended %.2f s after SIGTERM\n", took);
    EXPECT_LE(took, m_termWithin) << "term: the player ended " << took << " s after SIGTERM (sent at "
                                  << run.termSentAt << " s)";
}

// `firstframe S`, `ends S`, `cachesize BYTES`, `silentheld MAX`, `cacheafter BYTES`, `peakrss BYTES`, `requests PREFIX MAX`, `nowhere "TEXT"`; false for any other
// directive.
bool AcceptanceCase::checkUnattended(const Directive& d, PlayRun& run)
{
    const std::string& n = d.name();
    double v = 0;
    if (n == "firstframe") {
        if (d.words.size() != 2 || !number(d, 1, v))
            return fail(d, "usage: firstframe S"), true;
        if (run.firstFrame < 0 || run.firstFrame > v)
            fail(d, run.firstFrame < 0 ? std::string("no frame written")
                                       : "the first frame was written " + std::to_string(run.firstFrame) +
                                             " s after the player's start");
        else
            std::printf("%s: the first frame was written %.2f s after the player's start\n", d.where().c_str(),
                        run.firstFrame);
    } else if (n == "ends") {
        if (d.words.size() == 2 && number(d, 1, v) && !(run.seconds <= v))
            fail(d, "the player ended " + std::to_string(run.seconds) + " s after its start");
        else
            std::printf("%s: the player ended %.2f s after its start\n", d.where().c_str(), run.seconds);
    } else if (n == "cachesize") {
        if (d.words.size() == 2 && number(d, 1, v)) {
            std::printf("%s: the cache folder held at most %lld bytes\n", d.where().c_str(),
                        static_cast<long long>(run.cachePeak));
            if (double(run.cachePeak) > v)
                fail(d, "the cache folder held " + std::to_string(run.cachePeak) + " bytes");
        }
    } else if (n == "silentheld") {
        if (d.words.size() != 2 || !number(d, 1, v))
            return fail(d, "usage: silentheld MAX"), true;
        std::printf("%s: the player held at most %d connections to the silent peer at once\n", d.where().c_str(),
                    run.silentPeak);
        if (run.silentPeak < 0)
            fail(d, "no silent peer was watched");
        else if (double(run.silentPeak) > v)
            fail(d, "the player held " + std::to_string(run.silentPeak) + " connections to the silent peer at once");
    } else if (n == "cacheafter") {
        if (d.words.size() != 2 || !number(d, 1, v))
            return fail(d, "usage: cacheafter BYTES"), true;
        std::printf("%s: the cache folder held %lld bytes once the player ended\n", d.where().c_str(),
                    static_cast<long long>(run.cacheAfter));
        if (double(run.cacheAfter) > v)
            fail(d, "the cache folder held " + std::to_string(run.cacheAfter) + " bytes once the player ended");
    } else if (n == "peakrss") {
        if (d.words.size() != 2 || !number(d, 1, v))
            return fail(d, "usage: peakrss BYTES"), true;
        const std::string what = "the player's peak resident size was " + std::to_string(run.peakRss) + " bytes";
        if (run.peakRss < 0)
            fail(d, "the player's end was not seen: no peak resident size");
        else if (double(run.peakRss) > v && kPlainMemory)
            fail(d, what);
        else if (double(run.peakRss) > v)
            std::printf("%s: not judged under a sanitizer: %s\n", d.where().c_str(), what.c_str());
        else
            std::printf("%s: %s\n", d.where().c_str(), what.c_str());
    } else if (n == "requests" || n == "asks") {
        // The HTTP peer logs one line a request: '"GET /path HTTP/1.1" 200 -'. With a MIN, a
        // server that is never asked again (a failure remembered for good) fails as well.
        // `asks` counts HEAD requests too (how a resource that is not cached is checked).
        double least = 0;
        if ((d.words.size() != 3 && d.words.size() != 4) || !number(d, d.words.size() - 1, v) ||
            (d.words.size() == 4 && !number(d, 2, least)))
            return fail(d, "usage: " + n + " PREFIX [MIN] MAX"), true;
        std::istringstream in(readAll(m_scratch + "/http-peer.log"));
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            size_t get = line.find("\"GET ");
            if (get == std::string::npos && n == "asks" && (get = line.find("\"HEAD ")) != std::string::npos)
                ++get; // as long as "GET "
            if (get == std::string::npos)
                continue;
            std::string path = line.substr(get + 5, line.find(' ', get + 5) - (get + 5));
            path = path.substr(0, path.find('?'));
            if (path.substr(path.rfind('/') + 1).rfind(d.words[1], 0) == 0)
                ++count;
        }
        std::printf("%s: %d requests for %s*\n", d.where().c_str(), count, d.words[1].c_str());
        if (count > v || count < least)
            fail(d, std::to_string(count) + " requests for " + d.words[1] + "*");
    } else if (n == "nowhere") {
        if (d.words.size() != 2)
            return fail(d, "usage: nowhere \"TEXT\""), true;
        std::vector<std::string> files = {m_scratch + "/stdout.txt", m_scratch + "/stderr.txt",
                                          m_scratch + "/stdout-again.txt", m_scratch + "/stderr-again.txt"};
        std::error_code ec;
        for (fs::recursive_directory_iterator it(run.initialDir + "/log", ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_regular_file(ec))
                files.push_back(it->path().string());
        for (const std::string& f : files) {
            const std::string text = readAll(f);
            if (const size_t at = text.find(d.words[1]); at != std::string::npos) {
                const size_t from = text.rfind('\n', at);
                const size_t to = text.find('\n', at);
                fail(d, "\"" + d.words[1] + "\" in " + f + ": " +
                            text.substr(from == std::string::npos ? 0 : from + 1,
                                        std::min<size_t>(300, (to == std::string::npos ? text.size() : to) -
                                                                  (from == std::string::npos ? 0 : from + 1))));
            }
        }
    } else {
        return false;
    }
    return true;
}

bool AcceptanceCase::referenceLevel(const Directive& d, const std::string& file, double& db)
{
    auto it = m_refLevels.find(file);
    if (it != m_refLevels.end()) {
        db = it->second;
        return true;
    }
    if (m_sound.server.pid <= 0)
        return fail(d, "needs output egl (the sound server)");
    // Decoded to the sink's format by FFmpeg (a 5.1 file down-mixed as the player does) and played
    // by pacat at full volume.
    const std::string raw = m_scratch + "/reference.raw", heard = m_scratch + "/reference-heard.raw";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + m_case + "/" + file +
                            "' -f f32le -acodec pcm_f32le -ar 48000 -ac 2 '" + raw + "' && pacat --raw -d " +
                            m_sound.sink + " --format=float32le --rate=48000 --channels=2 '" + raw + "'";
    m_sound.record(heard);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int st = std::system(cmd.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_sound.stopRecording();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return fail(d, "could not play the reference " + file + " with pacat");
    const std::vector<float> x = leftChannel(heard);
    const size_t on = onsetFrom(x, 0);
    if (on == std::string::npos)
        return fail(d, "the reference " + file + " was not heard");
    // Its sound from 100 ms after its onset for as long as it stays loud, at most 2 s.
    size_t end = on + kRate / 10;
    while (end + kRate / 10 <= x.size() && end < on + 2 * kRate + kRate / 10 && levelDb(x, end, end + kRate / 10) > -60)
        end += kRate / 10;
    if (end <= on + kRate / 5)
        return fail(d, "the reference " + file + " is too short");
    db = levelDb(x, on + kRate / 10, end);
    m_refLevels[file] = db;
    return true;
}

PlayRun& AcceptanceCase::twinRun(const Directive& d, const std::string& file)
{
    auto it = m_twins.find(file);
    if (it != m_twins.end())
        return it->second;
    // A run of its own: its own initial directory (log, cache, frames), none of the first run's
    // timed events, the same size, duration, clock, options and configuration.
    const std::string scratch = m_scratch, source = m_play;
    m_scratch = scratch + "/twin-" + std::to_string(d.line);
    fs::create_directories(m_scratch);
    m_play = file;
    PlayRun& run = m_twins[file];
    play(run, false);
    m_scratch = scratch;
    m_play = source;
    return run;
}

void AcceptanceCase::judgeUncached(const Directive& d, PlayRun& run)
{
    double t1 = 0, t2 = 1e9;
    if ((d.words.size() != 1 && d.words.size() != 3) ||
        (d.words.size() == 3 && (!number(d, 1, t1) || !number(d, 2, t2))))
        return (void)fail(d, "usage: uncached [T1 T2]");
    if (m_egl || m_wallClock || m_subst.size() > 1)
        return (void)fail(d, "uncached: the file output with -noupdate and no peers only (frames of equal names)");
    if (!m_uncached) {
        // A run of its own, as a twin's: its own initial directory, the configuration with the
        // cache off, none of the first run's timed events.
        const std::string config = cacheoracle::uncachedConfig(readAll(m_config));
        if (config.empty())
            return (void)fail(d, "uncached: no configFile in " + m_config + " to switch the cache off in");
        const std::string scratch = m_scratch, own = m_config;
        m_scratch = scratch + "/uncached";
        fs::create_directories(m_scratch);
        m_config = m_scratch + "/cfg-uncached.xml";
        writeAll(m_config, config);
        m_uncached = std::make_unique<PlayRun>();
        play(*m_uncached, false);
        m_scratch = scratch;
        m_config = own;
    }
    if (m_uncached->timedOut || m_uncached->status != m_status)
        return (void)fail(d, "the run without the cache did not play: status " + std::to_string(m_uncached->status) +
                                 "; standard error:\n" + m_uncached->err.substr(0, 2000));
    std::vector<cacheoracle::FrameFile> a, b;
    for (const Frame& f : run.frames)
        a.push_back({f.ms, f.path});
    for (const Frame& f : m_uncached->frames)
        b.push_back({f.ms, f.path});
    const std::string why = cacheoracle::compare(a, b, std::lround(t1 * 1000), std::lround(t2 * 1000));
    if (!why.empty())
        fail(d, why);
}

void AcceptanceCase::TestBody()
{
    std::vector<Directive> all = readCase(g_caseDir + "/case.txt");
    ASSERT_FALSE(all.empty()) << "no directives in " << g_caseDir << "/case.txt";
    if (g_uncachedOnly) {
        std::string why;
        all = uncachedOnly(all, why);
        if (all.empty())
            GTEST_SKIP() << why;
    }

    // The scratch folder: the player's initial directory, with a copy of the case (placeholders
    // filled in) that the player and the peers read.
    if (!g_keepDir.empty()) {
        std::error_code ec;
        fs::remove_all(g_keepDir, ec);
        fs::create_directories(g_keepDir);
        m_scratch = fs::absolute(g_keepDir).string();
    } else {
        std::string templ = (fs::temp_directory_path() / "telvora-accept-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_scratch = templ;
    }
    chmod(m_scratch.c_str(), 0755);
    m_case = m_scratch + "/case";
    fs::copy(g_caseDir, m_case, fs::copy_options::recursive);

    // Set-up directives first; the checks follow the play run they come after.
    std::vector<const Directive*> checks, checksAgain;
    bool again = false;
    std::string serveDir;
    bool silent = false;
    std::vector<const Directive*> generate, peers;
    double againDur = -1;
    for (const auto& d : all) {
        const std::string& n = d.name();
        double v;
        mode_t mode = 0;
        if (n == "play" && d.words.size() == 2)
            m_play = d.words[1];
        else if (n == "size" && d.words.size() == 3) {
            double w, h;
            if (number(d, 1, w) && number(d, 2, h))
                m_width = int(w), m_height = int(h);
        } else if (n == "dur" && d.words.size() == 2 && number(d, 1, v))
            m_dur = v;
        else if (n == "config" && d.words.size() == 2)
            m_config = m_case + "/" + d.words[1];
        else if (n == "args")
            m_args.insert(m_args.end(), d.words.begin() + 1, d.words.end());
        else if (n == "clock" && d.words.size() == 2)
            m_clock = d.words[1];
        else if (n == "serve" && d.words.size() >= 2 && serveOptions(d)) {
            serveDir = d.words[1];
        } else if (n == "replace" && d.words.size() == 4 && number(d, 1, v))
            m_replace.push_back({v, d.words[2], d.words[3]});
        else if (n == "kill" && d.words.size() == 2 && number(d, 1, v))
            m_killAt = v;
        else if (n == "term" && d.words.size() == 3 && number(d, 1, v) && number(d, 2, m_termWithin)) {
            m_termAt = v;
            m_signals.push_back({v, SIGTERM, true});
        } else if (n == "signal" && d.words.size() == 3 && number(d, 1, v) && signalNumber(d.words[2]) > 0)
            m_signals.push_back({v, signalNumber(d.words[2]), false});
        else if (n == "clockstep" && d.words.size() == 3 && number(d, 1, v)) {
            double seconds = 0;
            if (number(d, 2, seconds))
                m_clockSteps.push_back({v, seconds});
        }
        else if (n == "private" && d.words.size() == 1)
            m_private = true;
        else if (n == "chmod" && d.words.size() == 3 && d.words[2].find("..") == std::string::npos &&
                 parseMode(d.words[1], mode))
            m_modes.push_back({d.words[2], mode});
        else if (n == "nooverride" && d.words.size() == 1)
            m_noOverride = true;
        else if (n == "faults" && (d.words.size() == 4 || (d.words.size() <= 6 && d.words[1] == "product")) &&
                 (d.words[1] == "product" || number(d, 1, v))) {
            double seconds = 0, settle = 0, passes = 1;
            const bool page = d.words.size() > 4 && d.words.back() == "page";
            const size_t counted = d.words.size() - (page ? 1 : 0);
            if (d.words[1] == "product" && number(d, 2, v) && number(d, 3, settle) &&
                (counted == 4 || (counted == 5 && number(d, 4, passes) && passes >= 1 && passes <= kMaxProductPasses)))
                m_faults.makeProduct(uint32_t(v), settle, int(passes), page);
            else if (d.words[1] != "product" && number(d, 2, seconds) && number(d, 3, settle))
                m_faults.make(uint32_t(v), seconds, settle);
            // Frames keep to the wall clock, so that a stall shows as a gap in their names.
            m_wallClock = true;
            if (m_faults.readOnlyFrom() >= 0) {
                m_immutableFrom = m_faults.readOnlyFrom();
                m_immutableTo = m_faults.readOnlyTo();
            }
        }
        else if (n == "corrupt" && d.words.size() == 2 && d.words[1].find("..") == std::string::npos)
            m_corrupt.push_back(d.words[1]);
        else if (n == "immutable" && d.words.size() == 3 && number(d, 1, m_immutableFrom) &&
                 number(d, 2, m_immutableTo))
            ;
        else if (n == "hostname" && (d.words.size() == 2 || (d.words.size() == 4 && d.words[2] == "from")) &&
                 (d.words.size() == 2 || number(d, 3, v)))
            m_hostName.set(d.words[1], d.words.size() == 4 ? v : 0);
        else if (n == "fullfs" && d.words.size() == 3 && number(d, 1, v)) {
            double to = 0;
            if (number(d, 2, to))
                m_cacheFs.setWindow(v, to);
        } else if (n == "cachefs" && d.words.size() == 2 && number(d, 1, v) && v >= 1)
            m_cacheFsMiB = int(v);
        else if (n == "rocache" && d.words.size() == 2 && m_leftReadOnly.set(d.words[1]))
            ;
        else if (n == "cachefsfree" && d.words.size() == 2 && number(d, 1, v) && v >= 0)
            m_cacheFsFree = v;
        else if (n == "silent")
            silent = true;
        else if (n == "output" && d.words.size() == 2 && d.words[1] == "egl")
            m_egl = true;
        else if (n == "wallclock" && d.words.size() == 1)
            m_wallClock = true;
        else if (n == "cores" && d.words.size() == 2 && number(d, 1, v) && v >= 1)
            m_cores = int(v);
        else if (n == "starts" && d.words.size() == 2 && number(d, 1, v) && v >= 1 && v <= kMaxStarts)
            m_starts = int(v);
        else if (n == "pointer" && d.words.size() == 2)
            m_pointer = m_case + "/" + d.words[1];
        else if (n == "av" && d.words.size() == 7) {
            if (m_flipsRegion.empty())
                m_flipsRegion.assign(d.words.begin() + 1, d.words.begin() + 5);
            (again ? checksAgain : checks).push_back(&d);
        }
        else if (n == "generate" && d.words.size() == 3)
            generate.push_back(&d);
        else if (n == "peer" && d.words.size() == 4 && (d.words[2] == "tcp" || d.words[2] == "udp"))
            peers.push_back(&d);
        else if (n == "pending" || n == "slow" || (n == "sample" && d.words.size() == 2) ||
                 (n == "light" && d.words.size() == 1))
            ;
        else if (n == "status" && d.words.size() == 2 && number(d, 1, v))
            m_status = int(v);
        else if (n == "errors" && d.words.size() == 2 && d.words[1] == "allowed")
            m_errorsAllowed = true;
        else if (n == "again") {
            again = true;
            if (d.words.size() == 2 && number(d, 1, v))
                againDur = v;
        } else if (n == "play" || n == "size" || n == "dur" || n == "config" || n == "serve" || n == "generate" ||
                   n == "status" || n == "errors" || n == "clock" || n == "output" || n == "peer" ||
                   n == "replace" || n == "kill" || n == "term" || n == "private" || n == "pointer" ||
                   n == "wallclock" || n == "signal" || n == "clockstep" || n == "corrupt" || n == "immutable" ||
                   n == "starts" || n == "faults" || n == "chmod" || n == "nooverride" || n == "fullfs" ||
                   n == "cachefs" || n == "hostname" || n == "rocache" || n == "cachefsfree" || n == "cores")
            fail(d, "wrong arguments (see CASE-FORMAT.md)");
        else if (g_skipped.count(n))
            std::printf("%s: %s not judged in this run (--skip)\n", d.where().c_str(), n.c_str());
        else {
            if (n == "cachesize")
                m_watchCache = true;
            if (n == "silentheld")
                m_watchSilent = true;
            (again ? checksAgain : checks).push_back(&d);
        }
    }
    if (m_faults.active() && m_play.find(FaultSchedule::kPresentation) != std::string::npos)
        m_faults.playPresentation();
    if (m_faults.active())
        std::printf("%s", m_faults.describe().c_str());
    ASSERT_FALSE(m_play.empty() && m_config.empty()) << "case.txt has neither a play line nor a configuration";
    ASSERT_FALSE(m_hostName.active() && (serveDir.empty() || m_faults.active()))
        << "hostname: names the peer of a serve line, and goes with no faults line";
    // A folder only its owner may enter, as `mktemp -d` makes: what the player's helpers that
    // run as another user need must not lie below it.
    if (m_private)
        chmod(m_scratch.c_str(), 0700);
    if (HasFailure())
        return;

    // Storage damaged before the first start: random bytes where the player keeps a file.
    for (const std::string& file : m_corrupt) {
        const std::string target = m_scratch + "/" + file;
        fs::create_directories(fs::path(target).parent_path());
        const std::string out = commandOutput("head -c 65536 /dev/urandom > '" + target + "' 2>&1; echo rc=$?");
        ASSERT_NE(out.find("rc=0"), std::string::npos) << "corrupt " << file << ": " << out;
    }

    // Media made by the case's own commands, run in the copy of the case.
    for (const Directive* d : generate) {
        // The folder the file goes in is made first: a case's folder of served files may hold
        // nothing but what its commands make, and git keeps no empty folder.
        std::error_code made;
        fs::create_directories(fs::path(m_case + "/" + d->words[1]).parent_path(), made);
        // `{cases}`: the folder of all cases, where a generator that several cases share lives.
        // In a group of its own: a command's own redirection (`head -c N a > b`) is kept, not
        // overridden by the log's.
        const std::string cmd = "cd '" + m_case + "' && { " + replaceAll(d->words[2], "{cases}", QOV_ACCEPTANCE_CASES) +
                                "\n} >>'" + m_scratch + "/generate.log' 2>&1";
        int st = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0 && fs::exists(m_case + "/" + d->words[1]))
            << d->where() << ": the command did not make " << d->words[1] << "\n" << readAll(m_scratch + "/generate.log");
    }

    // The cache on a small file system of its own, before any peer or player inherits the mounts.
    if (m_cacheFsMiB > 0 || m_cacheFs.wanted() || m_faults.cacheFullFrom() >= 0 || m_faults.product() ||
        m_cacheFsFree >= 0 ||
        m_leftReadOnly.needsFileSystem()) {
        const std::string why = m_cacheFs.mount(m_scratch, m_cacheFsMiB > 0 ? m_cacheFsMiB : CacheFileSystem::kDefaultMiB);
        if (!why.empty())
            GTEST_SKIP() << "cachefs: " << why;
        if (m_cacheFsFree >= 0) {
            const std::string full = leaveFree(m_scratch + "/cachefs", m_cacheFsFree);
            ASSERT_TRUE(full.empty()) << full;
        }
    }
    if (!serveDir.empty()) {
        std::string why =
            m_peers.startHTTP(m_case + "/" + serveDir, m_scratch + "/http-peer.log", m_scratch + "/http-peer.go");
        ASSERT_TRUE(why.empty()) << why;
        m_subst["{http}"] = "127.0.0.1:" + std::to_string(m_peers.httpPort);
        if (m_hostName.active()) {
            m_hostName.start(m_scratch + "/names");
            m_subst["{httpname}"] = m_hostName.name() + ":" + std::to_string(m_peers.httpPort);
        }
    }
    if (m_faults.active()) {
        std::string why = m_faults.start(m_scratch);
        ASSERT_TRUE(why.empty()) << why;
        m_subst["{faults}"] = std::string(FaultSchedule::kHost) + ":" + std::to_string(m_faults.port());
    }
    if (silent) {
        std::string why = m_peers.startSilent(m_scratch, m_scratch + "/silent-peer.log");
        ASSERT_TRUE(why.empty()) << why;
        m_subst["{silent}"] = "127.0.0.1:" + std::to_string(m_peers.silentPort);
    }
    for (const Directive* d : peers) {
        const std::string& name = d->words[1];
        // `{cases}`, as in `generate`: where a server several cases share lives.
        std::string why = m_peers.startNamed(name, d->words[2] == "tcp",
                                             replaceAll(d->words[3], "{cases}", QOV_ACCEPTANCE_CASES), m_case,
                                             m_scratch + "/" + name + "-peer.log");
        ASSERT_TRUE(why.empty()) << d->where() << ": " << why;
        m_subst["{" + name + "}"] = "127.0.0.1:" + std::to_string(m_peers.named.back()->port);
    }
    m_subst["{case}"] = m_case;
    {
        for (const auto& e : fs::recursive_directory_iterator(m_case)) {
            if (!e.is_regular_file())
                continue;
            std::string text = readAll(e.path().string());
            if (!isText(text))
                continue;
            std::string filled = text;
            for (const auto& [k, v] : m_subst)
                filled = replaceAll(filled, k, v);
            if (filled != text)
                writeAll(e.path().string(), filled);
        }
    }
    if (m_egl) {
        std::string why = m_sound.start(m_scratch);
        ASSERT_TRUE(why.empty()) << why;
    }
    if (m_config.empty()) {
        m_config = m_scratch + "/cfg.xml";
        // A cache on the machine's own disk keeps a floor of 1 % free, not the product's 10 %: the
        // machine's other writers (builds beside the suite) are not the case's fault, and put a
        // tenth of a disk below the floor the whole suite failed on (a case's own configuration
        // too, where it names no floor). A case of the floor plays on
        // a file system of its own (`cachefs`, `fullfs`, `cachefsfree`), with the product's floor.
        const std::string config = "<?xml version='1.0' encoding='UTF-8'?>\n"
                                   "<configFile xmlns='http://www.morvanel.com/ns/qovconfig'>\n"
                                   "  <player><svgrender overScanMargin='0'/></player>\n"
                                   "</configFile>\n";
        writeAll(m_config, m_cacheFs.active() ? config : qovtest::shallowFloorConfig(config));
    } else if (!m_cacheFs.active() && m_config.rfind(m_case + "/", 0) == 0 && fs::exists(m_config)) {
        // The case's own configuration (its copy in the run's folder) keeps the same floor; one
        // the case names but does not have, or that is no configuration, stays as it is.
        const std::string own = readAll(m_config);
        const std::string floored = qovtest::shallowFloorConfig(own);
        if (floored != own && own.find("<configFile") != std::string::npos)
            writeAll(m_config, floored);
    }

    const PlayRun* firstRun = nullptr;
    auto judge = [&](PlayRun& run, const std::vector<const Directive*>& list, const char* which) {
        SCOPED_TRACE(std::string(which) + " run, scratch folder " + m_scratch);
        EXPECT_FALSE(run.timedOut) << "the player did not stop within " << m_dur + 60 << " s";
        // A run the case killed (`kill`) ends as killed; a later one (`again`) as the case says.
        EXPECT_EQ(run.status, run.killed ? 128 + SIGKILL : m_status)
            << "exit status; standard error:\n" << run.err.substr(0, 4000);
        EXPECT_FALSE(fs::exists(run.initialDir + "/log/telvora-crash.log"))
            << "crash log written:\n" << readAll(run.initialDir + "/log/telvora-crash.log").substr(0, 4000);
        if (m_status == 0) {
            size_t n = 0;
            EXPECT_EQ(countAt(run.log, "FATAL"), 0u) << caseLinesAt(run.log, "FATAL", &n);
        }
        if (!m_errorsAllowed) {
            size_t n = 0;
            EXPECT_EQ(countAt(run.log, "ERROR"), 0u) << caseLinesAt(run.log, "ERROR", &n);
        }
        // The case's own sound server stays until the case ends. A browser's helpers end when
        // they see their browser gone, which a player killed takes with it (a parent-death
        // signal): a process still ending then is given until kLeftOverPatience to go, one left
        // running stays past it.
        std::vector<std::string> left;
        for (const auto deadline = std::chrono::steady_clock::now() + kLeftOverPatience;;) {
            left = processesNaming(m_scratch);
            left.erase(std::remove_if(left.begin(), left.end(),
                                      [&](const std::string& l) {
                                          const int pid = std::atoi(l.c_str());
                                          return pid > 0 && (pid == m_sound.server.pid || pid == m_sound.keepAlive.pid ||
                                                             m_peers.owns(pid));
                                      }),
                       left.end());
            if (left.empty() || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(left.empty()) << "processes left running:\n" << [&] {
            std::string s;
            for (const auto& l : left)
                s += l + "\n";
            return s;
        }();
        if (&run == firstRun)
            judgeTerm(run);
        for (const Directive* d : list)
            check(*d, run);
    };

    // Chromium's own pictures, taken before the player starts, so that none of its processes
    // are about when the player's are looked for.
    for (const Directive* d : checks) {
        if (d->name() != "browser" || d->words.size() != 8)
            continue;
        std::string url = d->words[6];
        for (const auto& [k, v] : m_subst)
            url = replaceAll(url, k, v);
        const std::string tag = std::to_string(d->line);
        const std::string out = m_scratch + "/chromium-" + tag + ".png";
        commandOutput(browserScreenshot(url, std::atoi(d->words[4].c_str()), std::atoi(d->words[5].c_str()),
                                        m_scratch + "/chromium-profile-" + tag, out));
        m_mapShots[d->line] = out;
    }
    // `starts N`: the earlier starts, each judged by the first run's checks with its peers up,
    // its frames and log then kept aside, so that the next start begins as after a reboot.
    for (int k = 1; k < m_starts; ++k) {
        PlayRun earlier;
        play(earlier, true);
        judge(earlier, checks, ("start " + std::to_string(k) + " of " + std::to_string(m_starts) + ", first").c_str());
        keepStartAside(m_scratch, k);
        const std::string left = m_leftReadOnly.apply(m_scratch);
        ASSERT_TRUE(left.empty()) << left;
    }
    PlayRun first;
    firstRun = &first;
    play(first, true);
    m_peers.stopAll();
    struct StopSound {
        SoundPeer& s;
        ~StopSound() { s.stop(); }
    } stopSound{m_sound};
    m_faults.stop();
    if (m_faults.active()) {
        // Judged on the frame written last: a document opened again names its frames from 0 again,
        // so the last is the one of the highest running number, not of the latest time.
        double last = 0;
        long newest = -1;
        for (const Frame& f : first.frames)
            if (f.number > newest) {
                newest = f.number;
                last = double(f.ms) / 1000;
            }
        for (const std::string& line : m_faults.checks(last))
            m_faultChecks.push_back({0, splitWords(line)});
        for (const Directive& d : m_faultChecks)
            checks.push_back(&d);
        const std::string gap = m_faults.judgeGaps();
        EXPECT_TRUE(gap.empty()) << "faults: " << gap;
        const std::string asked = m_faults.judgeRequestRate();
        EXPECT_TRUE(asked.empty()) << "faults: " << asked;
        const std::string product = m_faults.judgeProduct();
        EXPECT_TRUE(product.empty()) << "faults: " << product;
    }
    judge(first, checks, "first");
    EXPECT_TRUE(m_immutableError.empty()) << "immutable: " << m_immutableError;
    if (m_cacheFs.active()) {
        const std::string full = m_cacheFs.judge();
        EXPECT_TRUE(full.empty()) << "cachefs: " << full;
    }
    if (again) {
        if (againDur > 0)
            m_dur = againDur;
        const std::string modes = applyModes(m_scratch, m_modes);
        ASSERT_TRUE(modes.empty()) << modes;
        const std::string left = m_leftReadOnly.apply(m_scratch);
        ASSERT_TRUE(left.empty()) << left;
        PlayRun second;
        play(second, false);
        judge(second, checksAgain, "second");
    }
    for (const auto& l : processesNaming(m_scratch))
        kill(std::atoi(l.c_str()), SIGKILL);
    m_cacheFs.unmount();
    if (g_keepDir.empty() && !HasFailure()) {
        std::error_code ec;
        fs::remove_all(m_scratch, ec);
    } else {
        std::printf("frames and logs kept in %s\n", m_scratch.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc)
            g_keepDir = argv[++i];
        else if (a == "--uncached")
            g_uncachedOnly = true;
        else if (a == "--skip" && i + 1 < argc)
            g_skipped.insert(argv[++i]);
        else if (g_caseDir.empty())
            g_caseDir = a;
    }
    if (g_caseDir.empty()) {
        std::fprintf(stderr, "usage: %s [--keep DIR] [--uncached] [--skip CHECK]... CASE-FOLDER\n", argv[0]);
        return 2;
    }
    g_caseDir = fs::absolute(g_caseDir).lexically_normal().string();
    if (!g_caseDir.empty() && g_caseDir.back() == '/')
        g_caseDir.pop_back();
    const std::string name = fs::path(g_caseDir).filename().string();
    std::string testName = name;
    std::replace(testName.begin(), testName.end(), '-', '_');
    ::testing::RegisterTest("Acceptance", testName.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new AcceptanceCase; });
    return RUN_ALL_TESTS();
}
