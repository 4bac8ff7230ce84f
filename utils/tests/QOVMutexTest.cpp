#include "utils/QOVMutex.h"

#include <gtest/gtest.h>

#include <future>

namespace {
class CountedMutex : public QOVMutex {
public:
    int count() const { return m_iCount; }
};

bool tryFromOtherThread(QOVMutex& m)
{
    return std::async(std::launch::async,
                      [&m] {
                          if (!m.try_lock())
                              return false;
                          m.unlock();
                          return true;
                      })
        .get();
}
} // namespace

TEST(QOVMutexTest, countsRecursiveHoldsAndExcludesOtherThreads)
{
    CountedMutex m;
    EXPECT_EQ(m.count(), 0);
    {
        std::lock_guard<QOVMutex> a(m);
        std::unique_lock<QOVMutex> b(m);
        EXPECT_EQ(m.count(), 2);
        EXPECT_FALSE(tryFromOtherThread(m));
        b.unlock();
        EXPECT_EQ(m.count(), 1);
        EXPECT_FALSE(tryFromOtherThread(m));
        ASSERT_TRUE(m.try_lock());
        EXPECT_EQ(m.count(), 2);
        m.unlock();
    }
    EXPECT_EQ(m.count(), 0);
    EXPECT_TRUE(tryFromOtherThread(m));
    EXPECT_EQ(m.count(), 0);
}
