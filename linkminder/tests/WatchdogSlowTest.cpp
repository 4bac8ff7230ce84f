// linkminder's maximum time without an address, which takes two minutes of real time.
#include "linkminder/Watchdog.h"

#include "linkminder/tests/WatchdogFixture.h"

#include <gtest/gtest.h>

namespace {

class WatchdogSlowTest : public qovtest::WatchdogFixture {};

TEST_F(WatchdogSlowTest, rebootsAfterTheMaximumTimeWithoutAnAddress)
{
    // An ifup that always fails keeps the link without an address.
    m_box->file("/usr/sbin/ifup", "#!/bin/sh\necho no carrier for \"$2\"\nexit 1\n", 0755);
    ASSERT_TRUE(makePair());
    ASSERT_TRUE(peerUp());
    ASSERT_TRUE(m_box->ip(m_ns, "link set v0 up"));
    start({"-f", "-m", "120"});
    ASSERT_GE(waitLog("ifup: no carrier for v0"), 0) << logs();
    ASSERT_GE(waitLog("maximum time (120s) without assigned IP address exceeded", 200), 0) << logs();
    ASSERT_GE(waitLog("initiating reboot"), 0) << logs();
    EXPECT_EQ(shutdownCalls(), "-r now\n");
    qovtest::signalOne(m_pid, SIGTERM);
    m_box->wait(m_pid, 10);
}

} // namespace
