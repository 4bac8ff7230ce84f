// QOVCONFIG: the interned local names of the configuration namespace; null until init, then
// read-only from any thread. Compared by identity together with XMLNamespaces::QOVCONFIG.
#pragma once

#include "utils/Quark.h"

struct QOVCONFIG {
#define QOVCONFIG_NAMES(X)                                                                                             \
    X(CONFIGFILE, "configFile")                                                                                        \
    X(DEBUGLOG, "debugLog")                                                                                            \
    X(DISPLAYD3D11, "displayD3D11")                                                                                    \
    X(DISPLAYD3D9, "displayD3D9")                                                                                      \
    X(DISPLAYEGL, "displayEGL")                                                                                        \
    X(DISPLAYFB, "displayFB")                                                                                          \
    X(DISPLAYFILE, "displayFile")                                                                                      \
    X(DISPLAYGL, "displayGL")                                                                                          \
    X(DISPLAYHEADLESS, "displayHeadless")                                                                              \
    X(DISPLAYV4L2, "displayV4L2")                                                                                      \
    X(LOG, "log")                                                                                                      \
    X(LOGGER, "logger")                                                                                                \
    X(MANAGEPATH, "managePath")                                                                                        \
    X(NAME, "name")                                                                                                    \
    X(PLAYER, "player")                                                                                                \
    X(SCREENID, "screenId")                                                                                            \
    X(SERIAL, "serial")                                                                                                \
    X(SERVERPORT, "serverPort")                                                                                        \
    X(SNAPSHOTPATH, "snapshotPath")                                                                                    \
    X(SOURCES, "sources")                                                                                              \
    X(STREAMING, "streaming")                                                                                          \
    X(TYPE, "type")
#define QOVCONFIG_DECLARE(id, text) static Quark id;
    QOVCONFIG_NAMES(QOVCONFIG_DECLARE)
#undef QOVCONFIG_DECLARE

    // Interns the names; repeated calls are harmless. Main thread, at engine start-up.
    static void init();
};
