// Device control: the protocol machine, the Linux thread and the protocol reader beside what
// bounds them.
//  - FixtureFrames: the display fixture (device/comportfsm/tests/data/display.xml) on a query and
//    its status frame, again and again: a command that writes a frame and sets a timer, four
//    received bytes through a capture pattern, a shared-variable update, a key event. Per byte
//    beside the 86.8 us a byte takes on the wire at 115200 baud 8N1: x_115200 (above 1: the
//    machine keeps up with that many lines).
//  - RearmStorm: 32 input transitions of "%s{$PARAM1}" and a byte, PARAM1 64 bytes long, and
//    bytes that match none, so every byte re-makes all 32 patterns from their template. x_115200
//    as above.
//  - PtyByteToReport: a byte written at the far end of a pseudo-terminal until the device-control
//    thread has queued its report for the documents, beside the echo round trip of a byte
//    through a socat pair driven from Python (write at one end, read at the other, write back,
//    read): x_socat_echo.
//  - Parse500States: a 500-state protocol read into a machine, beside `xmllint --stream --noout`
//    on the same file with its process start-up (an empty document) taken out: x_xmllint.
#include "device/comportfsm/FSM.h"
#include "device/comportfsm/HdmiCec.h"
#include "device/comportfsm/PosixAutomaton.h"
#include "utils/XMLReader.h"
#include "utils/qovlog.h"
#include "bench/RunProgram.h"

#include "bench/TempPath.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double kByteNsAt115200 = 1e9 * 10 / 115200; // start, 8 data and stop bits
const char* const kNS = "http://www.morvanel.com/ns/qov";

struct Setup {
    Setup()
    {
        qovlog::configureBasic(true, true);
        comport::FSM::init();
    }
};
void setup()
{
    static Setup s;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool parse(comport::FSM& fsm, const std::string& text)
{
    XMLReader reader(0, nullptr);
    std::string error;
    return reader.initForString(text) && fsm.parseFromXML(reader, error);
}

double nsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void FixtureFrames(benchmark::State& state)
{
    setup();
    comport::FSM fsm;
    if (!parse(fsm, readFile(std::string(QOV_SOURCE_DIR) + "/device/comportfsm/tests/data/display.xml"))) {
        state.SkipWithError("fixture does not parse");
        return;
    }
    int64_t now = int64_t(1700000000) * 1000000000;
    fsm.init(svg::UTCClockValue(now));
    static const unsigned char kFrame[] = {0x02, 'S', '1', 0x03};
    int64_t bytes = 0, reports = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        now += 1000000;
        fsm.startCommand(svg::UTCClockValue(now), "Query", {});
        reports += static_cast<int64_t>(fsm.m_vOutput.size());
        for (unsigned char b : kFrame) {
            fsm.receiveChar(svg::UTCClockValue(now), b);
            reports += static_cast<int64_t>(fsm.m_vOutput.size());
        }
        bytes += sizeof kFrame;
        fsm.m_lstLog.clear();
    }
    const double perByte = nsSince(start) / double(bytes);
    if (fsm.m_strState != "idle" || reports != int64_t(state.iterations()) * 3)
        state.SkipWithError("the query did not complete");
    state.SetBytesProcessed(bytes);
    state.counters["ns_per_byte"] = perByte;
    state.counters["x_115200"] = kByteNsAt115200 / perByte;
}
BENCHMARK(FixtureFrames);

void RearmStorm(benchmark::State& state)
{
    setup();
    std::string body = "<state xml:id=\"startup\"><onStart command=\"arm\" goto=\"armed\"/></state>"
                       "<state xml:id=\"armed\">";
    for (int i = 0; i < 32; ++i)
        body += "<onInput match=\"%s{$PARAM1}" + std::string(1, char('A' + i % 26)) + "\"/>";
    body += "<onIgnored/></state>";
    comport::FSM fsm;
    if (!parse(fsm, std::string("<protocol xmlns=\"") + kNS + "\">" + body + "</protocol>")) {
        state.SkipWithError("storm protocol does not parse");
        return;
    }
    const svg::UTCClockValue now(int64_t(1700000000) * 1000000000);
    fsm.init(now);
    fsm.startCommand(now, "arm", {std::string(64, 'p')});
    int64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        fsm.receiveChar(now, 'z');
        ++bytes;
        if ((bytes & 1023) == 0)
            fsm.m_lstLog.clear();
    }
    const double perByte = nsSince(start) / double(bytes);
    if (fsm.m_strState != "armed")
        state.SkipWithError("left the armed state");
    state.counters["ns_per_byte"] = perByte;
    state.counters["x_115200"] = kByteNsAt115200 / perByte;
}
BENCHMARK(RearmStorm);

