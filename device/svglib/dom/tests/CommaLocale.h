// CommaLocaleTest: a test fixture that runs its test under de_DE.UTF-8 (decimal comma), built
// by localedef into a scratch folder so that no installed locale is needed.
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
        char tmpl[] = "/tmp/qov-locale-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        const std::string cmd = "localedef -i de_DE -f UTF-8 " + m_dir + "/de_DE.UTF-8 >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef (package locales) is needed";
        setenv("LOCPATH", m_dir.c_str(), 1);
        ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        ASSERT_STREQ(localeconv()->decimal_point, ",");
    }
    void TearDown() override
    {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

private:
    std::string m_dir;
};
