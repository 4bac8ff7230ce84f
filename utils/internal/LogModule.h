// qovlog::LogModule: the table of the module "log-log4cxx" (utils/modules/Log4cxxLibrary.cpp),
// which holds every call of the player into log4cxx, so that a run that logs nothing maps
// neither log4cxx nor what it links (APR's utilities, expat). Folder-private to utils: the front
// end (utils/qovlog.cpp) opens it on first need and forwards to it from then on.
//
// Levels are qovlog::Level's numbers (0 Trace ... 5 Fatal); -1 clears a logger's own level.
// A logger is the module's handle of a log4cxx logger, kept alive by the module for the rest of
// the process.
#pragma once

#include "utils/QOVModule.h"

#include <cstddef>
#include <cstdint>

namespace qovlog {

struct LogModule {
    static constexpr const char* kNames[] = {"logger",          "isEnabled",        "log",
                                             "logWide",         "setLevel",         "configureBasic",
                                             "configureDefault", "configureOffline", "configureFromXML",
                                             "configureFromINI", "attachDebugLog",   "reset",
                                             "fini",            "addWarningConsole", "logFromC"};
    static constexpr uint32_t kVersion = qovModuleLayoutHash(kNames, sizeof kNames / sizeof kNames[0]);

    // The logger of that name; the root logger for null.
    void* (*logger)(const char* name);
    bool (*isEnabled)(void* logger, int level);
    // Forced logs: log4cxx's own exceptions end in "ERROR: log failed (...)" on stderr, running
    // out of memory in "ERROR: log failed (out of memory)"; other exceptions reach the caller.
    void (*log)(void* logger, int level, const char* text, size_t size, const char* file, const char* function,
                int line);
    void (*logWide)(void* logger, int level, const wchar_t* text, size_t size, const char* file,
                    const char* function, int line);
    void (*setLevel)(void* logger, int level);
    // The configurations of qovlog.h; offline: see configureOffline there.
    bool (*configureBasic)(bool useStandardError, bool fatalOnly);
    bool (*configureDefault)();
    bool (*configureOffline)(const char* what);
    bool (*configureFromXML)(const char* path);
    bool (*configureFromINI)(const char* path);
    // Adds the debug log file's appender to each logger; false with the reason in why.
    bool (*attachDebugLog)(void* const* loggers, size_t count, char* why, size_t whySize);
    void (*reset)();
    void (*fini)();
    // Adds to the root logger an appender that writes WARN, ERROR and FATAL lines to standard error
    // ("%-5p %-20c - %m%n"); false when log4cxx refuses it (reported on standard error).
    bool (*addWarningConsole)();
    // log for qovlog_logger_log: its log4cxx exceptions end in
    // "ERROR: qovlog_logger_log() failed with exception '...'" instead.
    void (*logFromC)(void* logger, int level, const char* text, size_t size, const char* file,
                     const char* function, int line);
};

} // namespace qovlog
