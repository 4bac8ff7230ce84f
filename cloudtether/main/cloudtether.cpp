// cloudtether: keeps the device connected to its cloud services; daemonizes, switches to its
// service user and runs the IoT manager on the GLib main loop until SIGINT or SIGTERM.
#include "cloudtether/src/CliOpts.h"
#include "cloudtether/src/IoTManager.h"
#include "cloudtether/src/ProxyConfig.h"
#include "daemonsupport/DaemonUser.h"
#include "daemonsupport/GLibLogHandler.h"
#include "daemonsupport/OsslHooks.h"

#include <curl/curl.h>
#include <glib-unix.h>
#include <libdaemon/dfork.h>
#include <libdaemon/dpid.h>
#include <libdaemon/dsignal.h>
#include <libxml/parser.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kIdent = "cloudtether";
// Limits the daemon's whole start-up, from the fork to the success report in main; past it the
// parent gives up and terminates the child.
constexpr unsigned kStatusWaitSeconds = 10;

CliOpts g_opts;

const char* pid_file_path() { return "/var/run/qoviot/cloudtether.pid"; }

// Runs the main loop and turns signals into an orderly stop. It keeps only a raw pointer to the
// manager, which therefore has to outlive it.
struct MainContext {
    explicit MainContext(IoTManager* m) : loop(g_main_loop_new(nullptr, FALSE)), manager(m)
    {
        // GLib calls the handler from the main loop and not in signal context, so terminate may
        // log, add timers and call the manager.
        g_unix_signal_add(SIGINT, &MainContext::terminate, this);
        g_unix_signal_add(SIGTERM, &MainContext::terminate, this);
    }
    ~MainContext() { g_main_loop_unref(loop); }
    // The signal sources hold this object's address and the destructor drops one loop reference,
    // so a copy would release the loop twice.
    MainContext(const MainContext&) = delete;
    MainContext& operator=(const MainContext&) = delete;

    void run() { g_main_loop_run(loop); }

    // The first signal starts the shutdown and lets the loop run for one more second; a second
    // one, seen through the terminating flag, quits at once.
    static gboolean terminate(gpointer data)
    {
        auto* self = static_cast<MainContext*>(data);
        if (self->terminating) {
            g_main_loop_quit(self->loop);
            return G_SOURCE_REMOVE;
        }
        g_message("terminating on signal");
        self->terminating = true;
        // One second for the MQTT clients to announce their disconnection.
        g_timeout_add_seconds(1, &MainContext::quit_main_loop, self);
        self->manager->shutdown(true);
        // Still watched: a second signal ends the loop at once (a removed source would leave it
        // to the signal's default action, which kills the process).
        return G_SOURCE_CONTINUE;
    }
    static gboolean quit_main_loop(gpointer data)
    {
        g_main_loop_quit(static_cast<MainContext*>(data)->loop);
        return G_SOURCE_REMOVE;
    }

    GMainLoop* loop;
    bool terminating = false;
    IoTManager* manager;
};

// atexit takes a function without a result, while the library's cleanup returns a code; the
// wrapper logs it.
void mosquitto_cleanup()
{
    if (mosquitto_lib_cleanup() != MOSQ_ERR_SUCCESS)
        g_critical("mosquitto cleanup failed");
}

void remove_pid_file() { daemon_pid_file_remove(); }

