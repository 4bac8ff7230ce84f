#include "utils/QOVError.h"

#include <gtest/gtest.h>

TEST(QOVErrorTest, messageIsDescriptionAndStrippedDetail)
{
    EXPECT_STREQ(QOVError(QOVError::NET_CONNECT).what(), "Could not connect to server");
    EXPECT_STREQ(QOVError(QOVError::NET_CONNECT, "x\r\n\r\n").what(), "Could not connect to server : x");
    EXPECT_STREQ(QOVError(QOVError::NET_CONNECT, "\n").what(), "Could not connect to server : ");
}

TEST(QOVErrorTest, codesOutsideTheTableReadEntryZero)
{
    EXPECT_EQ(QOVError::toString(QOVError::UNKNOWN_ERROR), "Unknown Network Error");
    EXPECT_EQ(QOVError::toString(static_cast<QOVError::Errors>(55)), "Network Error");
    EXPECT_EQ(QOVError::toString(static_cast<QOVError::Errors>(-1)), "Network Error");
    EXPECT_EQ(QOVError::toString(static_cast<QOVError::Errors>(53)), "");
    EXPECT_EQ(QOVError::toScope(QOVError::CANCELED), QOVError::SCOPE_USER);
    EXPECT_EQ(QOVError::toString(QOVError::INPUT_EMPTY), "Empthy input string not allowed");
}
