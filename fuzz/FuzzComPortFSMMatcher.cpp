// The input byte matcher: the first byte says "match" (odd) or "data" (even), the bytes up to
// the next NUL are the source, the rest is the byte stream from the device. After every result
// other than "advanced" the transition is armed again, as a state does. Captures stay within
// their bound; no crash, no undefined behaviour.
#include "device/comportfsm/FSM.h"
#include "device/comportfsm/Limits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256 * 1024)
        return 0;
    const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = all.find('\0');
    comport::FSM fsm;
    fsm.setVariable("PARAM1", "ab");
    comport::FSM::InputCharTransition t;
    t.m_bMatch = (data[0] & 1) != 0;
    t.m_strSource = all.substr(0, nul);
    const std::string stream = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    t.match(fsm, true);
    for (char b : stream) {
        fsm.m_ucChar = static_cast<unsigned char>(b);
        fsm.m_bCharPending = true;
        fsm.m_bCharConsumed = false;
        const int result = t.match(fsm, false);
        if (result != comport::FSM::TAKE && result != comport::FSM::NO && result != comport::FSM::ADVANCED)
            std::abort();
        for (const auto& capture : t.m_vCaptures)
            if (capture.size() > comport::MAX_CAPTURE_BYTES)
                std::abort();
        if (t.m_strPattern.size() > comport::MAX_PATTERN_BYTES)
            std::abort();
        if (result != comport::FSM::ADVANCED)
            t.match(fsm, true);
        fsm.m_lstLog.clear();
    }
    return 0;
}
