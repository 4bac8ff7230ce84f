// Fuzzes fillgauge's mount list over any mount table: mount points stay unique.
#include "fillgauge/MountList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> buf(data, data + size);
    buf.push_back(0);
    FILE* f = fmemopen(buf.data(), size ? size : 1, "r");
    if (!f)
        return 0;
    fillgauge::MountList list;
    list.read(f);
    fclose(f);
    std::set<std::string> points;
    for (auto& e : list.entries())
        if (!points.insert(e.mount_point).second)
            abort();
    return 0;
}
