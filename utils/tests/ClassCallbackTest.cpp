/*
 * Checks that class_callback turns a member function into a plain function that takes the object
 * pointer as its first or last argument, once through a real GLib idle source and once by direct
 * calls.
 */
#include "utils/ClassCallback.h"

#include <gtest/gtest.h>
#include <glib.h>

namespace {

struct Counter {
    gboolean tick()
    {
        ++ticks;
        // The third tick removes the source, so the count stops at 3.
        return ticks < 3 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    int add(int a, int b) { return a + b + ticks; }
    int ticks = 0;
};

} // namespace

TEST(ClassCallbackTest, forwardsAGLibSourceCallbackToTheObject)
{
    Counter c;
    g_idle_add(&class_callback<Counter, decltype(&Counter::tick), &Counter::tick>::first, &c);
    while (c.ticks < 3)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(g_main_context_pending(nullptr) && c.ticks > 3);
    EXPECT_EQ(c.ticks, 3);
}

TEST(ClassCallbackTest, forwardsArgumentsAndResultWithTheObjectFirstOrLast)
{
    Counter c;
    c.ticks = 10;
    using CB = class_callback<Counter, decltype(&Counter::add), &Counter::add>;
    EXPECT_EQ(CB::first(&c, 1, 2), 13);
    EXPECT_EQ(CB::last(1, 2, &c), 13);
}
