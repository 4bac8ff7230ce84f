// fromLibrary<F>: the entry of a callback that a GStreamer or GLib library calls directly (pad
// probes, promises, asynchronous results). With the thread sanitizer the entry is
// a frame of our own that the sanitizer does not record, so the calling library is absent from
// the callback's stacks: the suppressions that name those libraries (tools/tsan.supp) then hide
// only reports with a side inside the library, never a race between two frames of ours. Not for
// callbacks inside which the library starts threads (state changes): those threads' creation
// stacks would lose the library's frame, which the suppressions rely on. In other builds
// fromLibrary<F> is F.
#pragma once

#include <type_traits>

namespace webrtc {

#if defined(__SANITIZE_THREAD__)
template <auto F> struct FromLibrary;

template <typename R, typename... A, R (*F)(A...)> struct FromLibrary<F> {
    // Not instrumented. F is called through a volatile pointer, so that it is never inlined here
    // (where it would lose its own instrumentation), and not as the last instruction, so that the
    // call stays a call (a jump would leave the library's return address as F's caller).
    __attribute__((no_sanitize("thread"))) static R call(A... args)
    {
        R (*volatile f)(A...) = F;
        if constexpr (std::is_void_v<R>) {
            f(args...);
            asm volatile("");
        } else {
            R r = f(args...);
            asm volatile("");
            return r;
        }
    }
};

template <auto F> constexpr auto fromLibrary = &FromLibrary<F>::call;
#else
template <auto F> constexpr auto fromLibrary = F;
#endif

} // namespace webrtc
