// fsm-run: one protocol machine on a simulated line, for trying a protocol description by hand.
//
//   fsm-run PROTOCOL.xml [--cmd NAME [--arg VALUE]...] [--bytes HEX]... [--time SECONDS]
//           [--level trace|debug|info|warning|error]
//
// The machine runs on COM1 of a step automaton (a clock of its own, no device). The command is
// posted to the protocol's target, each --bytes string arrives from the "device" once the machine
// has settled, then the clock jumps from deadline to deadline for --time seconds (5 by default).
// Printed: the bytes the machine sends ("sent"), then the reports in the order they were made
// ("report 7" received bytes, "report 0" events, "report 9" shared-variable updates), then the
// machine log from --level up (trace by default). A protocol that fails to parse prints the
// parser's text and exits with 1; a HEX pair that is not two hex digits is reported and dropped.
#include "device/comportfsm/testing/StepAutomaton.h"
#include "utils/StringUtils.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kPort = 1;
constexpr int64_t kStart = 1704067200LL * 1000000000LL; // 2024-01-01 00:00:00 UTC
constexpr int kMaxDeadlines = 100000;

int usage(const char* why)
{
    std::fprintf(stderr,
                 "fsm-run: %s\n"
                 "usage: fsm-run PROTOCOL.xml [--cmd NAME [--arg VALUE]...] [--bytes HEX]... [--time SECONDS]\n"
                 "               [--level trace|debug|info|warning|error]\n",
                 why);
    return 2;
}

// Pairs of hex digits; blanks and colons between bytes are allowed. Anything else is reported
// and dropped (a lone last digit too).
std::string parseHex(const std::string& text)
{
    std::string bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == ':') {
            ++i;
            continue;
        }
        const std::string pair = text.substr(i, 2);
        const int high = hexValue(text[i]);
        const int low = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0)
            std::fprintf(stderr, "fsm-run: '%s' at offset %zu of --bytes is not a hex byte, dropped\n", pair.c_str(),
                         i);
        else
            bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return bytes;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : " %02x", c);
        out += buf;
    }
    return out;
}

// Control bytes as "&#x..;" so a line stays one line (the log quotes received bytes).
std::string printable(const std::string& text)
{
    std::string out;
    char buf[8];
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "&#x%X;", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

const char* levelName(int level)
{
    static const char* const kNames[] = {"trace", "debug", "info", "warning", "error"};
    return level >= 0 && level <= 4 ? kNames[level] : "?";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("no protocol file");
    std::string file, command;
    std::vector<std::string> args, inputs;
    double seconds = 5;
    int level = comport::FSM::Trace;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const bool hasValue = i + 1 < argc;
        if (opt == "--cmd" && hasValue)
            command = argv[++i];
        else if (opt == "--arg" && hasValue)
            args.push_back(argv[++i]);
        else if (opt == "--bytes" && hasValue)
            inputs.push_back(parseHex(argv[++i]));
        else if (opt == "--time" && hasValue) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (*end || !(seconds >= 0 && seconds <= 86400))
                return usage("--time takes seconds from 0 to 86400");
        } else if (opt == "--level" && hasValue) {
            const std::string name = argv[++i];
            level = -1;
            for (int l = 0; l <= 4; ++l)
                if (name == levelName(l))
                    level = l;
            if (level < 0)
                return usage("unknown --level");
        } else if (opt.rfind("--", 0) == 0)
            return usage(("unknown option or missing value: " + opt).c_str());
        else if (file.empty())
            file = opt;
        else
            return usage("more than one protocol file");
    }
    if (file.empty())
        return usage("no protocol file");
    if (!args.empty() && command.empty())
        return usage("--arg without --cmd");

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fsm-run: cannot read '%s': %s\n", file.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string protocol((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    qovlog::configureBasic(true, true); // the machine log is printed below; the module log stays quiet
    comport::FSM::init();
    struct Fini {
        ~Fini() { comport::FSM::fini(); }
    } fini;
    comport::sim::StepAutomaton automaton(kStart);
    automaton.setIOLog(true);
    comport::Automaton::SerialPortConfig config;
    config.m_iPortNumber = kPort;
    config.m_strDev = "sim";
    std::string error;
    if (!automaton.openSerialPort(config, protocol, error)) {
        std::fprintf(stderr, "fsm-run: %s\n", error.c_str());
        return 1;
    }
    automaton.setLogLevel(kPort, static_cast<comport::FSM::LogLevel>(level));
    if (!automaton.start()) {
        std::fprintf(stderr, "fsm-run: the device-control thread did not start\n");
        return 1;
    }
    bool settled = automaton.waitIdle();
    if (settled && !command.empty()) {
        automaton.postCommand(automaton.getProtocolTarget(kPort), command, automaton.getTime(), args);
        settled = automaton.waitIdle();
    }
    for (const std::string& bytes : inputs) {
        if (!settled || bytes.empty())
            continue;
        automaton.inject(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_RECEIVED, automaton.getTime(), kPort,
                                                          bytes));
        settled = automaton.waitIdle();
    }
    const int64_t end = kStart + static_cast<int64_t>(seconds * 1e9);
    for (int i = 0; settled && i < kMaxDeadlines; ++i) {
        int64_t requested = -1;
        if (!automaton.waitIdle(&requested) || requested < 0 ||
            automaton.time() + std::max<int64_t>(requested, 1) * 1000 > end)
            break;
        automaton.runToNextDeadline();
    }
    if (!settled)
        std::fprintf(stderr, "fsm-run: the machine did not settle within 20 s\n");
    std::list<comport::Automaton::IOLogEntry> io;
    automaton.readIOLog(io);
    std::list<comport::FSM::LogMessage> log;
    automaton.readFSMLog(kPort, log);
    automaton.shutdown();

    for (const auto& [port, bytes] : automaton.writes())
        std::printf("sent COM%d: %s\n", port, hex(bytes).c_str());
    for (const auto& e : io) {
        static const int kKinds[] = {svg::OrderedReport::COM_RECEIVED, -1, svg::OrderedReport::INPUT_EVENT,
                                     svg::OrderedReport::SHARED_VARIABLE};
        if (e.m_iType >= 0 && e.m_iType <= 3 && kKinds[e.m_iType] >= 0)
            std::printf("report %d COM%d: %s\n", kKinds[e.m_iType], e.m_iPort, printable(e.m_strText).c_str());
    }
    for (const auto& m : log) {
        const int64_t since = m.m_tTime - kStart;
        std::printf("log %+.3f %s [%s]%s%s %s\n", static_cast<double>(since) / 1e9, levelName(m.m_iLevel),
                    printable(m.m_strState).c_str(), m.m_strCommand.empty() ? "" : " ",
                    printable(m.m_strCommand).c_str(), printable(m.m_strText).c_str());
    }
    return settled ? 0 : 1;
}
