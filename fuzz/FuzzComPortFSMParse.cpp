// Protocol descriptions from arbitrary bytes: the reader either fails with a text that names a
// position, or gives a machine within the limits whose start-up step returns.
#include "device/comportfsm/FSM.h"
#include "device/comportfsm/Limits.h"
#include "utils/XMLReader.h"
#include "utils/qovlog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        qovlog::configureBasic(true, true);
        comport::FSM::init();
        return true;
    }();
    (void)ready;
    if (size > 256 * 1024)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    XMLReader reader(0, nullptr);
    if (!reader.initForString(text))
        return 0;
    comport::FSM fsm;
    std::string error;
    if (!fsm.parseFromXML(reader, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (fsm.m_mapStates.size() > comport::MAX_STATES || fsm.m_lstGlobalVariables.size() > comport::MAX_PARAMS)
        std::abort();
    // Info, not trace: a cycle of always-taken transitions then runs its 10,000 steps quickly.
    fsm.m_eLogLevel = comport::FSM::Info;
    fsm.init(svg::UTCClockValue(int64_t(1700000000) * 1000000000));
    fsm.receiveChar(svg::UTCClockValue(int64_t(1700000001) * 1000000000), 'x');
    return 0;
}
