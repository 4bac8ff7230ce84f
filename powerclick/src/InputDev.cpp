/*
 * Opens one input device node, attaches libevdev to it and reads its events one at a time,
 * handling libevdev's resynchronisation along the way. open() sets the descriptor, handle and read
 * mode, and each failure on the way releases what was already acquired. nextEvent() uses the
 * handle unchecked, so it needs a successful open first. Descriptor and handle are separate
 * resources that close() and the moves treat as a pair.
 */
#include "powerclick/src/InputDev.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libdaemon/dlog.h>
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace powerclick {

// The header repeats these values without including libevdev; a mismatch must stop the build.
static_assert(InputDev::READ_NORMAL == LIBEVDEV_READ_FLAG_NORMAL);
static_assert(InputDev::READ_SYNC == LIBEVDEV_READ_FLAG_SYNC);

EvdevHandle::~EvdevHandle() = default;

namespace {

// `data` is the name pointer registered in open(). Text beyond 255 characters is cut, and a
// priority other than info or debug is logged as an error.
void input_dev_log(const struct libevdev*, enum libevdev_log_priority priority, void* data, const char*, int,
                   const char*, const char* format, va_list args)
{
    const char* name = static_cast<const char*>(data);
    char text[256];
    if (vsnprintf(text, sizeof text, format, args) < 0) {
        daemon_log(LOG_ERR, "failed formatting log message for input device %s", name);
        return;
    }
    int prio = priority == LIBEVDEV_LOG_INFO ? LOG_INFO : priority == LIBEVDEV_LOG_DEBUG ? LOG_DEBUG : LOG_ERR;
    daemon_log(prio, "%s: %s", name, text);
}

class LibevdevHandle final : public EvdevHandle {
public:
    // Takes the handle; `name` must outlive it (the owning InputDev's name, kept stable by
    // holding it on the heap here).
    LibevdevHandle(struct libevdev* dev, std::string name) : m_dev(dev), m_name(std::move(name)) {}
    ~LibevdevHandle() override { libevdev_free(m_dev); }
    struct libevdev* get() { return m_dev; }
    const char* logName() { return m_name.c_str(); }

    int bustype() override { return libevdev_get_id_bustype(m_dev); }
    bool has_event_code(unsigned type, unsigned code) override { return libevdev_has_event_code(m_dev, type, code); }
    const char* name() override { return libevdev_get_name(m_dev); }
    const char* phys() override { return libevdev_get_phys(m_dev); }
    int next_event(unsigned flags, input_event& ev) override { return libevdev_next_event(m_dev, flags, &ev); }

private:
    struct libevdev* m_dev;
    std::string m_name;
};

} // namespace

InputDev::InputDev(int f, std::unique_ptr<EvdevHandle> d, std::string n) : fd(f), dev(std::move(d)), name(std::move(n))
{
}

InputDev::InputDev(InputDev&& o) noexcept
    : fd(o.fd), dev(std::move(o.dev)), readFlags(o.readFlags), name(std::move(o.name))
{
    o.fd = -1;
}

InputDev& InputDev::operator=(InputDev&& o) noexcept
{
    // Without this check a self-move would close the device it should keep.
    if (this != &o) {
        close();
        fd = o.fd;
        dev = std::move(o.dev);
        readFlags = o.readFlags;
        name = std::move(o.name);
        o.fd = -1;
    }
    return *this;
}

InputDev::~InputDev()
{
    close();
}

void InputDev::close()
{
    // The handle goes first, while its descriptor is still open; libevdev_free does not close that
    // descriptor. name and readFlags keep their values, so a closed device can still be named.
    dev.reset();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool InputDev::open(int dirfd, const char* dir, const char* entry, bool debug)
{
    close();
    int f = openat(dirfd, entry, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
        if (errno == ENOENT)
            daemon_log(LOG_DEBUG, "skipping %s/%s (does not exist)", dir, entry);
        else
            daemon_log(LOG_ERR, "failed to open %s/%s, skipping: %s", dir, entry, strerror(errno));
        return false;
    }
    fd = f;
    name = entry;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        daemon_log(LOG_ERR, "failed to stat %s/%s, skipping: %s", dir, entry, strerror(errno));
        close();
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        daemon_log(LOG_DEBUG, "skipping %s (not a character device)", entry);
        close();
        return false;
    }
    struct libevdev* ev = libevdev_new();
    if (!ev) {
        daemon_log(LOG_ERR, "failed to allocate input device: %s", entry);
        close();
        return false;
    }
    // From here the handle owns ev, so the failure return below frees it too. The log callback
    // gets the handle's own copy of the name, whose address survives a move of the InputDev.
    auto handle = std::make_unique<LibevdevHandle>(ev, name);
    libevdev_set_device_log_function(ev, input_dev_log, debug ? LIBEVDEV_LOG_DEBUG : LIBEVDEV_LOG_INFO,
                                     const_cast<char*>(handle->logName()));
    int rc = libevdev_set_fd(ev, fd);
    if (rc < 0) {
        daemon_log(LOG_ERR, "failed to open %s as input device: %s", entry, strerror(-rc));
        close();
        return false;
    }
    dev = std::move(handle);
    readFlags = READ_NORMAL;
    if (libevdev_set_clock_id(ev, CLOCK_MONOTONIC) != 0)
        daemon_log(LOG_WARNING, "could not set monotonic clock on %s, using default clock", entry);
    return true;
}

int InputDev::nextEvent(input_event& ev)
{
    for (;;) {
        int rc = dev->next_event(readFlags, ev);
        // After SYN_DROPPED the loop reads on in sync mode. Events of the resynchronisation are
        // returned as 0, like ordinary ones, and leave the mode alone; the first other result,
        // such as the -EAGAIN that ends it, restores normal mode.
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
                readFlags = READ_SYNC;
                continue;
            }
            return 0;
        }
        readFlags = READ_NORMAL;
        return rc;
    }
}

} // namespace powerclick
