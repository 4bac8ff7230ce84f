// Key identifiers with modifier words from arbitrary text (access keys of documents, key events
// of the shared-variable channel): no crash, no undefined behaviour; a code that parses prints
// as a key identifier that parses back to the same code.
#include "device/svglib/dom/KeyIdentifier.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    int32_t code = 0, state = 0;
    svg::parseKeyIdentifierAndModifiers(text, code, state);
    int32_t plain = svg::getKeyIdentifierFromString(text);
    for (int32_t c : {code, plain}) {
        std::string printed = svg::getKeyIdentifierString(c);
        if (c >= 1 && svg::getKeyIdentifierFromString(printed) != c)
            std::abort();
        (void)svg::windowsKeyFromKeyIdentifier(c, state);
    }
    return 0;
}
