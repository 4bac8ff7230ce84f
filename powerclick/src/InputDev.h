// InputDev: one opened input device read through libevdev (or, in tests, a scripted handle).
// Move-only; the destructor releases what is still held.
#pragma once

#include <linux/input.h>
#include <memory>
#include <string>

namespace powerclick {

// What InputDev needs of libevdev. Return values follow libevdev: next_event gives 0 for an
// event, 1 for an event of a resynchronisation, -EAGAIN when there are none, -errno on error.
class EvdevHandle {
public:
    virtual ~EvdevHandle();
    virtual int bustype() = 0;
    virtual bool has_event_code(unsigned type, unsigned code) = 0;
    virtual const char* name() = 0;  // null when the device has none
    virtual const char* phys() = 0;
    virtual int next_event(unsigned flags, input_event& ev) = 0;
};

class InputDev {
public:
    // libevdev's read modes.
    static constexpr unsigned READ_NORMAL = 2;
    static constexpr unsigned READ_SYNC = 1;

    int fd = -1;
    std::unique_ptr<EvdevHandle> dev;
    unsigned readFlags = READ_NORMAL;
    std::string name;  // the /dev/input entry, e.g. event3

    InputDev() = default;
    InputDev(int fd, std::unique_ptr<EvdevHandle> dev, std::string name);
    InputDev(InputDev&& other) noexcept;
    InputDev& operator=(InputDev&& other) noexcept;
    ~InputDev();

    // Opens `entry` below the directory descriptor and attaches libevdev to it. False (and
    // the reason logged) when it is missing, not a character device or not an input device.
    bool open(int dirfd, const char* dir, const char* entry, bool debug);
    void close();
    // One event: 0 with ev filled, -EAGAIN when there are none, another -errno on error.
    // A dropped-events marker switches to resynchronising and is not returned.
    int nextEvent(input_event& ev);
};

} // namespace powerclick
