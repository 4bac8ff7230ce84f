// GLib hands work to its worker pool and results back to the main context through its own
// futex-based locks, which ThreadSanitizer cannot see inside the uninstrumented library. Each
// hand-over of our data through a GTask is marked: handOver() by the thread that lets go of the
// data just before GLib takes it, takeOver() by the thread that receives it. Nothing in other
// builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace cloudtether {

inline void handOver(const void* data)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(data));
#else
    (void)data;
#endif
}

inline void takeOver(const void* data)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(data));
#else
    (void)data;
#endif
}

} // namespace cloudtether
