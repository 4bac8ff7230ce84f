// Expressions and format templates over a variable table: the input's lines before the first
// NUL are "name=value" variables, the rest is the text given to eval and to format. No crash,
// no undefined behaviour; the template output stays within its bound.
#include "device/comportfsm/FSM.h"
#include "device/comportfsm/Limits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t nul = all.find('\0');
    const std::string table = nul == std::string::npos ? std::string() : all.substr(0, nul);
    const std::string text = nul == std::string::npos ? all : all.substr(nul + 1);
    comport::FSM fsm;
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        const std::string line = table.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fsm.setVariable(line.substr(0, eq), line.substr(eq + 1));
        start = end + 1;
    }
    (void)fsm.eval(text);
    const std::string out = fsm.format(text);
    // The cut keeps whole UTF-8 sequences, so it may stop a few bytes short, never past.
    if (out.size() > comport::MAX_TEMPLATE_OUTPUT)
        std::abort();
    fsm.m_lstLog.clear();
    return 0;
}
