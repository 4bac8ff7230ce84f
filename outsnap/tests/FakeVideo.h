// FakeVideo: a video output device for the capture tests. It answers VIDIOC_G_FMT and
// VIDIOC_QUERYBUF from its fields and maps its buffers from one memfd, at each buffer's offset,
// for the device and for /dev/mem alike; it records how it was opened and mapped.
#pragma once

#include "outsnap/VideoSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace outsnaptest {

class FakeVideo : public outsnap::VideoSystem {
public:
    std::string devicePath = "/dev/video1";
    v4l2_pix_format pix{};
    std::vector<v4l2_buffer> buffers;  // index, length and m.offset as the device reports them
    std::vector<uint8_t> memory;       // the device's memory; offsets index into it

    // What the capture did.
    std::vector<std::pair<std::string, int>> opened;  // path, flags
    std::vector<int> mapProts, mapFlags;
    int openFds = 0;

    FakeVideo() {}
    ~FakeVideo() override
    {
        if (m_memfd >= 0)
            ::close(m_memfd);
    }

    // One buffer of `length` bytes after the ones already added.
    v4l2_buffer& addBuffer(size_t length, uint32_t flags, long sec, long usec)
    {
        v4l2_buffer b;
        memset(&b, 0, sizeof b);
        b.index = static_cast<uint32_t>(buffers.size());
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_MMAP;
        b.flags = flags;
        b.timestamp.tv_sec = sec;
        b.timestamp.tv_usec = usec;
        b.length = static_cast<uint32_t>(length);
        b.m.offset = static_cast<uint32_t>((memory.size() + 4095) / 4096 * 4096);
        memory.resize(b.m.offset + length);
        buffers.push_back(b);
        return buffers.back();
    }

    int open(const char* path, int flags) override
    {
        opened.emplace_back(path, flags);
        if (path != devicePath && strcmp(path, "/dev/mem") != 0) {
            errno = ENOENT;
            return -1;
        }
        if (m_memfd < 0) {
            m_memfd = memfd_create("fake-video", MFD_CLOEXEC);
            if (m_memfd < 0 || ftruncate(m_memfd, static_cast<off_t>(memory.size())) != 0 ||
                pwrite(m_memfd, memory.data(), memory.size(), 0) != static_cast<ssize_t>(memory.size()))
                return -1;
        }
        ++openFds;
        return dup(m_memfd);
    }
    int ioctl(int, unsigned long request, void* arg) override
    {
        if (request == VIDIOC_G_FMT) {
            auto* f = static_cast<v4l2_format*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
                errno = EINVAL;
                return -1;
            }
            f->fmt.pix = pix;
            return 0;
        }
        if (request == VIDIOC_QUERYBUF) {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || b->memory != V4L2_MEMORY_MMAP || b->index >= buffers.size()) {
                errno = EINVAL;
                return -1;
            }
            *b = buffers[b->index];
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }
    void* map(size_t length, int prot, int flags, int fd, off_t offset) override
    {
        mapProts.push_back(prot);
        mapFlags.push_back(flags);
        return ::mmap(nullptr, length, prot, flags, fd, offset);
    }
    int close(int fd) override
    {
        --openFds;
        return ::close(fd);
    }

private:
    int m_memfd = -1;
};

} // namespace outsnaptest
