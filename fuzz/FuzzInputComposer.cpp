// The key composer over arbitrary key sequences: every answer is 0 or a Unicode scalar value,
// and a composer is idle again after reset.
#include "device/svgrender/InputKeyComposer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputKeyComposer c;
    // Each two bytes pick a key: the starters and ignored keys often, any 32-bit value sometimes.
    for (size_t i = 0; i + 1 < size; i += 2) {
        int key;
        uint8_t sel = data[i], v = data[i + 1];
        if (sel < 64)
            key = static_cast<int>(InputKeyComposer::s_aiComposeStarters[v % InputKeyComposer::s_nComposeStarters]);
        else if (sel < 80)
            key = InputKeyComposer::s_aiComposeIgnored[v % InputKeyComposer::s_nComposeIgnored];
        else if (sel < 200)
            key = 0x20 + v;
        else if (i + 5 < size) {
            uint32_t raw;
            std::memcpy(&raw, data + i + 2, 4);
            key = static_cast<int>(raw);
            i += 4;
        } else
            key = v;
        int out = c.lookup(key);
        if (out < 0 || out > 0x10FFFF)
            std::abort();
    }
    c.reset();
    if (c.lookup('a') != 'a')
        std::abort();
    return 0;
}
