// The module "db-sqlite": SQLite's calls for SQLite3DB (internal/SQLiteModule.h).
#include "utils/QOVModule.h"
#include "utils/internal/SQLiteModule.h"

namespace qov {

namespace {

#define QOV_SQLITE_ADDRESS(name) &::name,
const SQLiteModule s_table{QOV_SQLITE_FUNCTIONS(QOV_SQLITE_ADDRESS)};
#undef QOV_SQLITE_ADDRESS

} // namespace

} // namespace qov

QOV_MODULE_DEFINE("db-sqlite", qov::SQLiteModule, qov::s_table)
