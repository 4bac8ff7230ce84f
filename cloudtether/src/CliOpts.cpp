#include "cloudtether/src/CliOpts.h"

#include "cloudtether/src/BrandingInfo.h"
#include "cloudtether/src/Certificates.h"
#include "cloudtether/src/Info.h"
#include "cloudtether/src/ServerHostPort.h"
#include "modeset/DeviceIdentifiers.h"

#include <stdexcept>

// Continuation lines line up with the description column of GLib's help output.
#define NL "\n                            "

CliOpts::~CliOpts()
{
    for (gchar** p : {&serial, &model, &mode, &fwver, &fw_status, &cfg_status, &vorda_enabled, &services_dir, &key,
                      &run_dir, &cert, &cacerts, &branding, &player_config, &credentials, &root_topic, &proxy, &user})
        g_clear_pointer(p, g_free);
    g_clear_pointer(&mqtt, g_strfreev);
}

GOptionContext* CliOpts::option_context()
{
    const GOptionEntry entries[] = {
        {"serial", 0, 0, G_OPTION_ARG_STRING, &serial, "Set the device serial number; default is read from" NL "system.",
         "SN"},
        {"model", 0, 0, G_OPTION_ARG_STRING, &model,
         "Set the device model name; default is read from" NL "branding file.", "MODEL"},
        {"mode", 0, 0, G_OPTION_ARG_STRING, &mode, "The device running mode, default is 'normal'.", "MODE"},
        {"fwver", 0, 0, G_OPTION_ARG_STRING, &fwver,
         "Set the firmware version string; default is read" NL "from system.", "VERSION"},
        {"fw-status", 0, 0, G_OPTION_ARG_STRING, &fw_status, "The firmware integrity status, default is 'normal'.",
         "STATUS"},
        {"cfg-status", 0, 0, G_OPTION_ARG_STRING, &cfg_status,
         "The player configuration status to report, default" NL "is 'normal'.", "STATUS"},
        {"vorda-enabled", 0, 0, G_OPTION_ARG_STRING, &vorda_enabled,
         "The VORDA mode \"enabled\" status to report, default" NL "is 'unknown'.", "STATUS"},
        {"services-dir", 0, 0, G_OPTION_ARG_STRING, &services_dir,
         "The directory under which service configuration" NL "from qovenroll is stored; default is" NL
         "/var/lib/qovenroll/services",
         "DIR"},
        {"key", 0, 0, G_OPTION_ARG_STRING, &key,
         "The private/public key pair matching the device" NL "certificates; default is" NL
         "/etc/pki/qovenroll/private/device-private.key",
         "KEY"},
        {"run-dir", 0, 0, G_OPTION_ARG_STRING, &run_dir,
         "The directory under which volatile information" NL "is stored; default is /var/run/qoviot", "DIR"},
        {"mqtt", 0, 0, G_OPTION_ARG_STRING_ARRAY, &mqtt,
         "A test MQTT server name or address with optional" NL "port, used for testing without service" NL
         "configuration, can be specified multiple times.",
         "SERVER[:PORT]"},
        {"cert", 0, 0, G_OPTION_ARG_STRING, &cert, "The client certificate for the test MQTT server.", "CERT"},
        {"cacerts", 0, 0, G_OPTION_ARG_STRING, &cacerts,
         "The root CA certificates file for the test MQTT" NL "server, if none the system default ones are used.",
         "CACERTS"},
        {"branding", 0, 0, G_OPTION_ARG_STRING, &branding,
         "The branding file to use; default is" NL "/usr/share/resources/default/qoviot/branding.json", "FILE"},
        {"player-config", 0, 0, G_OPTION_ARG_STRING, &player_config,
         "The player configuration file to use; default is" NL "/etc/telvora/qovconfig.xml", "FILE"},
        {"credentials", 0, 0, G_OPTION_ARG_STRING, &credentials,
         "The credentials file to use; default is" NL "/etc/telvora/qovpasswd.xml", "FILE"},
        {"mqtt-keepalive", 0, 0, G_OPTION_ARG_INT, &mqtt_keepalive,
         "Sets the default MQTT keep-alive interval in" NL "seconds, default is 60.", "PORT"},
        {"no-lwt", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &lwt, "Do not setup the MQTT Last Will Testament.",
         nullptr},
        {"root-topic", 0, 0, G_OPTION_ARG_STRING, &root_topic,
         "The root topic for MQTT publish and subscribe," NL "should normally not end in a slash;" NL
         "default is 'QovPlayer'.",
         "TOPIC"},
        {"proxy", 0, 0, G_OPTION_ARG_STRING, &proxy,
         "The proxy configuration file, use an empty string or" NL "non-existent file to disable proxy; default is" NL
         "/etc/network/qovproxy.conf",
         "FILE"},
        {"no-daemon", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &daemon, "Do not daemonize.", nullptr},
        {"user", 'u', 0, G_OPTION_ARG_STRING, &user, "User to run as, default is qoviot; its groups" NL "are used.",
         "USER"},
        {"kill", 'k', 0, G_OPTION_ARG_NONE, &kill, "Kill a running daemon and exit.", nullptr},
        {"use-session-bus", 0, 0, G_OPTION_ARG_NONE, &use_session_bus,
         "Use the D-Bus session bus to register objects" NL "instead of the system bus; useful for debug.", nullptr},
        {"dump-http", 0, 0, G_OPTION_ARG_INT, &dump_http,
         "Dumps the HTTP traffic, LEVEL can be 0 (none)," NL "1 (minimal), 2 (headers), 3 (all).", "LEVEL"},
        {"debug", 0, 0, G_OPTION_ARG_NONE, &debug,
         "Enable debugging messages. When not daemonizing it" NL "sets G_MESSAGES_DEBUG to 'all', if not yet set.",
         nullptr},
        {"no-switch-user", 0, 0, G_OPTION_ARG_NONE, &no_switch_user, "Run as the current user, do not switch user.",
         nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
    GOptionContext* context = g_option_context_new("QOV IoT daemon");
    g_option_context_add_main_entries(context, entries, nullptr);
    return context;
}

namespace {

std::string text_or(const gchar* text, const char* fallback) { return text ? text : fallback; }

} // namespace

bool CliOpts::init_info(DeviceInfo& info, IoTManagerConfig& config) const
{
    BrandingInfo brand;
    if (!brand.load(text_or(branding, BrandingInfo::DEFAULT_PATH))) {
        g_message("branding file is invalid");
        return false;
    }
    info.serial = serial ? serial : read_serial_nr();
    info.name = read_player_name(text_or(player_config, DEFAULT_PLAYER_CONFIG_PATH));
    if (info.name.empty())
        info.name = info.serial;
    info.model = model ? model : brand.model;
    info.mode = text_or(mode, "normal");
    info.bootid = read_bootid();
    info.fw_version = fwver ? fwver : read_firmware_version();
    info.fw_status = text_or(fw_status, "normal");
    info.cfg_status = text_or(cfg_status, "normal");
    info.vorda_enabled = text_or(vorda_enabled, "unknown");
    config.services_dir = text_or(services_dir, IoTManagerConfig::DEFAULT_SERVICES_DIR);
    config.run_dir = text_or(run_dir, IoTManagerConfig::DEFAULT_RUN_DIR);
    if (!get_direct_rpc_credentials(credentials, config.direct_rpc_credentials))
        g_warning("no credentials for direct RPC calls");
    for (gchar** m = mqtt; m && *m; ++m) {
        try {
            ServerHostPort server(*m);
            g_debug("added MQTT server from command line: %s %s %i", *m, server.host.c_str(), server.port);
            config.mqtt.servers.push_back(server);
        } catch (const std::invalid_argument& e) {
            g_message("Invalid MQTT server entry '%s': %s", *m, e.what());
            return false;
        }
    }
    config.mqtt.keepalive = mqtt_keepalive;
    config.mqtt.cert_file = text_or(cert, "");
    config.mqtt.key_file = text_or(key, MQTTClientConfig::DEFAULT_KEY_FILE);
    config.mqtt.ca_file = cacerts ? std::string(cacerts) : get_openssl_default_cert_file();
    config.mqtt.root_topic = text_or(root_topic, MQTTClientConfig::DEFAULT_ROOT_TOPIC);
    config.mqtt.max_msg_size = 131072;
    config.mqtt.lwt = lwt;
    if (info.fw_version.empty())
        g_warning("no firmware version available");
    if (info.serial.empty()) {
        g_message("no device serial number available");
        return false;
    }
    return true;
}
