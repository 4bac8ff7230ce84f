/*
 * Checks the account lookup and the switch from root to another user's ids, groups and
 * capabilities. Bodies that switch identity run in a forked child, since the change cannot be
 * undone, and hand back one text for the parent to compare. For the parameterised test, SetUp()
 * makes the scratch folder, the child lays a private /etc with a test user over it, and only then
 * does the switch run.
 */
#include "daemonsupport/DaemonUser.h"

#include "daemonsupport/tests/ChildProcess.h"
#include "daemonsupport/tests/ProcessSandbox.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

using dstest::addUserPrivately;
using dstest::Messages;
using dstest::statusField;

class DaemonUserTest : public testing::TestWithParam<unsigned> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || access("/usr/sbin/useradd", X_OK) != 0)
            GTEST_SKIP() << "needs root and useradd";
        char scratch[] = "/tmp/qov-dsuser.XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        // Readable by all: the child reads its /etc after it has given up root.
        chmod(scratch, 0755);
        m_scratch = scratch;
    }
    void TearDown() override
    {
        // TearDown() runs after a skipped SetUp() too, and then there is no folder to remove. The
        // child's overlay went away with its mount namespace.
        if (!m_scratch.empty())
            (void)!system(("rm -rf '" + m_scratch + "'").c_str());
    }
    std::string m_scratch;
    // At most five digits of the process id keep the names short: process 1234567 gives
    // qovds34567. Parent and child use the same values because they are set before the fork.
    const std::string m_user = "qovds" + std::to_string(getpid() % 100000);
    const std::string m_group = "qovdsg" + std::to_string(getpid() % 100000);
};

} // namespace

TEST(GetPasswdEntryTest, knownUserComesInOneFreeableBlock)
{
    struct passwd* pw = get_passwd_entry("root");
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw->pw_name, "root");
    EXPECT_EQ(pw->pw_uid, 0u);
    // The strings live inside the block, right after the record.
    EXPECT_EQ(reinterpret_cast<char*>(pw->pw_name) > reinterpret_cast<char*>(pw), true);
    free(pw);
}

TEST(GetPasswdEntryTest, unknownUserSetsESRCHAndNullNameWarns)
{
    // Cleared so that ESRCH can only come from the lookup.
    errno = 0;
    EXPECT_EQ(get_passwd_entry("qov-no-such-user-xyz"), nullptr);
    EXPECT_EQ(errno, ESRCH);
    Messages log;
    EXPECT_EQ(get_passwd_entry(nullptr), nullptr);
    EXPECT_NE(log.text.find("user"), std::string::npos) << log.text;
}

TEST(DaemonUserSwitchTest, unknownUserFailsAndLeavesTheIdentityUnchanged)
{
    std::string got = dstest::inChild([] {
        Messages log;
        int rc = daemon_user_switch("qov-no-such-user-xyz", 0);
        return std::to_string(rc) + " uid " + std::to_string(getuid()) + "\n" + log.text;
    });
    EXPECT_EQ(got, "-1 uid " + std::to_string(getuid()) +
                       "\nCRITICAL failed switching to user 'qov-no-such-user-xyz': no such user\n");
}

// Flags 0 and 1: the ids and groups are the user's either way; the permitted capabilities survive
// only with flag 1, and the keep-capabilities flag is cleared again afterwards.
TEST_P(DaemonUserTest, switchesIdsAndGroupsAndKeepsCapabilitiesOnlyWhenAsked)
{
    const unsigned flags = GetParam();
    std::string got = dstest::inChild([&] {
        // The reason for a skip travels back as the child's output, because GTEST_SKIP() in the
        // child would not mark the parent's test.
        std::string skip = addUserPrivately(m_scratch, m_user, m_group);
        if (!skip.empty())
            return skip;
        // Looked up after the overlay is in place, as the account exists only in the private /etc.
        struct passwd* pw = getpwnam(m_user.c_str());
        struct group* gr = getgrnam(m_group.c_str());
        if (!pw || !gr)
            return std::string("no user");
        const std::string uid = std::to_string(pw->pw_uid), gid = std::to_string(pw->pw_gid),
                          sup = std::to_string(gr->gr_gid);
        Messages log;
        if (daemon_user_switch(m_user.c_str(), flags) != 0)
            return "switch failed: " + log.text;
        std::ostringstream out;
        // Uid and Gid each list four ids: real, effective, saved and file system. All must be new,
        // as a saved uid of 0 would let the process become root again. The group is searched for
        // with a space on both sides, so that 99 does not match inside 1990.
        out << "Uid " << (statusField("Uid") == uid + "\t" + uid + "\t" + uid + "\t" + uid) << "\nGid "
            << (statusField("Gid") == gid + "\t" + gid + "\t" + gid + "\t" + gid) << "\nGroups has "
            << ((" " + statusField("Groups")).find(" " + sup + " ") != std::string::npos) << "\nCapPrm " << statusField("CapPrm")
            << "\nkeepcaps " << prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0) << "\n"
            << log.text;
        return out.str();
    });
    if (got.rfind("SKIP: ", 0) == 0)
        GTEST_SKIP() << got;
    // The parent's own permitted set is the expected value for flag 1, as the child inherited it
    // through the fork.
    std::string capPrm = flags ? statusField("CapPrm") : "0000000000000000";
    EXPECT_EQ(got, "Uid 1\nGid 1\nGroups has 1\nCapPrm " + capPrm + "\nkeepcaps 0\nDEBUG switched to user '" +
                       m_user + "' and its groups\n");
}

INSTANTIATE_TEST_SUITE_P(Flags, DaemonUserTest, testing::Values(0u, 1u));
