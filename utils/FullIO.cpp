#include "utils/FullIO.h"

#include <cerrno>
#include <unistd.h>

int write_full(int fd, const void* buffer, uint64_t length, uint64_t* written)
{
    const char* p = static_cast<const char*>(buffer);
    uint64_t done = 0;
    do {
        ssize_t n = ::write(fd, p + done, static_cast<size_t>(length - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (written)
                *written = done;
            return -1;
        }
        done += static_cast<uint64_t>(n);
    } while (done < length);
    if (written)
        *written = done;
    return 0;
}

int read_full(int fd, void* buffer, uint64_t length, uint64_t* read)
{
    char* p = static_cast<char*>(buffer);
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, p + done, static_cast<size_t>(length - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (read)
                *read = done;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    if (read)
        *read = done;
    return 0;
}
