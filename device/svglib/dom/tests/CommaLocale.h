// CommaLocaleTest: a test fixture that runs its test under de_DE.UTF-8 (decimal comma), the
// locale of utils' CommaLocale (made once by the build, else by localedef in a scratch folder).
// A test fails, not skips, when the locale cannot be made.
#pragma once

#include "utils/tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>

class CommaLocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_locale.emplace();
        ASSERT_TRUE(m_locale->active()) << "localedef (package locales) is needed";
        ASSERT_STREQ(localeconv()->decimal_point, ",");
    }
    void TearDown() override { m_locale.reset(); }

private:
    std::optional<CommaLocale> m_locale;
};