// Reports a start-up failure to a waiting parent.
int fail(bool daemon_child)
{
    // Only a forked daemon has a parent waiting. The 1 sent here becomes that parent's own exit
    // status.
    if (daemon_child)
        daemon_retval_send(1);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    ossl_ssl_init();
    ossl_thread_init();
    // Exit handlers run in reverse order of registration, so curl, mosquitto and libxml2 are
    // cleaned up before the OpenSSL hooks registered here.
    atexit(ossl_thread_cleanup);
    atexit(ossl_ssl_cleanup);
    xmlInitParser();
    xmlCheckVersion(20914);
    atexit(xmlCleanupParser);
    if (mosquitto_lib_init() != MOSQ_ERR_SUCCESS) {
        g_critical("mosquitto initialization failed");
        return 1;
    }
    atexit(mosquitto_cleanup);
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        g_critical("libcurl initialization failed");
        return 1;
    }
    atexit(curl_global_cleanup);
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        g_critical("failed to setup signals: %s", g_strerror(errno));
        return 1;
    }
    // libdaemon finds the PID file through these globals, so they are set before the kill option,
    // the running check and the file's creation.
    daemon_pid_file_ident = kIdent;
    daemon_pid_file_proc = pid_file_path;

    // Freed on every way out, the forking parent's and the early ones included.
    const std::unique_ptr<GOptionContext, void (*)(GOptionContext*)> option_context(g_opts.option_context(),
                                                                                    g_option_context_free);
    GError* error = nullptr;
    if (!g_option_context_parse(option_context.get(), &argc, &argv, &error)) {
        g_message("failed parsing command line: %s", error->message);
        g_error_free(error);
        return 1;
    }
    if (g_opts.kill) {
        // Sends SIGTERM to the process named in the PID file and waits up to 5 seconds, which
        // covers the second that terminate grants the MQTT clients.
        if (daemon_pid_file_kill_wait(SIGTERM, 5) < 0) {
            g_message("failed to kill daemon: %s", g_strerror(errno));
            return 1;
        }
        return 0;
    }
    if (g_opts.mqtt_keepalive < 0) {
        g_message("invalid MQTT keep-alive interval %i", g_opts.mqtt_keepalive);
        return 1;
    }

    const bool daemonize = g_opts.daemon;
    if (daemonize) {
        // LOG_PERROR copies messages to stderr while a terminal may still be attached; the daemon
        // reopens the log without it.
        openlog(kIdent, LOG_PID | LOG_PERROR, LOG_DAEMON);
        set_glib_default_log_handler_to_syslog(g_opts.debug);
        if (daemon_reset_sigs(-1) < 0 || daemon_unblock_sigs(-1) < 0) {
            g_message("failed to reset and unblock signals: %s", g_strerror(errno));
            return 1;
        }
        const pid_t running = daemon_pid_file_is_running();
        if (running >= 0) {
            g_message("daemon already running with PID %u", static_cast<unsigned>(running));
            return 1;
        }
        // Sets up the channel that carries the child's status, so it has to come before the fork
        // for both sides to share it.
        if (daemon_retval_init() < 0) {
            g_message("failed to initialize for forking");
            return 1;
        }
        const pid_t pid = daemon_fork();
        if (pid < 0) {
            g_message("failed to fork: %s", g_strerror(errno));
            daemon_retval_done();
            return 1;
        }
        if (pid > 0) {
            // Negative means that no status arrived in time, 0 that the daemon is up, and anything
            // else is its failure code, passed on as the exit status.
            const int status = daemon_retval_wait(kStatusWaitSeconds);
            if (status < 0) {
                g_message("failed to receive status from forked daemon");
                // No daemon may run on that nobody knows about.
                kill(pid, SIGTERM);
                return 1;
            }
            if (status != 0) {
                g_message("forked daemon failed (%i)", status);
                return status;
            }
            return 0;
        }
    } else if (g_opts.debug) {
        // GLib hides debug messages unless this variable lists them. FALSE keeps a value the user
        // has already set.
        g_setenv("G_MESSAGES_DEBUG", "all", FALSE);
    }

    DeviceInfo info;
    IoTManagerConfig config;
    if (!g_opts.init_info(info, config))
        return fail(daemonize);

    if (daemonize) {
        closelog();
        openlog(kIdent, LOG_PID, LOG_DAEMON);
        umask(022);
        // Closes descriptors inherited from the caller. The manager and the main loop are created
        // further down, so theirs are not hit.
        if (daemon_close_all(-1) < 0) {
            g_message("failed to close unneeded file descriptors: %s", g_strerror(errno));
            return fail(true);
        }
        if (daemon_pid_file_create() < 0) {
            g_message("could not create PID file: %s", g_strerror(errno));
            return fail(true);
        }
        // Registered only in the process that created the file, so neither the exiting parent nor
        // a refused second start deletes a running daemon's PID file.
        atexit(remove_pid_file);
    }
    // Comes after the PID file is written, which is thus still done as the starting user. A failed
    // switch ends the program instead of running on under the wrong user.
    if (!g_opts.no_switch_user &&
        daemon_user_switch(g_opts.user ? g_opts.user : CliOpts::DEFAULT_USER, 0) != 0)
        return fail(daemonize);

    ProxyConfig proxy;
    if (!proxy.load(g_opts.proxy ? g_opts.proxy : ProxyConfig::default_path()))
        g_warning("failed loading proxy configuration");

    {
        // The block ends the manager's life before main returns, and so before the exit handlers
        // shut down curl and mosquitto. The context, declared later, goes first.
        IoTManager manager(info, config);
        if (!manager.init(!g_opts.use_session_bus))
            return fail(daemonize);
        GProxyResolver* resolver = proxy.enabled ? proxy.glib_proxy_resolver() : nullptr;
        // A null resolver is passed when no proxy is enabled. Otherwise the reference obtained
        // here is released right after the call.
        manager.set_proxy_resolver(resolver);
        if (resolver)
            g_object_unref(resolver);
        manager.set_http_dump(g_opts.dump_http);
        if (daemonize) {
            // Sent only once the manager has initialised, so an exit status of 0 from the parent
            // means the daemon really started.
            daemon_retval_send(0);
            g_message("%s started with PID %i", kIdent, static_cast<int>(getpid()));
        }
        MainContext context(&manager);
        context.run();
    }
    return 0;
}
