#include "device/resac/credentials/Credentials.h"

#include <gtest/gtest.h>

namespace {

TEST(CredentialsTest, typeNamesAreExactAndCaseSensitive)
{
    for (int t = 1; t <= 6; ++t)
        EXPECT_EQ(Credentials::strToType(Credentials::strFromType(t)), t);
    EXPECT_EQ(Credentials::strToType("HTTP"), Credentials::NONE);
    EXPECT_EQ(Credentials::strToType(""), Credentials::NONE);
    EXPECT_EQ(Credentials::strFromType(7), "");
    EXPECT_EQ(Credentials::strFromType(0), "");
}

TEST(CredentialsTest, matchesFollowsTheTypeLattice)
{
    struct Case {
        int wanted, stored;
        bool result;
    } cases[] = {
        {1, 4, true},  {3, 4, true},  {4, 1, false}, {4, 3, false}, {0, 5, true},
        {0, 0, false}, {1, 0, false}, {1, 1, true},  {2, 1, false}, {6, 6, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Credentials::matches(c.wanted, c.stored), c.result) << c.wanted << " " << c.stored;
}

TEST(CredentialsTest, makeBuildsPskFromHexAndRefusesOtherTypes)
{
    auto psk = Credentials::Make(Credentials::PSK, "id", "0A1bFF");
    ASSERT_TRUE(psk);
    Credentials::Type t{};
    std::string user, password;
    ASSERT_TRUE(psk->getUsernamePassword(t, user, password));
    EXPECT_EQ(t, Credentials::PSK);
    EXPECT_EQ(user, "id");
    EXPECT_EQ(password, "0a1bff");

    auto bad = Credentials::Make(Credentials::PSK, "id", "zz");
    ASSERT_TRUE(bad);
    EXPECT_TRUE(static_cast<PSKCredentials&>(*bad).key().empty());

    EXPECT_FALSE(Credentials::Make(Credentials::JWT, "u", "p"));
    EXPECT_FALSE(Credentials::Make(Credentials::IAM, "u", "p"));
    EXPECT_FALSE(Credentials::Make(Credentials::NONE, "u", "p"));
}

TEST(CredentialsTest, equalityNeedsTheSameTypeAndFields)
{
    UserCredentials a(Credentials::HTTP, "u", "p"), b(Credentials::HTTP, "u", "p"), c(Credentials::SRP, "u", "p"),
        d(Credentials::HTTP, "u", "q");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    PSKCredentials k1({1, 2}, "id"), k2({1, 2}, "id"), k3({1, 3}, "id");
    EXPECT_TRUE(k1 == k2);
    EXPECT_FALSE(k1 == k3);
    const Credentials& base1 = k1;
    const Credentials& base2 = a;
    EXPECT_FALSE(base1 == base2);
}

} // namespace
