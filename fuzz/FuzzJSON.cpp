// Fuzzes JSON::parse; whatever parses must write out as text that parses back to the same text.
#include "utils/JSON.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    JSON::Ptr v = JSON::parse(text);
    if (!v)
        return 0;
    for (int indent : {-1, 0}) {
        std::string once;
        v->stringify(once, indent);
        JSON::Ptr again = JSON::parse(once);
        if (!again)
            abort();
        std::string twice;
        again->stringify(twice, indent);
        if (once != twice)
            abort();
    }
    JSON::Ptr copy = v->dup();
    (void)copy->getPath("a.0.b");
    return 0;
}
