// Fuzzes linkminder's hardware-type readers over the same bytes as cpuinfo and identifiers.
#include "linkminder/Leds.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> buf(data, data + size);
    buf.push_back(0);
    FILE* f = fmemopen(buf.data(), size ? size : 1, "r");
    if (!f)
        return 0;
    int a = linkminder::hw_type_from_cpuinfo(f);
    rewind(f);
    int b = linkminder::hw_type_from_identifiers(f);
    fclose(f);
    if (a < 0 || a > 3 || !(b == -1 || b == 4 || b == 5))
        abort();
    return 0;
}
