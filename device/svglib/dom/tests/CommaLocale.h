// CommaLocaleTest: a test fixture that runs its test under de_DE.UTF-8 (decimal comma), built
// by localedef into a scratch folder so that no installed locale is needed. The locale is
// generated once per test process and its folder removed when the process ends.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

class CommaLocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string& dir = localeDir();
        ASSERT_FALSE(dir.empty()) << "localedef (package locales) is needed";
        setenv("LOCPATH", dir.c_str(), 1);
        ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        ASSERT_STREQ(localeconv()->decimal_point, ",");
    }
    void TearDown() override
    {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }

private:
    // Empty when localedef failed.
    static const std::string& localeDir()
    {
        static const std::string s_dir = [] {
            char tmpl[] = "/tmp/qov-locale-XXXXXX";
            if (!mkdtemp(tmpl))
                return std::string();
            const std::string dir = tmpl;
            const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) {
                std::filesystem::remove_all(dir);
                return std::string();
            }
            return dir;
        }();
        static const struct Cleanup {
            ~Cleanup()
            {
                if (!s_dir.empty())
                    std::filesystem::remove_all(s_dir);
            }
        } s_cleanup;
        return s_dir;
    }
};
