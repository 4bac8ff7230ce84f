// VideoSystem: the system calls the capture makes on the video device and /dev/mem, so that a
// test can answer them. The default implementation passes them to the kernel.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace outsnap {

class VideoSystem {
public:
    virtual ~VideoSystem();
    // Each follows its system call: -1 (MAP_FAILED for map) with errno set on failure.
    virtual int open(const char* path, int flags);
    virtual int ioctl(int fd, unsigned long request, void* arg);
    virtual void* map(size_t length, int prot, int flags, int fd, off_t offset);
    virtual int unmap(void* addr, size_t length);
    virtual int close(int fd);
};

} // namespace outsnap