// Microseconds of one echo round trip through a socat pty pair, from Python; -1 when it fails.
double socatEchoMicros()
{
    std::string templ = qovbench::tempPath("bench-comport-XXXXXX");
    if (!mkdtemp(templ.data()))
        return -1;
    const std::string dir = templ;
    const std::string script = dir + "/echo.py";
    std::ofstream(script) << "import os, subprocess, sys, time, termios, tty\n"
                             "d = sys.argv[1]\n"
                             "p = subprocess.Popen(['socat', 'pty,raw,echo=0,link=' + d + '/a', 'pty,raw,echo=0,link='"
                             " + d + '/b'], stderr=subprocess.DEVNULL)\n"
                             "for _ in range(500):\n"
                             "    if os.path.exists(d + '/a') and os.path.exists(d + '/b'): break\n"
                             "    time.sleep(0.01)\n"
                             "time.sleep(0.1)\n"
                             "a = os.open(d + '/a', os.O_RDWR | os.O_NOCTTY); b = os.open(d + '/b', os.O_RDWR | "
                             "os.O_NOCTTY)\n"
                             "tty.setraw(a); tty.setraw(b)\n"
                             "n = 2000\n"
                             "t = time.perf_counter()\n"
                             "for _ in range(n):\n"
                             "    os.write(a, b'x'); os.read(b, 1); os.write(b, b'y'); os.read(a, 1)\n"
                             "print((time.perf_counter() - t) / n * 1e6)\n"
                             "p.terminate(); p.wait()\n";
    const std::string command = "python3 " + script + " " + dir;
    FILE* pipe = popen(command.c_str(), "r");
    double us = -1;
    if (pipe) {
        if (std::fscanf(pipe, "%lf", &us) != 1)
            us = -1;
        pclose(pipe);
    }
    std::remove(script.c_str());
    std::remove((dir + "/a").c_str());
    std::remove((dir + "/b").c_str());
    rmdir(dir.c_str());
    return us;
}

void PtyByteToReport(benchmark::State& state)
{
    setup();
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    termios t;
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    const std::string pts = ttyname(slave);
    std::string templ = qovbench::tempPath("bench-comport-lock-XXXXXX");
    const std::string locks = mkdtemp(templ.data()) ? templ : qovbench::tempPath("");
    {
        comport::PosixAutomaton automaton(false);
        automaton.setLockDir(locks);
        automaton.setRescanPeriod(std::chrono::hours(1));
        // The serial line alone: HDMI CEC needs an output device, which the bench has none of,
        // and refuses to start without one.
        automaton.setHdmiCec(nullptr);
        comport::Automaton::SerialPortConfig config;
        config.m_iPortNumber = 1;
        config.m_iBaudRate = 115200;
        config.m_strDev = pts.substr(5); // below /dev/
        std::string error;
        if (!automaton.openSerialPort(config, "", error)) {
            state.SkipWithError(("cannot open the line: " + error).c_str());
        } else if (!automaton.start()) {
            state.SkipWithError("the automaton's thread did not start");
        } else {
            // The thread flushes its lines when it starts: a byte is answered once it waits.
            bool ready = false;
            for (int i = 0; i < 100 && !ready; ++i) {
                if (write(master, "x", 1) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                while (automaton.readReport())
                    ready = true;
            }
            if (!ready)
                state.SkipWithError("the thread never read the line");
            int64_t rounds = 0;
            const auto start = std::chrono::steady_clock::now();
            for (auto _ : state) {
                if (write(master, "x", 1) != 1) {
                    state.SkipWithError("write failed");
                    break;
                }
                svg::ReportPtr report;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!(report = automaton.readReport()) && std::chrono::steady_clock::now() < limit)
                    std::this_thread::yield();
                if (!report) {
                    state.SkipWithError("no report");
                    break;
                }
                ++rounds;
            }
            const double us = nsSince(start) / 1000.0 / double(rounds ? rounds : 1);
            automaton.shutdown();
            const double peer = rounds > 0 ? socatEchoMicros() : -1;
            if (rounds > 0)
                state.counters["us_byte_to_report"] = us;
            if (peer > 0) {
                state.counters["us_socat_echo"] = peer;
                state.counters["x_socat_echo"] = peer / us;
            }
        }
    }
    close(master);
    close(slave);
    rmdir(locks.c_str());
}
BENCHMARK(PtyByteToReport)->UseRealTime()->Iterations(5000);

