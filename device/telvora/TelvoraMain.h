// The player's entry point: mode dispatch, play-mode start-up in its fixed order, the main loop
// and the teardown; and the GLib callbacks start-up installs. Main thread.
#pragma once

#include <glib.h>
#include <gio/gio.h>

#include <string>

// The release banner: codename, version and build of the program.
inline constexpr const char* kReleaseBanner = "Taldrum 4.9.8-39432";
// The settings of the deployment that are not the program's: cloud API keys and the servers
// that get account tokens. Missing file: no keys and the default server table.
inline constexpr const char* kCloudSettingsFile = "/etc/telvora/cloud-settings.json";

int telvora_main(int argc, char** argv);

// SIGINT and SIGTERM: the first one quits the main loop.
gboolean terminate(gpointer data);
// SIGHUP: queues a configuration reload for the player thread.
gboolean reload(gpointer data);
// SIGUSR1: reopens the log files.
gboolean reopenLogs(gpointer data);
void glibToQovLogForwarder(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer data);
void on_bus_acquired(GDBusConnection* connection, const gchar* name, gpointer data);
void on_name_acquired(GDBusConnection* connection, const gchar* name, gpointer data);
void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer data);
