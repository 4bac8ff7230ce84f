/*
 * Turns the command line into strings and flags, and those into settings for the display manager.
 * GLib's parser writes straight into the fields of the object, which owns the strings until it is
 * destroyed. Parsing comes first and settings follow from whatever the fields then hold, so an
 * object that was never parsed yields the defaults. Making the settings also reads the renderer
 * configuration and changes the mode database path of the library, so it is more than a copy.
 */
#include "panelwright/Options.h"

#include "modeset/VidMode.h"

#include <glib.h>

// g_free and g_strfreev both accept null, so options that were not given need no test.
Options::~Options()
{
    for (char* s : {config, vidmode, vidmode_db, image, inactive_image, renderer_config, user, logfile})
        g_free(s);
    g_strfreev(outputs);
}

// Continuation lines start at the column where GLib's help puts the descriptions.
#define CONT "\n                             "

bool Options::parse(int& argc, char**& argv, GError** error)
{
    // G_OPTION_ARG_NONE stores a gboolean, which is an int, so the flags must not become bool.
    // G_OPTION_FLAG_REVERSE makes --no-daemon store 0 over the initial 1.
    const GOptionEntry entries[] = {
        {"config", 'c', 0, G_OPTION_ARG_STRING, &config,
         "Configuration file path, default is" CONT "/etc/panelwright/config.json", "FILE"},
        {"vidmode", 0, 0, G_OPTION_ARG_STRING, &vidmode, "Video mode timings, overrides configuration file.", "MODE"},
        {"vidmode-db", 0, 0, G_OPTION_ARG_STRING, &vidmode_db, "Video mode timings database file.", "PATH"},
        {"image", 0, 0, G_OPTION_ARG_STRING, &image, "Image to show instead of black.", "PATH"},
        {"inactive-image", 0, 0, G_OPTION_ARG_STRING, &inactive_image, "Alternative image to show on inactive outputs.",
         "PATH"},
        {"card-index", 0, 0, G_OPTION_ARG_INT, &card_index,
         "Index of graphics card to use, defaults to 0." CONT "Negative disables.", "CARD"},
        {"renderer-config", 0, 0, G_OPTION_ARG_STRING, &renderer_config,
         "Renderer configuration file path, default is" CONT "/etc/telvora/qovconfig.xml", "FILE"},
        {"outputs", 0, 0, G_OPTION_ARG_STRING_ARRAY, &outputs,
         "Comma or space separated list of renderer outputs," CONT "overrides any present in the renderer" CONT
         "configuration file; may be given multiple times.",
         "OUTPUT"},
        {"logfile", 'L', 0, G_OPTION_ARG_STRING, &logfile, "Log to file instead of syslog or stdout/stderr.", "FILE"},
        {"no-daemon", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &daemon, "Do not daemonize.", nullptr},
        {"user", 'u', 0, G_OPTION_ARG_STRING, &user,
         "User to run as, default is panelwright; its" CONT "groups are used.", "USER"},
        {"kill", 'k', 0, G_OPTION_ARG_NONE, &kill, "Kill a running daemon and exit.", nullptr},
        {"debug", 0, 0, G_OPTION_ARG_NONE, &debug,
         "Enable debugging messages. When not daemonizing it" CONT "sets G_MESSAGES_DEBUG to 'all', if not yet set.",
         nullptr},
        {"no-switch-user", 0, 0, G_OPTION_ARG_NONE, &no_switch_user, "Run as the current user, do not switch user.",
         nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext* context = g_option_context_new("QOV display manager");
    g_option_context_add_main_entries(context, entries, nullptr);
    const bool ok = g_option_context_parse(context, &argc, &argv, error);
    g_option_context_free(context);
    return ok;
}

void Options::apply(DisplayManager::Info& info, flog::Logger* logger) const
{
    info.card_index = card_index;
    info.open_timeout = 9;
    info.config_file = config ? config : modeset::MODE_SETTINGS_PATH;
    info.vidmode = vidmode ? vidmode : "";
    info.vidmode_db = vidmode_db ? vidmode_db : modeset::VIDMODE_DB_PATH;
    if (image)
        info.image_file = image;
    // Reads info.image_file, so it must follow the assignment above: --image /a.png alone gives
    // /a.png for both.
    info.inactive_image_file = inactive_image ? std::string(inactive_image) : info.image_file;
    info.logger = logger;
    // The result is ignored: a file that cannot be parsed leaves the set empty and startup goes
    // on.
    info.renderer.load(renderer_config, logger);
    // One --outputs is enough to drop the names from the file, even if it adds none:
    // --outputs=auto ends with an empty set.
    if (outputs && outputs[0]) {
        info.renderer.clear(logger);
        for (char** o = outputs; *o; ++o) {
            logger->log(flog::Debug, "adding outputs: '%s'", *o);
            info.renderer.add_outputs(*o, logger);
        }
    }
    // The library looks modes up in the database given here, not only at its default path.
    modeset::set_vidmode_db_path(info.vidmode_db);
}
