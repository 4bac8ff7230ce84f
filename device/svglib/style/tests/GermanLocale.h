// Test helper: switches the process to a German locale (decimal comma) generated on the spot
// with localedef into a scratch folder, so number reading and writing are checked against a
// locale whose decimal point is not ".". The folder is removed when the process ends.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace svgtest {

// Generates de_DE.UTF-8 once per process; empty when localedef failed.
inline const std::string& germanLocaleDir()
{
    static const std::string s_dir = [] {
        char tmpl[] = "/tmp/qov-locale-XXXXXX";
        if (!mkdtemp(tmpl))
            return std::string();
        const std::string dir = tmpl;
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            std::system(("rm -rf '" + dir + "'").c_str());
            return std::string();
        }
        static const std::string s_cleanup = dir;
        std::atexit([] { std::system(("rm -rf '" + s_cleanup + "'").c_str()); });
        return dir;
    }();
    return s_dir;
}

// Fixture base: every test runs under LC_ALL=de_DE.UTF-8 and the C locale comes back after.
class GermanLocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string& dir = germanLocaleDir();
        ASSERT_FALSE(dir.empty()) << "localedef could not generate de_DE.UTF-8 (package locales)";
        setenv("LOCPATH", dir.c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        // The point of the fixture: the process locale really writes a decimal comma.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5");
    }
    void TearDown() override
    {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
};

} // namespace svgtest
