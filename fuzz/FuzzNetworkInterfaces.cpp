// Fuzzes linkminder's reader of /etc/network/interfaces: a name it finds fits an interface name.
#include "linkminder/IfaceConfig.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> buf(data, data + size);
    buf.push_back(0);
    FILE* f = fmemopen(buf.data(), size ? size : 1, "r");
    if (!f)
        return 0;
    char name[17];
    memset(name, 'x', sizeof name);
    name[16] = 0;
    if (linkminder::find_watched_iface(f, name) == 0 && (strlen(name) > 15 || name[0] == 0))
        abort();
    fclose(f);
    return 0;
}
