// Options: the display manager's command line, parsed by GLib's option parser into one record that
// frees its strings, and the settings made from it. Main thread, once per process.
#pragma once

#include "panelwright/DisplayManager.h"

struct _GError;

struct Options {
    Options() = default;
    ~Options();
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    // Null unless given (the defaults are applied by the caller, so that an empty value stays empty).
    char* config = nullptr;
    char* vidmode = nullptr;
    char* vidmode_db = nullptr;
    char* image = nullptr;
    char* inactive_image = nullptr;
    char* renderer_config = nullptr;
    char* user = nullptr;
    char* logfile = nullptr;
    char** outputs = nullptr; // each --outputs value in order
    int card_index = 0;
    int daemon = 1; // gboolean
    int kill = 0;
    int debug = 0;
    int no_switch_user = 0;

    // False with the parser's error; --help prints and exits 0 inside.
    bool parse(int& argc, char**& argv, _GError** error);
    // The display manager's settings from these options (defaults where none was given), the
    // renderer outputs from the player configuration unless --outputs replaces them, and the
    // video-mode database path handed to the mode-setting library.
    void apply(DisplayManager::Info& info, flog::Logger* logger) const;
};
