// The display fixture machine (device/comportfsm/tests/data/display.xml) fed arbitrary device
// bytes, commands and timeouts. Input bytes below 0xF0 arrive from the device; 0xF0 fires the
// next timer; 0xF1 n starts command n (of five, one unknown); 0xF2 n moves the clock n * 10 ms
// and checks timers. Every step returns within the per-step transition bound and leaves a
// state that exists.
#include "device/comportfsm/FSM.h"
#include "utils/XMLReader.h"
#include "utils/qovlog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The logging quiet, the vocabulary interned and the fixture read, once.
struct Fixture {
    Fixture()
    {
        qovlog::configureBasic(true, true);
        comport::FSM::init();
        std::ifstream in(QOV_COMPORT_FIXTURE, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text.empty())
            std::abort();
    }
    std::string text;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fixture fixture;
    if (size > 16 * 1024)
        return 0;
    XMLReader reader(0, nullptr);
    comport::FSM fsm;
    std::string error;
    if (!reader.initForString(fixture.text) || !fsm.parseFromXML(reader, error))
        std::abort();
    fsm.m_eLogLevel = comport::FSM::Trace;
    int64_t now = int64_t(1700000000) * 1000000000;
    fsm.init(svg::UTCClockValue(now));
    static const char* const kCommands[] = {"PowerOn", "PowerOff", "Query", "Ping", "Reboot"};
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b < 0xF0) {
            fsm.receiveChar(svg::UTCClockValue(now), b);
        } else if (b == 0xF0) {
            if (fsm.m_tNextTimeout > now)
                now = fsm.m_tNextTimeout;
            fsm.timeout(svg::UTCClockValue(now));
        } else if (b == 0xF1 && i + 1 < size) {
            fsm.startCommand(svg::UTCClockValue(now), kCommands[data[++i] % 5], {});
        } else if (b == 0xF2 && i + 1 < size) {
            now += int64_t(data[++i]) * 10000000;
            if (fsm.m_tNextTimeout > 0 && fsm.m_tNextTimeout <= now)
                fsm.timeout(svg::UTCClockValue(now));
        }
        if (fsm.m_mapStates.find(fsm.m_strState) == fsm.m_mapStates.end())
            std::abort();
        fsm.m_vOutput.clear();
        fsm.m_lstLog.clear();
    }
    return 0;
}
