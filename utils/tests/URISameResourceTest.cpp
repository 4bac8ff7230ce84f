/*
 * Runs sameResource over a table of URI text pairs, in both argument orders, so an answer that
 * depends on which URI comes first fails the test.
 */
#include "utils/URISameResource.h"

#include <gtest/gtest.h>

#include <string>

TEST(URISameResourceTest, isEqualityWithTheDataPayloadAndMediaType)
{
    struct Pair {
        std::string a;
        std::string b;
        bool same;
    };
    // Two data: texts alike for their first 600 characters, as pictures of one encoder.
    const std::string head = "data:image/png;base64," + std::string(600, 'A');
    // head is 22 + 600 = 622 characters long, so the two rows that end in QUFB and QkJC differ
    // only after that. A comparison that stopped at a prefix would wrongly call them equal.
    const Pair pairs[] = {
        {"data:,a", "data:,a", true},
        {"data:text/plain;base64,aGk=", "data:text/plain,hi", true}, // one payload, written two ways
        {"data:,a", "data:,b", false},
        {"data:text/html,a", "data:text/plain,a", false},
        {head + "QUFB", head + "QkJC", false},
        {head + "QUFB", head + "QUFB", true},
        {"data:,a", "file:/a", false},
        {"HTTP://X:80/%61", "http://x/a", true},
        {"http://x/a", "http://x/b", false},
        {"", "", true},
    };
    for (const Pair& p : pairs) {
        const URI a = URI::fromString(p.a), b = URI::fromString(p.b);
        EXPECT_EQ(sameResource(a, b), p.same) << p.a.substr(0, 40) << " / " << p.b.substr(0, 40);
        EXPECT_EQ(sameResource(b, a), p.same) << p.b.substr(0, 40) << " / " << p.a.substr(0, 40);
    }
    const URI shared = URI::fromString("data:,x");
    EXPECT_TRUE(sameResource(URI(shared), shared)); // copies share the payload
}
