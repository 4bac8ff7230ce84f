/*
 * Plays a V4L2 capture driver in memory, so code that goes through svg::V4L2Device can run without
 * a camera. A buffer goes round a loop: REQBUFS creates it, QBUF marks it queued, pushFrame fills
 * it and lists it in m_ready, and DQBUF hands it back until the next QBUF. Each listed frame also
 * puts one token in the eventfd that open returned, which lets a caller poll that descriptor as it
 * would a real device. One mutex covers this state, and ioctl holds it for the whole of doIoctl.
 * S_FMT comes before REQBUFS, because the format's image size sets the buffer length unless
 * bufferBytes is given.
 */
#include "device/svglib/media/testing/FakeV4L2Device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qovtest {

namespace {

// QUERYBUF and DQBUF give index * step and mmap divides it back, so buffer 2 has cookie 33554432.
// Indexes up to 255 fit the 32-bit m.offset.
constexpr off_t kOffsetStep = 1 << 24; // each buffer's mmap offset cookie

// Packs the first character into the lowest byte, the V4L2 fourcc order: "YUYV" gives 0x56595559.
// The string needs at least four characters.
uint32_t fcc(const char* s)
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Lets a method report an error in one return statement, in the system call manner of -1 with
// errno set.
int fail(int error)
{
    errno = error;
    return -1;
}

} // namespace

// Remembers the device it replaces, so nested fakes have to be destroyed in reverse order of
// construction.
FakeV4L2Device::FakeV4L2Device() : m_pPrevious(svg::V4L2Device::ms_pDevice)
{
    svg::V4L2Device::ms_pDevice = this;
}

FakeV4L2Device::~FakeV4L2Device()
{
    svg::V4L2Device::ms_pDevice = m_pPrevious;
    for (Buf& b : m_vBufs)
        if (b.memfd >= 0)
            ::close(b.memfd);
    if (m_iFd >= 0)
        ::close(m_iFd);
}

// For planar formats the line length is that of the luma plane alone. Chroma sizes round up for
// odd pictures: NV12 at 5x3 gives 15 + 2 * 3 * 2 = 27 bytes. A fourcc not listed here counts as
// four bytes per pixel.
void FakeV4L2Device::sizeOf(uint32_t f, uint32_t w, uint32_t h, uint32_t& bpl, uint32_t& image)
{
    if (f == fcc("YUYV") || f == fcc("YVYU") || f == fcc("UYVY") || f == fcc("VYUY")) {
        bpl = 2 * w, image = bpl * h;
    } else if (f == fcc("NV12") || f == fcc("NV21") || f == fcc("YU12") || f == fcc("YV12")) {
        bpl = w, image = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    } else if (f == fcc("NV16") || f == fcc("NV61") || f == fcc("422P")) {
        bpl = w, image = 2 * w * h;
    } else if (f == fcc("RGB3") || f == fcc("BGR3")) {
        bpl = 3 * w, image = bpl * h;
    } else if (f == fcc("MJPG")) {
        // Compressed data has no line length; one byte per pixel serves as the room for a picture.
        bpl = 0, image = w * h;
    } else {
        bpl = 4 * w, image = bpl * h;
    }
}

