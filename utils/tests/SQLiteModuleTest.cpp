// SQLite is the module "db-sqlite": a database object that never opens maps nothing, the first
// open maps the module once from the module folder, and without the module open fails with an
// error. Each case runs in a fresh copy of this program, where nothing has opened the module yet.
// (This program links libsqlite3 itself, for the wrapper's other tests: the module file is what
// shows the wrapper's use.)
#include "utils/QOVModule.h"
#include "utils/SQLite3DB.h"
#include "utils/qovlog.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using qovtest::mappedCount;
using qovtest::inFreshProcess;

const qovlog::LoggerPtr& testLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger("qov.test.sqlite");
    return s_log;
}

TEST(SQLiteModuleTest, theFirstOpenMapsTheModuleOnce)
{
    inFreshProcess([] {
        std::string failures;
        const std::string file = QOVModule::fileName("db-sqlite");
        {
            SQLite3DB unopened(testLogger());
            if (mappedCount(file) != 0 || QOVModule::isLoaded("db-sqlite"))
                failures += "module mapped by a database that never opened; ";
        }
        for (int i = 0; i < 2; ++i) {
            SQLite3DB db(testLogger());
            if (!db.open(":memory:", "MEMORY", "OFF", 100) || !db.exec("CREATE TABLE t (a INTEGER)") ||
                !db.setUserVersion(7) || db.getUserVersion() != 7)
                failures += "in-memory database did not work; ";
        }
        if (mappedCount(QOVModule::directory() + file) != 1)
            failures += "module not mapped once from " + QOVModule::directory() + "; ";
        return failures;
    });
}

TEST(SQLiteModuleTest, withoutTheModuleOpenFails)
{
    inFreshProcess([] {
        const std::string empty = ::testing::TempDir() + "no-sqlite-module-" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(empty);
        QOVModule::setDirectory(empty);
        std::string failures;
        SQLite3DB db(testLogger());
        if (db.open(":memory:", "MEMORY", "OFF", 100))
            failures += "opened without the module; ";
        if (db.exec("SELECT 1") || db.prepare("SELECT 1", false) != nullptr || db.finalize(nullptr) != 0)
            failures += "an unopened database answered; ";
        std::filesystem::remove_all(empty);
        return failures;
    });
}

} // namespace
