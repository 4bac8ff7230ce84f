// APRInitializer: keeps APR initialised while any instance lives; the process-wide static one
// lives to the end. Any thread; the use count is atomic.
#pragma once

#include <atomic>

class APRInitializer {
public:
    // The first live instance initialises APR and caps the global allocator's free memory at
    // 128 KiB; the process aborts when APR cannot be initialised.
    APRInitializer();
    APRInitializer(const APRInitializer&) : APRInitializer() {}
    APRInitializer& operator=(const APRInitializer&) { return *this; }
    // The last live instance terminates APR; the process-wide one never lets go, so APR stays
    // up through the exit.
    virtual ~APRInitializer();

    static int useCount() { return ms_iCount.load(); }

    static APRInitializer ms_APRInitializer; // made before main, keeps APR up through the exit

private:
    static std::atomic<int> ms_iCount;
};