// Searches by index, so the queued buffer with the lowest index gets the frame.
bool FakeV4L2Device::pushFrame(const std::vector<uint8_t>& bytes, uint32_t flags, int64_t sequence, uint32_t used)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (uint32_t i = 0; i < m_vBufs.size(); ++i) {
        Buf& b = m_vBufs[i];
        if (!b.queued)
            continue;
        // Only the copy is limited to the buffer's length; the size reported below is not.
        const size_t n = std::min<size_t>(bytes.size(), b.length);
        // A failed write returns before `queued` is cleared, so the buffer stays with the driver.
        if (n && pwrite(b.memfd, bytes.data(), n, 0) != ssize_t(n))
            return false;
        b.queued = false;
        b.bytesUsed = used ? used : uint32_t(bytes.size());
        b.flags = flags;
        // A given sequence also moves the counter: after a push with 10, the next default push
        // gets 11. Skipping numbers this way imitates lost frames.
        b.sequence = sequence >= 0 ? uint32_t(sequence) : m_uSequence;
        m_uSequence = b.sequence + 1;
        timespec now{};
        // The monotonic clock agrees with the default timestampFlags, which DQBUF adds to the
        // buffer's flags.
        clock_gettime(CLOCK_MONOTONIC, &now);
        b.stamp.tv_sec = now.tv_sec;
        b.stamp.tv_usec = now.tv_nsec / 1000;
        m_ready.push_back(i);
        // One token per ready frame. The lock is still held, so DQBUF can't see the list and the
        // counter out of step.
        const uint64_t one = 1;
        if (write(m_iFd, &one, sizeof one) != sizeof one)
            return false;
        return true;
    }
    ++m_uDropped;
    return false;
}

// The extra token wakes a caller that polls although no frame is ready; the failing DQBUF takes it
// back. With the device closed, the error is only stored.
void FakeV4L2Device::failNextDQBUF(int error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_iNextDQError = error;
    const uint64_t one = 1;
    if (m_iFd >= 0 && write(m_iFd, &one, sizeof one) != sizeof one)
        m_iNextDQError = error;
}

void FakeV4L2Device::failQBUF(int error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_iQError = error;
}

// Counts buffers waiting to be filled; filled ones not yet dequeued are left out.
uint32_t FakeV4L2Device::queuedBuffers()
{
    std::lock_guard<std::mutex> lock(m_lock);
    uint32_t n = 0;
    for (const Buf& b : m_vBufs)
        n += b.queued;
    return n;
}

uint32_t FakeV4L2Device::droppedFrames()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uDropped;
}

bool FakeV4L2Device::streaming()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bStreaming;
}

bool FakeV4L2Device::isOpen()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_iFd >= 0;
}

uint32_t FakeV4L2Device::bufferCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return uint32_t(m_vBufs.size());
}

v4l2_pix_format FakeV4L2Device::format()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_format;
}

v4l2_fract FakeV4L2Device::timePerFrame()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_timePerFrame;
}

// The count the caller asked for in REQBUFS, which differs from bufferCount when grantBuffers is
// set.
uint32_t FakeV4L2Device::requestedBuffers()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uRequested;
}

// The descriptor is valid until the next REQBUFS or close, and the caller must not close it.
int FakeV4L2Device::memfd(uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return index < m_vBufs.size() ? m_vBufs[index].memfd : -1;
}

std::string FakeV4L2Device::realPath(const std::string& p)
{
    return p == path ? p : std::string();
}

int FakeV4L2Device::open(const char* p, int)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (path != p)
        return fail(ENOENT);
    if (m_iFd >= 0)
        return fail(EBUSY);
    // In semaphore mode a read takes one token, so after three pushes the descriptor stays
    // readable until the third DQBUF. Non-blocking matters because doIoctl reads it with the lock
    // held.
    m_iFd = eventfd(0, EFD_NONBLOCK | EFD_SEMAPHORE | EFD_CLOEXEC);
    return m_iFd;
}

// Other descriptors, such as those from EXPBUF, go to the real close. Mappings and exported
// duplicates keep their memory after the buffers are dropped here.
int FakeV4L2Device::close(int fd)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (fd != m_iFd)
        return ::close(fd);
    ::close(m_iFd);
    m_iFd = -1;
    m_bStreaming = false;
    for (Buf& b : m_vBufs)
        if (b.memfd >= 0)
            ::close(b.memfd);
    m_vBufs.clear();
    m_ready.clear();
    return 0;
}

int FakeV4L2Device::fstat(int fd, struct stat* st)
{
    const int r = ::fstat(fd, st);
    std::lock_guard<std::mutex> lock(m_lock);
    if (r == 0 && fd == m_iFd && rdev != 0) {
        st->st_mode = S_IFCHR | 0660;
        st->st_rdev = rdev;
    }
    return r;
}