std::string fiveHundredStates()
{
    std::string s = std::string("<?xml version=\"1.0\"?>\n<protocol xmlns=\"") + kNS +
                    "\" startup=\"s0\" target=\"bench\">\n<config><param name=\"id\" value=\"1\"/></config>\n";
    for (int i = 0; i < 500; ++i) {
        const int next = (i + 1) % 500;
        char buf[1024];
        std::snprintf(buf, sizeof buf,
                      "<state xml:id=\"s%d\" desc=\"state %d\">\n"
                      "  <in><setTimer timer=\"t\" expiration=\"250ms\"/></in>\n"
                      "  <out><resetTimer timer=\"t\"/></out>\n"
                      "  <onStart command=\"c%d\" goto=\"s%d\"><write data=\"%%c{2}C%%c{48+id}%d%%c{3}\"/></onStart>\n"
                      "  <onInput match=\"%%c{2}S([0-9]*)%%c{3}\" goto=\"s%d\"><update name=\"v%d\" "
                      "value=\"%%s{$1}\"/></onInput>\n"
                      "  <onInput data=\"%%c{6}\"><complete status=\"success\"/></onInput>\n"
                      "  <onTimeout timer=\"t\" goto=\"s%d\"><log level=\"error\" message=\"none in %d\"/>"
                      "<complete status=\"failure\"/></onTimeout>\n"
                      "  <onIgnored/>\n"
                      "</state>\n",
                      i, i, i, next, i, next, i, next, i);
        s += buf;
    }
    return s + "</protocol>\n";
}

double g_xmllintSeconds = -1; // per run, start-up taken out; filled by the first benchmark

void XmllintStream500States(benchmark::State& state)
{
    std::string templ = qovbench::tempPath("bench-comport-parse-XXXXXX");
    if (!mkdtemp(templ.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string dir = templ, big = dir + "/states.xml", empty = dir + "/empty.xml";
    std::ofstream(big) << fiveHundredStates();
    std::ofstream(empty) << "<protocol/>\n";
    double total = 0, startup = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        int status = 0;
        const double a = qovbench::runOnce({"xmllint", "--stream", "--noout", big}, &status);
        const double b = qovbench::runOnce({"xmllint", "--stream", "--noout", empty});
        if (a < 0 || b < 0 || status != 0) {
            state.SkipWithError("xmllint failed");
            break;
        }
        total += a;
        startup += b;
        ++runs;
    }
    if (runs > 0) {
        g_xmllintSeconds = (total - startup) / double(runs);
        state.counters["us_xmllint"] = g_xmllintSeconds * 1e6;
    }
    std::remove(big.c_str());
    std::remove(empty.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(XmllintStream500States)->Iterations(200);

void Parse500States(benchmark::State& state)
{
    setup();
    const std::string text = fiveHundredStates();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        comport::FSM fsm;
        if (!parse(fsm, text) || fsm.m_mapStates.size() != 500) {
            state.SkipWithError("does not parse");
            break;
        }
        benchmark::DoNotOptimize(fsm.m_mapStates);
    }
    const double us = nsSince(start) / 1000.0 / double(state.iterations());
    state.counters["us_parse"] = us;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    if (g_xmllintSeconds > 0)
        state.counters["x_xmllint"] = g_xmllintSeconds * 1e6 / us;
}
BENCHMARK(Parse500States);

} // namespace
