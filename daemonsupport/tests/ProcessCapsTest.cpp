/*
 * Checks the capability calls and the scope guard against the kernel's own view in
 * /proc/self/status. The bodies run in forked children, because a capability dropped from the
 * permitted set cannot be regained, and they return the sets and collected log lines as text. The
 * fixture skips the tests where there is no permitted capability to work with.
 */
#include "daemonsupport/ProcessCaps.h"

#include "daemonsupport/tests/ChildProcess.h"
#include "daemonsupport/tests/ProcessSandbox.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/mount.h>

namespace {

using dstest::Messages;
using dstest::statusField;

const std::string kNone = "0000000000000000";
// Each hex digit covers four bits: bit 21 is 5 * 4 + 1, so five zeros follow a digit of 2.
const std::string kSysAdmin = "0000000000200000"; // bit 21

// The three sets of the calling thread, "prm/eff/inh".
std::string sets()
{
    return statusField("CapPrm") + "/" + statusField("CapEff") + "/" + statusField("CapInh");
}

class ProcessCapsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Holds for a mask of zeros only and also for an empty string, which statusField() returns
        // when the field is absent.
        if (statusField("CapPrm").find_first_not_of('0') == std::string::npos)
            GTEST_SKIP() << "needs a process with permitted capabilities";
    }
};

} // namespace

TEST_F(ProcessCapsTest, keepOnlyLeavesTheListedPermittedCapabilityInThePermittedSetAlone)
{
    std::string got = dstest::inChild([] {
        // The valid capability comes first and is already in the prepared state when the second
        // one fails, so this also covers a call that stops halfway.
        const bool ok = ProcessCaps::keepOnly({CAP_SYS_ADMIN, CAP_SYS_RAWIO + 1000});
        return std::to_string(ok) + " " + sets();
    });
    // An unknown number fails the flag read, so the sets stay as they were.
    EXPECT_EQ(got.substr(0, 2), "0 ") << got;

    got = dstest::inChild([] {
        const bool ok = ProcessCaps::keepOnly({CAP_SYS_ADMIN});
        return std::to_string(ok) + " " + sets();
    });
    EXPECT_EQ(got, "1 " + kSysAdmin + "/" + kNone + "/" + kNone);
}

TEST_F(ProcessCapsTest, keepOnlyOfACapabilityTheProcessLacksLeavesNoCapabilityAtAll)
{
    std::string got = dstest::inChild([] {
        const bool first = ProcessCaps::keepOnly({CAP_CHOWN});
        // CAP_SYS_ADMIN went with the first call, so it is skipped here. The prepared state stays
        // empty and is still applied with success, which takes CAP_CHOWN away as well.
        const bool second = ProcessCaps::keepOnly({CAP_SYS_ADMIN});
        return std::to_string(first) + std::to_string(second) + " " + sets();
    });
    EXPECT_EQ(got, "11 " + kNone + "/" + kNone + "/" + kNone);
}

TEST_F(ProcessCapsTest, scopeRaisesTheKeptCapabilityAndEmptiesTheEffectiveSetAgain)
{
    std::string got = dstest::inChild([] {
        Messages log;
        ProcessCaps::keepOnly({CAP_SYS_ADMIN});
        std::string out = sets();
        {
            AutoProcessCaps raised({CAP_SYS_ADMIN});
            out += " in " + sets();
            // A privileged call works inside the scope: a private mount namespace.
            out += unshare(CLONE_NEWNS) == 0 ? " unshare ok" : " unshare refused";
        }
        out += " after " + sets();
        // The same call must now fail even for uid 0, as the kernel looks at the effective set and
        // not at the user id.
        out += unshare(CLONE_NEWNS) == 0 ? " unshare ok" : " unshare refused";
        return out + "\n" + log.text;
    });
    const std::string kept = kSysAdmin + "/" + kNone + "/" + kNone;
    EXPECT_EQ(got, kept + " in " + kSysAdmin + "/" + kSysAdmin + "/" + kNone + " unshare ok after " + kept +
                       " unshare refused\n");
}

TEST_F(ProcessCapsTest, nestedScopesRestoreTheSetsOfTheirOwnMaking)
{
    std::string got = dstest::inChild([] {
        ProcessCaps::keepOnly({CAP_SYS_ADMIN, CAP_SYS_RAWIO});
        std::string out;
        {
            AutoProcessCaps outer({CAP_SYS_RAWIO});
            {
                // The inner scope remembers the sets with CAP_SYS_RAWIO already raised, so its end
                // must leave that one in force.
                AutoProcessCaps inner({CAP_SYS_ADMIN});
                out += statusField("CapEff") + " ";
            }
            out += statusField("CapEff") + " ";
        }
        return out + statusField("CapEff");
    });
    // Bit 21 is 0x200000 and bit 17, CAP_SYS_RAWIO, is 0x20000; together they give 0x220000 inside
    // both scopes, and 0x20000 remains in the outer one.
    EXPECT_EQ(got, "0000000000220000 0000000000020000 " + kNone);
}

TEST_F(ProcessCapsTest, scopeOverACapabilityNotPermittedLogsTwiceAndChangesNothing)
{
    std::string got = dstest::inChild([] {
        ProcessCaps::keepOnly({CAP_SYS_ADMIN});
        // Taken after keepOnly(), so that the comparison covers the scope alone.
        const std::string before = sets();
        Messages log;
        std::string inside;
        {
            AutoProcessCaps raised({CAP_SYS_RAWIO});
            inside = sets();
        }
        return std::to_string(before == inside && inside == sets()) + "\n" + log.text;
    });
    // The constructor's raise() fails and saves nothing, so the destructor's restore() finds no
    // state and both report it. The texts contain full function signatures, so changing a
    // signature changes them.
    EXPECT_EQ(got, "1\n"
                   "CRITICAL AutoProcessCaps::AutoProcessCaps(std::initializer_list<int>): failed (Operation not "
                   "permitted)\n"
                   "CRITICAL bool ProcessCaps::restore(): assertion '!! saved_caps' failed\n"
                   "CRITICAL AutoProcessCaps::~AutoProcessCaps(): failed (Operation not permitted)\n");
}

TEST_F(ProcessCapsTest, secondRestoreReportsTheMissingSavedState)
{
    std::string got = dstest::inChild([] {
        Messages log;
        ProcessCaps caps;
        const bool raised = caps.raise({CAP_SYS_ADMIN});
        const bool first = caps.restore();
        // The first restore() freed and cleared the saved state, so this one must stop at its
        // check.
        const bool second = caps.restore();
        return std::to_string(raised) + std::to_string(first) + std::to_string(second) + "\n" + log.text;
    });
    EXPECT_EQ(got, "110\nCRITICAL bool ProcessCaps::restore(): assertion '!! saved_caps' failed\n");
}