// The offset only selects the buffer; the mapping itself starts at byte 0 of that memfd. With
// MAP_SHARED the caller sees what pushFrame writes.
void* FakeV4L2Device::mmap(size_t length, int prot, int flags, int fd, off_t offset)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t i = size_t(offset / kOffsetStep);
    if (fd != m_iFd || offset % kOffsetStep != 0 || i >= m_vBufs.size() || length > m_vBufs[i].length) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return ::mmap(nullptr, length, prot, flags, m_vBufs[i].memfd, 0);
}

int FakeV4L2Device::munmap(void* address, size_t length)
{
    return ::munmap(address, length);
}

int FakeV4L2Device::ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (fd != m_iFd || m_iFd < 0)
        return fail(EBADF);
    return doIoctl(request, arg);
}

// Runs with m_lock held, so it must not call the locking accessors: the mutex isn't recursive.
int FakeV4L2Device::doIoctl(unsigned long request, void* arg)
{
    const Format* current = nullptr;
    auto findFormat = [&](uint32_t f) -> const Format* {
        for (const Format& x : formats)
            if (x.fourcc == f)
                return &x;
        return nullptr;
    };
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        *c = v4l2_capability{};
        std::strncpy(reinterpret_cast<char*>(c->card), card.c_str(), sizeof c->card - 1);
        std::strncpy(reinterpret_cast<char*>(c->driver), "fake", sizeof c->driver - 1);
        c->capabilities = capabilities;
        c->device_caps = deviceCaps;
        return 0;
    }
    case VIDIOC_S_PRIORITY:
        return 0;
    case VIDIOC_S_INPUT:
        // The sign is tested before the unsigned cast; with one input only 0 is accepted.
        return *static_cast<int*>(arg) >= 0 && uint32_t(*static_cast<int*>(arg)) < inputs ? 0 : fail(EINVAL);
    case VIDIOC_ENUMINPUT: {
        auto* in = static_cast<v4l2_input*>(arg);
        if (in->index >= inputs)
            return fail(EINVAL);
        std::snprintf(reinterpret_cast<char*>(in->name), sizeof in->name, "Input %u", in->index);
        in->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        // EINVAL past the last index is how V4L2 enumeration ends, here and in the other ENUM
        // requests.
        if (d->index >= formats.size())
            return fail(EINVAL);
        const Format& f = formats[d->index];
        d->pixelformat = f.fourcc;
        d->flags = f.flags;
        std::strncpy(reinterpret_cast<char*>(d->description), f.description.c_str(), sizeof d->description - 1);
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        current = findFormat(s->pixel_format);
        if (!current)
            return fail(EINVAL);
        if (current->range) {
            // A continuous range is a single entry, so index 1 already ends the enumeration.
            if (s->index != 0)
                return fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_CONTINUOUS;
            s->stepwise = current->stepwise;
            return 0;
        }
        if (s->index >= current->sizes.size())
            return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = current->sizes[s->index].first;
        s->discrete.height = current->sizes[s->index].second;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* f = static_cast<v4l2_frmivalenum*>(arg);
        current = findFormat(f->pixel_format);
        if (!current || f->index >= current->intervals.size())
            return fail(EINVAL);
        f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        f->discrete.numerator = current->intervals[f->index].first;
        f->discrete.denominator = current->intervals[f->index].second;
        return 0;
    }
    // Only the fourcc is checked; width and height are accepted as asked, even when the format
    // doesn't list them.
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (!findFormat(f->fmt.pix.pixelformat))
            return fail(EINVAL);
        uint32_t bpl = 0, image = 0;
        sizeOf(f->fmt.pix.pixelformat, f->fmt.pix.width, f->fmt.pix.height, bpl, image);
        f->fmt.pix.bytesperline = bpl;
        f->fmt.pix.sizeimage = image;
        m_format = f->fmt.pix;
        return 0;
    }
    case VIDIOC_S_PARM:
        m_timePerFrame = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        return 0;
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        m_uRequested = r->count;
        for (Buf& b : m_vBufs)
            ::close(b.memfd);
        m_vBufs.clear();
        // Ready entries are indexes into the old buffers, so they go with them.
        m_ready.clear();
        const uint32_t n = grantBuffers ? grantBuffers : r->count;
        const uint32_t length = bufferBytes ? bufferBytes : m_format.sizeimage;
        for (uint32_t i = 0; i < n; ++i) {
            Buf b;
            b.memfd = memfd_create("fake-v4l2", MFD_CLOEXEC);
            b.length = length;
            if (b.memfd < 0 || ftruncate(b.memfd, length) < 0)
                return fail(ENOMEM);
            m_vBufs.push_back(b);
        }
        r->count = n;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= m_vBufs.size())
            return fail(EINVAL);
        b->length = m_vBufs[b->index].length;
        b->m.offset = uint32_t(b->index * kOffsetStep);
        return 0;
    }
    case VIDIOC_EXPBUF: {
        auto* e = static_cast<v4l2_exportbuffer*>(arg);
        if (e->index >= m_vBufs.size())
            return fail(EINVAL);
        // The duplicate belongs to the caller and shares the buffer's memory. The minimum of 3
        // keeps it off the standard streams.
        e->fd = fcntl(m_vBufs[e->index].memfd, F_DUPFD_CLOEXEC, 3);
        return e->fd < 0 ? -1 : 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (m_iQError)
            return fail(m_iQError);
        // A buffer the driver already holds can't be queued twice.
        if (b->index >= m_vBufs.size() || m_vBufs[b->index].queued)
            return fail(EINVAL);
        m_vBufs[b->index].queued = true;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        uint64_t count = 0;
        // An injected error comes before ready frames and is used up by one call. Frames stay
        // listed for the next DQBUF.
        if (m_iNextDQError) {
            const int e = m_iNextDQError;
            m_iNextDQError = 0;
            if (read(m_iFd, &count, sizeof count) < 0)
                count = 0;
            return fail(e);
        }
        if (m_ready.empty())
            return fail(EAGAIN);
        // Takes the token pushFrame added for this frame, so polling stops once the list is empty.
        if (read(m_iFd, &count, sizeof count) < 0)
            count = 0;
        const uint32_t i = m_ready.front();
        m_ready.pop_front();
        const Buf& x = m_vBufs[i];
        b->index = i;
        b->bytesused = x.bytesUsed;
        b->flags = x.flags | timestampFlags;
        b->sequence = x.sequence;
        b->timestamp = x.stamp;
        b->length = x.length;
        b->m.offset = uint32_t(i * kOffsetStep);
        b->field = V4L2_FIELD_NONE;
        return 0;
    }
    case VIDIOC_STREAMON:
        m_bStreaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        m_bStreaming = false;
        return 0;
    default:
        return fail(ENOTTY);
    }
}

std::vector<uint8_t> makeTestPicture(const std::string& pixelFormat, uint32_t width, uint32_t height, int frame)
{
    const bool jpeg = pixelFormat == "mjpeg";
    char command[512];
    // The filter counts pictures from 0, so frame 3 is the fourth. The backslash keeps the comma
    // inside eq() from ending the filter. The string built for raw formats lives until snprintf
    // returns.
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=%ux%u:rate=30 -vf 'select=eq(n\\,%d)' "
                  "-frames:v 1 %s -",
                  width, height, frame,
                  jpeg ? "-pix_fmt yuvj422p -c:v mjpeg -f mjpeg"
                       : ("-pix_fmt " + pixelFormat + " -f rawvideo").c_str());
    std::vector<uint8_t> out;
    FILE* p = popen(command, "r");
    if (!p)
        return out;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    // A failed run may have written part of a picture, so its output is discarded.
    if (pclose(p) != 0)
        out.clear();
    return out;
}

} // namespace qovtest
