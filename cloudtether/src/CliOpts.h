// CliOpts: the connector's command line, parsed with GLib's option parser, and the records built from
// it, the branding file and the device facts. One instance per process; main thread.
#pragma once

#include "cloudtether/src/DeviceInfo.h"
#include "cloudtether/src/IoTManagerConfig.h"

#include <glib.h>

struct CliOpts {
    static constexpr const char* DEFAULT_USER = "qoviot";

    CliOpts() = default;
    ~CliOpts();
    CliOpts(const CliOpts&) = delete;
    CliOpts& operator=(const CliOpts&) = delete;

    // A new option context ("QOV IoT daemon") whose entries write into this object; the caller frees it.
    GOptionContext* option_context();
    // True when both records are complete; false after a failure that it logged.
    bool init_info(DeviceInfo& info, IoTManagerConfig& config) const;

    // Texts are unset (null) until given: an empty text is a given option.
    gchar* serial = nullptr;
    gchar* model = nullptr;
    gchar* mode = nullptr;
    gchar* fwver = nullptr;
    gchar* fw_status = nullptr;
    gchar* cfg_status = nullptr;
    gchar* vorda_enabled = nullptr;
    gchar* services_dir = nullptr;
    gchar* key = nullptr;
    gchar* run_dir = nullptr;
    gchar** mqtt = nullptr;
    gchar* cert = nullptr;
    gchar* cacerts = nullptr;
    gchar* branding = nullptr;
    gchar* player_config = nullptr;
    gchar* credentials = nullptr;
    gchar* root_topic = nullptr;
    gchar* proxy = nullptr;
    gchar* user = nullptr;
    gint mqtt_keepalive = 60;
    gboolean lwt = TRUE;
    gboolean daemon = TRUE;
    gboolean kill = FALSE;
    gboolean use_session_bus = FALSE;
    gint dump_http = 0;
    gboolean debug = FALSE;
    gboolean no_switch_user = FALSE;
};
