#include "device/telvora/internal/CommandLineText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CommandLineTextTest, aURLShowsWithoutItsPasswordOrSecretQueryValues)
{
    struct Case {
        const char* word;
        const char* shown;
    };
    const Case cases[] = {
        {"http://alice:pass@host/doc.svg", "http://alice:***@host/doc.svg"},
        {"https://alice:p%40ss@wd@host:8080/a?b=1", "https://alice:***@host:8080/a?b=1"}, // the last '@' ends it
        {"http://alice@host/doc.svg", "http://alice@host/doc.svg"},                      // no password
        {"http://host/a@b/doc.svg", "http://host/a@b/doc.svg"},                          // '@' past the host
        {"http://host/doc.svg?token=abc&page=2", "http://host/doc.svg?token=***&page=2"},
        {"ftp://u:pw@h", "ftp://u:***@h"},
        {"-content", "-content"},
        {"/etc/telvora/qovconfig.xml", "/etc/telvora/qovconfig.xml"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(telvora::maskURLSecrets(c.word), c.shown) << c.word;
}

TEST(CommandLineTextTest, theCommandLineJoinsTheMaskedWords)
{
    const char* argv[] = {"telvora", "-dur", "6", "-content", "http://alice:pass@host/doc.svg", nullptr};
    EXPECT_EQ(telvora::commandLineForLog(5, argv), "telvora -dur 6 -content http://alice:***@host/doc.svg");
}

} // namespace
