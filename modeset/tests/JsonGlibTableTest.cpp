// json-glib is reached through a table opened by its soname with the first reader: a library that
// cannot be opened, or lacks one of the functions, gives no table; the library's own gives the
// one every reader and the mode settings file use. (The test program links json-glib itself, so
// that the program's trace, not this one, shows a preview maps none.)
#include "modeset/JsonObjectInput.h"
#include "modeset/internal/JsonGlib.h"

#include <gtest/gtest.h>

#include <string>

TEST(JsonGlibTableTest, aLibraryThatCannotBeOpenedOrLacksAFunctionGivesNoTable)
{
    EXPECT_EQ(modeset::openJsonGlib("libqov-no-such-json.so.9"), nullptr);
    // A library without json-glib's functions.
    EXPECT_EQ(modeset::openJsonGlib("libz.so.1"), nullptr);
    const modeset::JsonGlib* opened = modeset::openJsonGlib(modeset::kJsonGlibSoname);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->json_node_unref, &json_node_unref); // the same library the test links
    delete opened; // the product keeps its one table for the process's life; this one is the test's
}

TEST(JsonGlibTableTest, readersAndTheModeFileShareOneTableOpenedOnce)
{
    const modeset::JsonGlib* first = modeset::jsonGlib();
    ASSERT_NE(first, nullptr);
    JsonObjectInput in("{\"a\": [1, 2]}", -1);
    unsigned length = 0;
    ASSERT_TRUE(in.openMemberChild("a", true));
    length = in.getArrayLength();
    in.closeMemberChild();
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(in.getError(), nullptr);
    EXPECT_EQ(modeset::jsonGlib(), first);
}
