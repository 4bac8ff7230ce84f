// qov::SQLiteModule: every SQLite call of the player (all in utils/SQLite3DB.cpp: the resource
// cache, the cookie jar, web storage and the accounting stores open their databases through it)
// as the table of the module "db-sqlite" (utils/modules/), so that a run that opens no database
// never maps libsqlite3. The caller uses SQLite's header (its types and constants) only.
// Folder-private to utils.
//
// Calling SQLite: add the function's name to QOV_SQLITE_FUNCTIONS below and call it through the
// table that SQLite3DB::open obtained (sqliteModule() is null when the module is missing or
// refused, logged once by QOVModule: the database then fails to open).
#pragma once

#include "utils/QOVModule.h"

#include <sqlite3.h>

#include <cstdint>

// X(name) for each SQLite function called; the table's member carries its name and type.
#define QOV_SQLITE_FUNCTIONS(X)                                                                                        \
    X(sqlite3_backup_finish)                                                                                           \
    X(sqlite3_backup_init)                                                                                             \
    X(sqlite3_backup_step)                                                                                             \
    X(sqlite3_bind_blob)                                                                                               \
    X(sqlite3_bind_double)                                                                                             \
    X(sqlite3_bind_int)                                                                                                \
    X(sqlite3_bind_int64)                                                                                              \
    X(sqlite3_bind_null)                                                                                               \
    X(sqlite3_bind_text)                                                                                               \
    X(sqlite3_bind_zeroblob64)                                                                                         \
    X(sqlite3_busy_timeout)                                                                                            \
    X(sqlite3_close)                                                                                                   \
    X(sqlite3_column_blob)                                                                                             \
    X(sqlite3_column_bytes)                                                                                            \
    X(sqlite3_column_double)                                                                                           \
    X(sqlite3_column_int)                                                                                              \
    X(sqlite3_column_int64)                                                                                            \
    X(sqlite3_column_text)                                                                                             \
    X(sqlite3_column_type)                                                                                             \
    X(sqlite3_errmsg)                                                                                                  \
    X(sqlite3_exec)                                                                                                    \
    X(sqlite3_finalize)                                                                                                \
    X(sqlite3_free)                                                                                                    \
    X(sqlite3_get_autocommit)                                                                                          \
    X(sqlite3_next_stmt)                                                                                               \
    X(sqlite3_open_v2)                                                                                                 \
    X(sqlite3_prepare_v2)                                                                                              \
    X(sqlite3_reset)                                                                                                   \
    X(sqlite3_step)

namespace qov {

namespace detail {
#define QOV_SQLITE_NAME(name) #name,
inline constexpr const char* kSQLiteFunctionNames[] = {QOV_SQLITE_FUNCTIONS(QOV_SQLITE_NAME)};
#undef QOV_SQLITE_NAME
} // namespace detail

struct SQLiteModule {
    static constexpr uint32_t kVersion = qovModuleLayoutHash(
        detail::kSQLiteFunctionNames, sizeof detail::kSQLiteFunctionNames / sizeof detail::kSQLiteFunctionNames[0]);

#define QOV_SQLITE_MEMBER(name) decltype(&::name) name;
    QOV_SQLITE_FUNCTIONS(QOV_SQLITE_MEMBER)
#undef QOV_SQLITE_MEMBER
};

// The table, the module opened on the first call (any thread); null when it is missing or
// refused. Looked up once: a module that is missing stays missing for the process.
inline const SQLiteModule* sqliteModule()
{
    static const SQLiteModule* const s_module = QOVModule::get<SQLiteModule>("db-sqlite");
    return s_module;
}

} // namespace qov
