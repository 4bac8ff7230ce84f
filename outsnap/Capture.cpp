/*
 * Captures one frame from a video output device and writes it as an image. outsnap_main reads the
 * hardware settings, parses the options and hands over to capture, which asks the device for its
 * format and buffers, lets choose_buffer name the one to take, maps it through map_buffer and
 * copies it to private memory. The copy and the format then go to a writer as an image_desc.
 * Device calls go through the VideoSystem passed in, and errno carries the cause of a failure up
 * to the message printed for it.
 */
#include "outsnap/Capture.h"

#include "outsnap/Hardware.h"
#include "outsnap/ImageWriters.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/mman.h>
#include <unistd.h>

namespace outsnap {

namespace {

// Bounds the query loop in capture, so a device that accepts every index cannot keep it running.
constexpr unsigned MAX_BUFFERS = 512;

// Read by vlog. It outlives a run within one process, so outsnap_main resets it each time.
bool g_verbose = false;

// The attribute lets the compiler check the arguments against the format string.
void vlog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void vlog(const char* fmt, ...)
{
    if (!g_verbose)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// Strictly later: equal times give false, so choose_buffer keeps the lower index on a tie.
bool later(const timeval& a, const timeval& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

// Repeats a call that a signal interrupted; other failures return at once with errno as the call
// left it.
int xioctl(VideoSystem& sys, int fd, unsigned long req, void* arg)
{
    int rc;
    do
        rc = sys.ioctl(fd, req, arg);
    while (rc < 0 && errno == EINTR);
    return rc;
}

void print_help(const hw_settings& hw)
{
    printf("Captures a buffer from a video output device\n"
           "usage: [-hvpjP] [-d <device>] <file>\n"
           "Arguments:\n"
           "  <file> file into which to write the capture, - is stdout\n"
           "Options:\n"
           "  -h\tShow this help message and exit\n"
           "  -v\tBe verbose, output all information to stderr\n"
           "  -p\tUse PNG as output format (default)\n"
           "  -j\tUse JPEG as output format\n"
           "  -P\tUse PPM as output format\n"
           "  -d <device>\n\tSpecifies the video4linux2 device to use. Default is %s.\n",
           hw.default_device.c_str());
}

enum class Format { PNG, JPEG, PPM };

struct Mapping {
    // MAP_FAILED stands for "nothing mapped", both for the error check in capture and for its
    // clean-up.
    void* addr = MAP_FAILED;
    size_t length = 0;
};

// Maps the chosen buffer read-only: the capture only looks at what is on screen, so neither
// the device's memory nor physical memory is ever mapped writable.
Mapping map_buffer(VideoSystem& sys, const hw_settings& hw, int fd, const v4l2_buffer& buf)
{
    Mapping m;
    m.length = buf.length;
    if (hw.map == MapMethod::None) {
        // No system call has failed here, so errno is set by hand for the message the caller
        // prints.
        errno = ENODEV;
        return m;
    }
    if (hw.map == MapMethod::VideoDevice) {
        m.addr = sys.map(buf.length, PROT_READ, MAP_SHARED, fd, buf.m.offset);
        return m;
    }
    int memfd = sys.open("/dev/mem", O_RDONLY | O_SYNC);
    if (memfd < 0)
        return m;
    m.addr = sys.map(buf.length, PROT_READ, MAP_SHARED, memfd, buf.m.offset);
    // A mapping outlives its descriptor, so memfd can be closed at once. The close may overwrite
    // errno, which the caller needs if the mapping failed.
    int err = errno;
    sys.close(memfd);
    errno = err;
    return m;
}

int capture(VideoSystem& sys, const hw_settings& hw, const char* device, const char* file, Format format)
{
    int fd = sys.open(device, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "failed opening video device '%s': %s\n", device, strerror(errno));
        return 1;
    }
    // Stays 1 unless the end is reached. These variables stand before the first goto because C++
    // forbids jumping past an initialisation into its scope; later ones live in blocks of their
    // own for the same reason.
    int status = 1;
    Mapping m;
    uint8_t* shadow = nullptr;
    v4l2_format fmt;
    memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    std::vector<v4l2_buffer> bufs;
    timeval now{};
    unsigned chosen = 0;
    if (xioctl(sys, fd, VIDIOC_G_FMT, &fmt) < 0) {
        fprintf(stderr, "failed getting video output format: %s\n", strerror(errno));
        goto out;
    }
    {
        const v4l2_pix_format& p = fmt.fmt.pix;
        vlog("--- Video output ---\n");
        vlog("Width:\t\t\t%u\n", p.width);
        vlog("Height:\t\t\t%u\n", p.height);
        vlog("Bytes / line:\t\t%u\n", p.bytesperline);
        vlog("Image buffer size:\t%u\n", p.sizeimage);
        // The code holds its characters lowest byte first: 0x56595559 prints as YUYV.
        vlog("Pixel format:\t\t%c%c%c%c\n", p.pixelformat & 0xff, (p.pixelformat >> 8) & 0xff,
             (p.pixelformat >> 16) & 0xff, (p.pixelformat >> 24) & 0xff);
    }
    vlog("--- Video buffer state ---\n");
    for (unsigned i = 0; i < MAX_BUFFERS; ++i) {
        v4l2_buffer b;
        memset(&b, 0, sizeof b);
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_MMAP;
        // The first refused index ends the list, so a buffer's position in bufs equals its device
        // index.
        if (xioctl(sys, fd, VIDIOC_QUERYBUF, &b) < 0)
            break;
        vlog("Buffer #%u flags 0x%x ts %li.%06li\n", b.index, b.flags, (long)b.timestamp.tv_sec,
             (long)b.timestamp.tv_usec);
        bufs.push_back(b);
    }
    vlog("Got %u buffers\n", (unsigned)bufs.size());
    if (bufs.empty()) {
        fprintf(stderr, "No video buffers allocated!\n");
        goto out;
    }
    if (gettimeofday(&now, nullptr) != 0) {
        fprintf(stderr, "WARNING: failed to get current time (%s), using 0\n", strerror(errno));
        now = timeval{};
    }
    vlog("Now = %li.%06li\n", (long)now.tv_sec, (long)now.tv_usec);
    chosen = choose_buffer(bufs, now, hw.only_mapped);
    {
        const v4l2_buffer& b = bufs[chosen];
        vlog("--- Video buffer for capture ---\n");
        vlog("Index:\t\t\t%u\n", b.index);
        vlog("Type:\t\t\t%i\n", (int)b.type);
        vlog("Bytes used:\t\t%u\n", b.bytesused);
        vlog("Flags:\t\t\t%x\n", b.flags);
        vlog("Field:\t\t\t%i\n", (int)b.field);
        vlog("Timestamp:\t\t%li.%06li\n", (long)b.timestamp.tv_sec, (long)b.timestamp.tv_usec);
        vlog("Sequence:\t\t%u\n", b.sequence);
        if (b.memory == V4L2_MEMORY_MMAP)
            vlog("Offset:\t\t\t0x%x\n", b.m.offset);
        vlog("Length:\t\t\t%u\n", b.length);
        // The offset that map_buffer uses is meaningful only for mmap buffers, so the type is
        // checked first.
        if (b.memory != V4L2_MEMORY_MMAP) {
            fprintf(stderr, "Buffer is not of mmap type!\n");
            goto out;
        }
        m = map_buffer(sys, hw, fd, b);
        if (m.addr == MAP_FAILED) {
            fprintf(stderr, "failed mmap of video buffer: %s\n", strerror(errno));
            goto out;
        }
        // malloc(0) may return null, which would look like a failed allocation.
        shadow = static_cast<uint8_t*>(malloc(m.length ? m.length : 1));
        if (!shadow) {
            fprintf(stderr, "failed to allocate shadow buffer: %s\n", strerror(errno));
            goto out;
        }
        // The encoders read this copy, so the image cannot change under them while the device goes
        // on using its buffer.
        memcpy(shadow, m.addr, m.length);
    }
    {
        const v4l2_pix_format& p = fmt.fmt.pix;
        image_desc img;
        img.data = shadow;
        img.data_size = m.length;
        img.width = p.width;
        img.height = p.height;
        img.bytesperline = p.bytesperline;
        img.sizeimage = p.sizeimage;
        img.pixelformat = p.pixelformat;
        // Checked before a writer opens the file, so a format too large for its buffer neither
        // creates nor truncates the output.
        if (!image_fits_buffer(img)) {
            fprintf(stderr, "video format %ux%u with %u bytes per line does not fit the buffer of %zu bytes\n",
                    p.width, p.height, p.bytesperline, m.length);
            goto out;
        }
        bool ok = format == Format::JPEG ? write_jpeg(img, file)
                  : format == Format::PPM ? write_ppm(img, file)
                                          : write_png(img, file);
        if (!ok) {
            fprintf(stderr, "failed to write image to '%s': %s\n", file, strerror(errno));
            goto out;
        }
    }
    status = 0;
out:
    // Reached on success and on failure alike: shadow may still be null and m unmapped. Trouble
    // while cleaning up is reported but leaves the status as it is.
    free(shadow);
    if (m.addr != MAP_FAILED && sys.unmap(m.addr, m.length) != 0)
        fprintf(stderr, "failed munmap of video buffer: %s\n", strerror(errno));
    if (sys.close(fd) != 0)
        fprintf(stderr, "failed close of video device: %s\n", strerror(errno));
    return status;
}

} // namespace

unsigned choose_buffer(const std::vector<v4l2_buffer>& bufs, const timeval& now, bool only_mapped)
{
    auto considered = [&](const v4l2_buffer& b) { return !only_mapped || (b.flags & V4L2_BUF_FLAG_MAPPED); };
    int oldest = -1, next = -1;
    for (size_t i = 0; i < bufs.size(); ++i) {
        const v4l2_buffer& b = bufs[i];
        if (!considered(b))
            continue;
        // Tracks the smallest timestamp, whatever the buffer's flags; it is used only if no queued
        // buffer is due after now.
        if (oldest < 0 || later(bufs[oldest].timestamp, b.timestamp))
            oldest = static_cast<int>(i);
        bool zero = b.timestamp.tv_sec == 0 && b.timestamp.tv_usec == 0;
        // With now = 10.00 and queued buffers at 9.98, 10.02 and 10.04, next moves to index 1 and
        // then to index 2, the latest.
        if ((b.flags & V4L2_BUF_FLAG_QUEUED) && !zero && later(b.timestamp, now) &&
            (next < 0 || later(b.timestamp, bufs[next].timestamp)))
            next = static_cast<int>(i);
    }
    if (next >= 0)
        return static_cast<unsigned>(next);
    if (oldest >= 0) {
        // The buffers are treated as a ring. With timestamps 5, 6, 3, 4 the oldest is index 2, so
        // index 1, the newest, is looked at; before index 0 comes the last one. The neighbour is
        // found by position alone, so the filter is applied to it again.
        size_t before = oldest == 0 ? bufs.size() - 1 : static_cast<size_t>(oldest) - 1;
        if (considered(bufs[before]) && (bufs[before].flags & V4L2_BUF_FLAG_QUEUED))
            return static_cast<unsigned>(before);
    }
    return 0;
}

int outsnap_main(int argc, char** argv, VideoSystem& sys, const char* cpuinfo)
{
    // Comes before option parsing because the help text and the default device depend on it.
    hw_settings hw = detect_hardware(cpuinfo);
    g_verbose = false;
    Format format = Format::PNG;
    std::string device = hw.default_device;
    optind = 0;  // full re-initialisation: the tests run the tool more than once per process
    // getopt's own messages are turned off. The leading colon in the option string makes it return
    // ':' for a missing argument, so that case gets a message apart from an unknown option.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, ":hvpjPd:")) != -1) {
        switch (c) {
        case 'h':
            print_help(hw);
            return 0;
        case 'v':
            g_verbose = true;
            break;
        case 'p':
            format = Format::PNG;
            break;
        case 'j':
            format = Format::JPEG;
            break;
        case 'P':
            format = Format::PPM;
            break;
        case 'd':
            device = optarg;
            break;
        case ':':
            fprintf(stderr, "missing argument for option -%c\n", optopt);
            return 1;
        default:
            fprintf(stderr, "invalid option -%c\n", optopt);
            return 1;
        }
    }
    if (optind >= argc) {
        fprintf(stderr, "missing capture file name\n");
        return 1;
    }
    if (argc - optind > 1) {
        fprintf(stderr, "too many arguments\n");
        return 1;
    }
    return capture(sys, hw, device.c_str(), argv[optind], format);
}

} // namespace outsnap
