// Fuzzes linkminder's reader of the DHCP client's PID file: a PID it accepts is a positive int.
#include "linkminder/DhcpClient.h"

#include <climits>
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
    long raw = 0;
    long pid = linkminder::parse_pid_file(f, &raw);
    if (pid > INT_MAX || pid < -2 || (pid > 0 && pid != raw))
        abort();
    fclose(f);
    return 0;
}
