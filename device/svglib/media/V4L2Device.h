// svg::V4L2Device: the system calls the camera source makes on a capture device node (resolve,
// open, ioctl, mmap, munmap, close, fstat), so that a test can put a scripted device behind them.
// The default forwards to the system. Thread-safe as the system calls are; an installed device
// must outlive every source that uses it.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace svg {

class V4L2Device {
public:
    virtual ~V4L2Device();

    // The canonical path of `path`, or "" when it does not resolve.
    virtual std::string realPath(const std::string& path);
    // The system's conventions: -1 with errno on failure.
    virtual int open(const char* path, int flags);
    virtual int ioctl(int fd, unsigned long request, void* arg);
    virtual void* mmap(size_t length, int prot, int flags, int fd, off_t offset); // MAP_FAILED on failure
    virtual int munmap(void* address, size_t length);
    virtual int close(int fd);
    virtual int fstat(int fd, struct stat* st);

    // The installed device, else the system's.
    static V4L2Device& current();
    // Null (the default): the system. Tests install a scripted device before opening a source.
    static V4L2Device* ms_pDevice;
};

} // namespace svg
