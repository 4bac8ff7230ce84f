// CommaLocale: switches the process to de_DE.UTF-8 (decimal comma) for one scope and back. The
// locale comes from the build tree's test-locale folder, else localedef builds it into a scratch
// folder once per test process, so the test needs nothing installed and leaves the machine as
// it was.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include <unistd.h>

class CommaLocale {
public:
    CommaLocale()
    {
        const char* old = setlocale(LC_ALL, nullptr);
        m_strOld = old ? old : "C";
        const std::string& dir = folder();
        if (dir.empty())
            return;
        setenv("LOCPATH", dir.c_str(), 1);
        m_bActive = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaLocale()
    {
        setlocale(LC_ALL, m_strOld.c_str());
        unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // False when the locale could not be made; the caller skips with a message.
    bool active() const { return m_bActive; }

private:
    static const std::string& folder()
    {
        static const std::string s_dir = [] {
#ifdef QOV_TEST_LOCALE_DIR
            // Made once by the build for every test process.
            if (access(QOV_TEST_LOCALE_DIR "/de_DE.UTF-8/LC_NUMERIC", R_OK) == 0)
                return std::string(QOV_TEST_LOCALE_DIR);
#endif
            char tmpl[] = "/tmp/qovlocale.XXXXXX";
            if (!mkdtemp(tmpl))
                return std::string();
            std::string dir = tmpl;
            std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
            if (system(cmd.c_str()) != 0) {
                (void)!system(("rm -rf '" + dir + "'").c_str());
                return std::string();
            }
            static std::string s_remove = dir;
            atexit([] { (void)!system(("rm -rf '" + s_remove + "'").c_str()); });
            return dir;
        }();
        return s_dir;
    }

    std::string m_strOld;
    bool m_bActive = false;
};

#define QOV_REQUIRE_COMMA_LOCALE(scope)                                                                                \
    if (!(scope).active())                                                                                             \
    GTEST_SKIP() << "de_DE.UTF-8 could not be made with localedef"
