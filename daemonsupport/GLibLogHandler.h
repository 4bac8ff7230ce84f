// GLibLogHandler: GLib's default log handler routed to syslog or to a file, with one process-wide
// debug switch. Installing is main-thread work; the handlers run on whatever thread logs.
#pragma once

#include <glib.h>

#include <cstdio>

extern "C" {
// The caller has opened syslog (identity, facility). Debug messages pass only while the switch is on.
void set_glib_default_log_handler_to_syslog(bool debug);
// Lines "date time.ms domain: message" on out, which stays the caller's; out becomes line-buffered.
void set_glib_default_log_handler_to_file(FILE* out, bool debug);
// The installed handler sees the new value with its next message.
void glib_log_handler_set_debug(bool debug);
}

// The syslog priority of a GLib level (recursion and fatal bits ignored); -1 for a debug message
// while the switch is off (dropped).
int glib_log_level_to_syslog_priority(GLogLevelFlags level);
