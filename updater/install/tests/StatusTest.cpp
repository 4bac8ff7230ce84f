// The status and update-state files: words, refusals, atomic replacement and the full-update rule.
#include "updater/install/Status.h"

#include "updater/SystemPaths.h"
#include "updater/tests/LogCapture.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace updater;
using updater::test::LogCapture;
using updater::test::ScratchDir;

namespace {

// Exercises the functions that keep the status word and the update state on disk, and the rule
// that picks the state after a full update. The fixture points the two static paths in SystemPaths
// at files in a scratch folder, so the real functions write there and the tests compare raw file
// contents, log lines and directory entries. Both paths and the remembered update state are shared
// by the whole process, so SetUp and TearDown must change and restore them as a pair. Parameter
// tables cover the decision whether a run may start and the full-update rule; the latter needs no
// files.
class StatusTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string savedStatus, savedState;
    void SetUp() override
    {
        savedStatus = SystemPaths::ms_strStatusFile;
        savedState = SystemPaths::ms_strUpdateStateFile;
        SystemPaths::ms_strStatusFile = dir.file("status");
        SystemPaths::ms_strUpdateStateFile = dir.file("update-state");
        // saveUpdateState skips a value it has already saved. Without this reset, a first save of
        // AVAILABLE could be skipped because an earlier test saved the same value, and no file
        // would appear in the new folder.
        resetUpdateStateMemory();
    }
    void TearDown() override
    {
        SystemPaths::ms_strStatusFile = savedStatus;
        SystemPaths::ms_strUpdateStateFile = savedState;
        // What is remembered describes the scratch file, so it must not outlive the switch back to
        // the old path.
        resetUpdateStateMemory();
    }
    // Returns the raw bytes, newline included, so a test can check the exact file format. A
    // missing file gives an empty string.
    std::string content(const std::string& name) const
    {
        std::ifstream in(dir.file(name));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Counts the names in the scratch folder that do not start with a dot, which leaves out "."
    // and "..". Tests use the count to notice a leftover temporary file.
    size_t entries() const
    {
        size_t n = 0;
        DIR* d = opendir(dir.path().c_str());
        while (struct dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }
};

} // namespace

TEST_F(StatusTest, aMissingStatusFileReadsAsReady)
{
    // Starts from a value other than READY, so the READY below can only have been set by
    // readStatus.
    UpdaterStatus s = STATUS_CORRUPTED;
    ASSERT_TRUE(readStatus(s));
    EXPECT_EQ(s, STATUS_READY);
}

TEST_F(StatusTest, everyStatusWordIsWrittenWithANewlineAndReadBack)
{
    // Values 0 to 8 are the whole valid range. The second argument alternates, true for even
    // values and false for odd ones, and the word on disk must come out the same way with either.
    for (int i = 0; i <= 8; ++i) {
        ASSERT_TRUE(saveStatus(i, i % 2 == 0)) << i;
        EXPECT_EQ(content("status"), std::string(statusWord(i)) + "\n");
        UpdaterStatus s;
        ASSERT_TRUE(readStatus(s));
        EXPECT_EQ(s, i);
    }
    struct stat st;
    ASSERT_EQ(stat(dir.file("status").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // No temporary file is left beside it (the CORRUPTED save also wrote the update state).
    EXPECT_EQ(entries(), 2u);
}

TEST_F(StatusTest, anInvalidStatusValueIsRefusedAndWritesNothing)
{
    LogCapture log;
    // 9 is the first value past the valid range. The empty folder afterwards shows that a refused
    // value leaves neither a status file nor a temporary one.
    EXPECT_FALSE(saveStatus(9, false));
    EXPECT_TRUE(log.has("ERROR: invalid status value 9"));
    EXPECT_EQ(entries(), 0u);
}

TEST_F(StatusTest, anUnknownOrEmptyStatusWordIsAFailure)
{
    LogCapture log;
    UpdaterStatus s;
    dir.write("status", "HALFWAY\n");
    EXPECT_FALSE(readStatus(s));
    EXPECT_TRUE(log.has("ERROR: unknown status 'HALFWAY'"));
    // White space alone yields no word at all, so this is logged as a failed read and not as an
    // unknown status.
    dir.write("status", "  \n");
    EXPECT_FALSE(readStatus(s));
    EXPECT_TRUE(log.has("DEBUG: failed reading from status file"));
    // A word longer than 31 characters is cut there, and then unknown.
    dir.write("status", std::string(40, 'R') + "\n");
    EXPECT_FALSE(readStatus(s));
    EXPECT_TRUE(log.has("unknown status '" + std::string(31, 'R') + "'"));
}

TEST_F(StatusTest, aFailedWriteLeavesTheOldWordInPlace)
{
    ASSERT_TRUE(saveStatus(STATUS_ANALYZING, false));
    // The folder does not exist, so the save already fails when it creates its temporary file,
    // before anything could replace a status word.
    SystemPaths::ms_strStatusFile = dir.file("missing-dir/status");
    LogCapture log;
    EXPECT_FALSE(saveStatus(STATUS_UPDATING, true));
    EXPECT_TRUE(log.has("DEBUG: failed creating status temporary file"));
    SystemPaths::ms_strStatusFile = dir.file("status");
    EXPECT_EQ(content("status"), "ANALYZING\n");
}

// One row of the start decision. An exit of -1 means the run may go on, other values are the exit
// status to end with, and an empty line means that no log text is checked.
struct RefusalCase {
    UpdaterStatus status;
    int exit;
    const char* line;
};

// Builds on StatusTest for its scratch paths, because checkStatus writes both files in the
// UPDATING case.
class StatusRefusalTest : public StatusTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StatusRefusalTest, theRecordedStatusDecidesWhetherARunMayStart)
{
    LogCapture log;
    const auto& c = GetParam();
    EXPECT_EQ(checkStatus(c.status), c.exit);
    if (c.line[0]) {
        EXPECT_TRUE(log.has(c.line)) << log.text();
    }
}

// CORRUPTED and UPDATING are fatal with 2, while REBOOTING refuses with a plain 1. TESTING and
// DOWNLOADING, if left behind by an earlier run, do not block a new one.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusRefusalTest,
    ::testing::Values(RefusalCase{STATUS_CORRUPTED, 2, "FATAL: system is corrupted cannot update"},
                      RefusalCase{STATUS_UPDATING, 2,
                                  "FATAL: a previous update was interrupted; SYSTEM MAY BE CORRUPTED! Aborting"},
                      RefusalCase{STATUS_REBOOTING, 1, "INFO: machine is rebooting after update, cannot start"},
                      RefusalCase{STATUS_TESTING, -1, ""}, RefusalCase{STATUS_DOWNLOADING, -1, ""},
                      RefusalCase{STATUS_READY, -1, ""}));

TEST_F(StatusTest, anInterruptedUpdateMarksBothFilesCorrupted)
{
    LogCapture log;
    // checkStatus does more than answer: it records the damage itself, so the next start reads
    // CORRUPTED and is refused by that row of the table.
    EXPECT_EQ(checkStatus(STATUS_UPDATING), 2);
    EXPECT_EQ(content("status"), "CORRUPTED\n");
    EXPECT_EQ(content("update-state"), "CORRUPTED\n");
}

TEST_F(StatusTest, theUpdateStateIsWrittenOncePerChangeAndNeverAsNone)
{
    LogCapture log;
    saveUpdateState(STATE_AVAILABLE);
    EXPECT_EQ(content("update-state"), "AVAILABLE\n");
    // The same value again writes nothing: a changed file on disk stays as it is.
    dir.write("update-state", "PENDING\n");
    saveUpdateState(STATE_AVAILABLE);
    EXPECT_EQ(content("update-state"), "PENDING\n");
    saveUpdateState(STATE_NONE);
    EXPECT_TRUE(log.has("WARNING: ignoring request to save NONE as update state"));
    // The read goes to the file: it gives the planted PENDING, not the AVAILABLE that was saved
    // last. It also shows that the NONE request left the file alone.
    EXPECT_EQ(readUpdateState(), STATE_PENDING);
    dir.write("update-state", "SOMETIMES\n");
    EXPECT_EQ(readUpdateState(), STATE_NONE);
    EXPECT_TRUE(log.has("WARNING: unknown update state 'SOMETIMES'"));
}

TEST_F(StatusTest, theUpdateStateIsReplacedAtomicallyNotRewrittenInPlace)
{
    saveUpdateState(STATE_AVAILABLE);
    struct stat before, after;
    ASSERT_EQ(stat(dir.file("update-state").c_str(), &before), 0);
    // The value has to differ from the first one, since an equal value would be skipped and the
    // inode would stay the same.
    saveUpdateState(STATE_COMPLETE);
    ASSERT_EQ(stat(dir.file("update-state").c_str(), &after), 0);
    // A new inode: the old word stayed whole until the synced new file took its name.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(content("update-state"), "COMPLETE\n");
    EXPECT_EQ(entries(), 1u);
}

// The fields follow the argument order of fullUpdateState, with the expected result last.
struct RuleCase {
    UpdateState g;
    size_t found, applied;
    bool ok, updaterOnly;
    UpdateState want;
};

class FullUpdateRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FullUpdateRuleTest, aFullUpdateLeavesTheStateTheRuleGives)
{
    const auto& c = GetParam();
    EXPECT_EQ(fullUpdateState(c.g, c.found, c.applied, c.ok, c.updaterOnly), c.want);
}

