// Fuzzes linkminder's rtnetlink walker: any datagram leaves the link model within its bounds.
#include "linkminder/NetState.h"

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace linkminder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fds[2] = {-1, -1};
    if (fds[0] < 0 && socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0)
        abort();
    static net_state st;
    net_state_init(&st, "v0");
    // Two datagrams from one input: the model must survive state carried between them.
    size_t half = size / 2;
    for (auto [p, n] : {std::pair{data, half}, std::pair{data + half, size - half}}) {
        if (n == 0 || n > 8192)
            continue;
        if (send(fds[1], p, n, 0) != static_cast<ssize_t>(n))
            abort();
        read_rtmsgs(fds[0], &st, 0);
    }
    int valid = 0;
    for (const tracked_link& l : st.links) {
        if (l.in_nr_zconf < 0 || l.in_nr_zconf > l.in_nr_addr || l.in_nr_addr > kMaxAddrs)
            abort();
        if (l.if_name[kIfNameSize - 1] != 0)
            abort();
        valid += (l.track_flags & LINK_VALID) ? 1 : 0;
    }
    if (valid != st.nr_valid)
        abort();
    link_status_text(&st, link_status(&st));
    return 0;
}
