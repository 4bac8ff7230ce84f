// ScopedTZ: sets the C library's zone (TZ, then tzset) for one scope and restores the previous
// value afterwards, for tests of local-time conversions. Header only; the main test thread.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz)
    {
        const char* old = getenv("TZ");
        m_bHad = old != nullptr;
        if (old)
            m_strOld = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTZ()
    {
        if (m_bHad)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTZ(const ScopedTZ&) = delete;
    ScopedTZ& operator=(const ScopedTZ&) = delete;

private:
    bool m_bHad = false;
    std::string m_strOld;
};