// With 2 found, applying 1 gives PENDING because one is still open, and applying both gives
// COMPLETE. Both applied in an updater-only run still gives PENDING, and both applied in a failed
// pass gives AVAILABLE. A failed pass that found nothing must not claim COMPLETE, so NONE stays
// NONE.
INSTANTIATE_TEST_SUITE_P(Table, FullUpdateRuleTest,
                         ::testing::Values(
                             // corrupted is never left
                             RuleCase{STATE_CORRUPTED, 0, 0, true, false, STATE_CORRUPTED},
                             RuleCase{STATE_CORRUPTED, 3, 3, true, false, STATE_CORRUPTED},
                             // nothing found after a good pass
                             RuleCase{STATE_AVAILABLE, 0, 0, true, false, STATE_COMPLETE},
                             RuleCase{STATE_NONE, 0, 0, false, false, STATE_NONE},
                             // found, none applied (a check): pending stays, others become available
                             RuleCase{STATE_PENDING, 2, 0, true, false, STATE_PENDING},
                             RuleCase{STATE_COMPLETE, 2, 0, true, false, STATE_AVAILABLE},
                             RuleCase{STATE_NONE, 2, 0, true, false, STATE_AVAILABLE},
                             // applied
                             RuleCase{STATE_AVAILABLE, 2, 1, true, false, STATE_PENDING},
                             RuleCase{STATE_AVAILABLE, 2, 2, true, true, STATE_PENDING},
                             RuleCase{STATE_AVAILABLE, 2, 2, true, false, STATE_COMPLETE},
                             RuleCase{STATE_COMPLETE, 2, 2, false, false, STATE_AVAILABLE}));
