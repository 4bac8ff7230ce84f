/*
 * Runs a daemon that announces this device over UPnP and hands out one device-info text.
 * lanbeacon_main parses the options and, unless debugging, forks; the parent waits for a status
 * while the child goes on in run_daemon, which switches user, writes the PID file, calls gather
 * once and then runs the GLib loop. From the loop, on_context_available builds a root device for
 * an accepted network context and on_context_unavailable drops it again. The callbacks share the
 * upnp_ctx on run_daemon's stack, so its address is valid only while that function runs. A stop
 * signal withdraws the devices first and ends the loop a little later.
 */
#include "lanbeacon/Beacon.h"

#include "lanbeacon/Description.h"
#include "lanbeacon/Identity.h"

#include <libdaemon/dfork.h>
#include <libdaemon/dlog.h>
#include <libdaemon/dpid.h>
#include <libdaemon/dsignal.h>
#include <libgssdp/gssdp.h>
#include <libgupnp/gupnp.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pwd.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace lanbeacon {

namespace {

// make_udn appends the twelve hex digits of the hardware address, which fill the last group of the
// UUID.
constexpr const char* kUdnPrefix = "uuid:4bb177f2-2973-11e6-963f-";
// Upper bound on the time between the stop signal and the end of the loop. It must stay well below
// the 5 seconds that --kill waits for the daemon to go.
constexpr guint kMaxStopDelayMs = 1000;

// Options (GOption targets), freed at exit.
struct options {
    gint port = 0;
    gchar** interfaces = nullptr;
    gchar** no_interfaces = nullptr;
    gchar* mode = nullptr;
    gchar* url_scheme = nullptr;
    gboolean configured = TRUE;
    gchar* devname = nullptr;
    gchar* fqdn = nullptr;
    gboolean use_hostname = FALSE;
    gint cport = 0;
    gint scport = 0;
    gboolean srpv = TRUE;
    gboolean disabled = FALSE;
    gchar* user = nullptr;
    gboolean debug = FALSE;
    gboolean no_switch_user = FALSE;
    gboolean kill = FALSE;

    ~options()
    {
        g_strfreev(interfaces);
        g_strfreev(no_interfaces);
        g_free(mode);
        g_free(url_scheme);
        g_free(devname);
        g_free(fqdn);
        g_free(user);
    }
};

// One root device and its vendor service per network context; both null: no device made.
struct dev_objects {
    GUPnPRootDevice* dev = nullptr;
    GUPnPServiceInfo* service = nullptr;
};

// Value destructor of root_devices, run on replace, remove and destroy. It drops the two
// references the entry owns and accepts entries where either is null.
void dev_objects_free(gpointer p)
{
    auto* objs = static_cast<dev_objects*>(p);
    g_return_if_fail(objs);
    if (objs->service)
        g_object_unref(objs->service);
    if (objs->dev)
        g_object_unref(objs->dev);
    g_slice_free(dev_objects, objs);
}

// State of one daemon run. gather fills the identity part before the loop starts; after that the
// callbacks change only root_devices, n_service_types and quitting.
struct upnp_ctx {
    xmlDoc* dev_doc_tmpl = nullptr; // owned by the GUPnP document below
    GUPnPXMLDoc* tmpl_doc = nullptr;
    std::string udn;
    identity id;
    std::string device_info;
    url_scheme scheme = URL_SCHEME_HTTP;
    bool use_hostname = false;
    std::vector<std::string> excluded;
    // Maps a GUPnPContext pointer to its dev_objects. The table owns a reference on each key, so
    // an address cannot be reused by another context while its entry lives.
    GHashTable* root_devices = nullptr;
    GMainLoop* loop = nullptr;
    guint32 n_service_types = 0;
    guint32 n_second = 0; // stays 0
    bool quitting = false;
};

char g_pidPath[4096];

// Installed as daemon_pid_file_proc, so creating, checking, killing and removing all use the same
// path. The result points to a static buffer because libdaemon does not free it.
const char* pid_file_path()
{
    snprintf(g_pidPath, sizeof g_pidPath, "%s/%s.pid", kRunDir,
             daemon_pid_file_ident ? daemon_pid_file_ident : "unknown");
    return g_pidPath;
}

// Builds the file name from the interface, the IP and the context's address. The address keeps two
// contexts with equal interface and IP apart. on_context_unavailable calls this again to find the
// file to delete, so the result must depend on nothing that changes during a context's life.
std::string descriptor_path(GUPnPContext* context)
{
    GSSDPClient* c = GSSDP_CLIENT(context);
    std::string iface = gssdp_client_get_interface(c) ? gssdp_client_get_interface(c) : "";
    std::string ip = gssdp_client_get_host_ip(c) ? gssdp_client_get_host_ip(c) : "";
    // Kernel names hold no slash, but the file name must never climb out of its folder.
    for (std::string* s : {&iface, &ip})
        for (char& ch : *s)
            if (ch == '/')
                ch = '_';
    gchar* p = g_strdup_printf("%s/rootdev-%s-%s-%p.xml", kRunDescriptorsDir, iface.c_str(), ip.c_str(),
                               static_cast<void*>(context));
    std::string out = p;
    g_free(p);
    return out;
}

// Answers the GetDeviceInfo action with the text built at startup. gather fails on an empty text,
// so the guard does not trigger while devices are up.
void qovvtq_get_device_info_action(GUPnPService*, GUPnPServiceAction* action, gpointer data)
{
    auto* ctx = static_cast<upnp_ctx*>(data);
    g_return_if_fail(!ctx->device_info.empty());
    gupnp_service_action_set(action, "DeviceInfo", G_TYPE_STRING, ctx->device_info.c_str(), nullptr);
    gupnp_service_action_return_success(action);
}

void qovvtq_query_device_info(GUPnPService*, char*, GValue* value, gpointer data)
{
    auto* ctx = static_cast<upnp_ctx*>(data);
    g_return_if_fail(!ctx->device_info.empty());
    // The value arrives uninitialized, so its type has to be set before the string, which GValue
    // copies.
    g_value_init(value, G_TYPE_STRING);
    g_value_set_string(value, ctx->device_info.c_str());
}

// Records a context for which no device could be made. g_hash_table_replace also releases an older
// entry under the same key, along with any device it held.
void store_empty(upnp_ctx* ctx, GUPnPContext* context)
{
    g_hash_table_replace(ctx->root_devices, g_object_ref(context), g_slice_new0(dev_objects));
}

void on_context_available(GUPnPContextManager*, GUPnPContext* context, gpointer data)
{
    auto* ctx = static_cast<upnp_ctx*>(data);
    GSSDPClient* c = GSSDP_CLIENT(context);
    const char* iface = gssdp_client_get_interface(c);
    const char* ip = gssdp_client_get_host_ip(c);
    const char* net = gssdp_client_get_network(c);
    // Once stopping has begun, a new device would announce itself after the others have said
    // goodbye.
    if (ctx->quitting)
        return;
    // The network may come with its prefix length ("192.168.1.0/24"); the bare address matches too.
    std::string netAddr = net ? std::string(net).substr(0, std::string(net).find('/')) : "";
    for (const std::string& e : ctx->excluded)
        if ((iface && e == iface) || (ip && e == ip) || (net && (e == net || e == netAddr))) {
            daemon_log(LOG_INFO, "not adding excluded new iface %s / IP %s / Net %s", iface, ip, net);
            return;
        }
    daemon_log(LOG_INFO, "adding new iface %s / IP %s / Net %s", iface, ip, net);
    // Here store_empty replaces the existing entry, so the context ends up without a device.
    if (g_hash_table_contains(ctx->root_devices, context)) {
        daemon_log(LOG_CRIT, "net context already in use!");
        store_empty(ctx, context);
        return;
    }
    desc_values v;
    v.model = ctx->id.model;
    v.serial = ctx->id.serial;
    v.device_name = ctx->id.device_name.value_or("");
    v.udn = ctx->udn;
    v.scheme = ctx->scheme;
    v.fqdn = ctx->id.fqdn.value_or("");
    if (ctx->use_hostname)
        v.host = ctx->id.hostname;
    else if (gssdp_client_get_family(c) == G_SOCKET_FAMILY_IPV6)
        v.host = std::string("[") + (ip ? ip : "") + "]";
    else
        v.host = ip ? ip : "";
    xmlDoc* doc = create_device_desc(ctx->dev_doc_tmpl, v);
    if (!doc) {
        daemon_log(LOG_ERR, "failed to create root device descriptor");
        store_empty(ctx, context);
        return;
    }
    // xdoc takes over ownership of doc, so from here on doc is released by dropping xdoc and must
    // not be freed directly.
    GUPnPXMLDoc* xdoc = gupnp_xml_doc_new(doc);
    std::string path = descriptor_path(context);
    xmlSetDocCompressMode(doc, 0);
    // The root device serves its description from this path, so the file has to be on disk before
    // the device is created.
    if (xmlSaveFile(path.c_str(), doc) < 0) {
        daemon_log(LOG_ERR, "failed to save root device description");
        g_object_unref(xdoc);
        store_empty(ctx, context);
        return;
    }
    GError* err = nullptr;
    // The description path is absolute, in the run directory, while the folder argument is the
    // read-only resource directory against which the relative service description paths resolve.
    GUPnPRootDevice* dev = gupnp_root_device_new_full(context, gupnp_resource_factory_get_default(), xdoc, path.c_str(),
                                                      kDescriptorsDir, &err);
    // The device keeps its own reference to the document, so ours can go whether or not creation
    // succeeded.
    g_object_unref(xdoc);
    if (!dev || err) {
        daemon_log(LOG_ERR, "failed to create root device for interface %s: %s", iface, err ? err->message : "unknown");
        g_clear_error(&err);
        // Whatever came back is stored, even null, so that the table releases it along with the
        // context.
        auto* objs = g_slice_new0(dev_objects);
        objs->dev = dev;
        g_hash_table_replace(ctx->root_devices, g_object_ref(context), objs);
        return;
    }
    // Counted on the first device only: each device comes from the same template, and the number
    // is needed just for the delay in on_stop_signal.
    if (ctx->n_service_types == 0) {
        GList* types = gupnp_device_info_list_service_types(GUPNP_DEVICE_INFO(dev));
        ctx->n_service_types = g_list_length(types);
        g_list_free_full(types, g_free);
    }
    auto* objs = g_slice_new0(dev_objects);
    objs->dev = dev;
    GUPnPServiceInfo* service = gupnp_device_info_get_service(GUPNP_DEVICE_INFO(dev), kServiceType);
    // The device becomes visible only after both handlers are connected, so no control point can
    // call an action that nobody answers. If connecting fails, it stays unannounced. The entry
    // keeps the service reference because the handlers live on that very object.
    if (service) {
        objs->service = service;
        if (!g_signal_connect(service, "action-invoked::GetDeviceInfo", G_CALLBACK(qovvtq_get_device_info_action), ctx))
            daemon_log(LOG_ERR, "failed to connect GetDeviceInfo cb");
        else if (!g_signal_connect(service, "query-variable::DeviceInfo", G_CALLBACK(qovvtq_query_device_info), ctx))
            daemon_log(LOG_ERR, "failed to connect DeviceInfo query cb");
        else
            gupnp_root_device_set_available(dev, TRUE);
    } else {
        // Without the vendor service the device is still announced, so it can be found although it
        // offers no device info.
        daemon_log(LOG_ERR, "could not get QovVtq service, it will be non-functional");
        gupnp_root_device_set_available(dev, TRUE);
    }
    g_hash_table_replace(ctx->root_devices, g_object_ref(context), objs);
}

void on_context_unavailable(GUPnPContextManager*, GUPnPContext* context, gpointer data)
{
    auto* ctx = static_cast<upnp_ctx*>(data);
    GSSDPClient* c = GSSDP_CLIENT(context);
    const char* iface = gssdp_client_get_interface(c);
    const char* ip = gssdp_client_get_host_ip(c);
    const char* net = gssdp_client_get_network(c);
    // Removal drops the device and the table's reference on the context. The signal emission still
    // holds the context, so descriptor_path can use it below. No entry means the context was
    // excluded or came while stopping.
    if (!g_hash_table_remove(ctx->root_devices, context)) {
        daemon_log(LOG_DEBUG, "skipping removal of excluded iface %s / IP %s / Net %s", iface, ip, net);
        return;
    }
    daemon_log(LOG_INFO, "removing iface %s / IP %s / Net %s", iface, ip, net);
    std::string path = descriptor_path(context);
    if (unlink(path.c_str()) != 0)
        daemon_log(LOG_WARNING, "failed to remove %s: %s", path.c_str(), strerror(errno));
}

gboolean quit_main_loop(gpointer data)
{
    g_main_loop_quit(static_cast<upnp_ctx*>(data)->loop);
    return G_SOURCE_REMOVE;
}

// Withdraws the devices, then leaves the loop running for a while, since GSSDP queues its messages
// and sends them from the loop. Quitting here at once would lose the goodbyes.
gboolean on_stop_signal(gpointer data)
{
    auto* ctx = static_cast<upnp_ctx*>(data);
    // SIGINT and SIGTERM share this handler; the flag keeps the second one from starting another
    // timer.
    if (ctx->quitting)
        return G_SOURCE_REMOVE;
    daemon_log(LOG_INFO, "terminating on signal");
    ctx->quitting = true;
    guint delay = 0;
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, ctx->root_devices);
    while (g_hash_table_iter_next(&it, &key, &value)) {
        auto* objs = static_cast<dev_objects*>(value);
        if (!objs->dev)
            continue;
        GSSDPResourceGroup* g = gupnp_root_device_get_ssdp_resource_group(objs->dev);
        // The longest delay among the devices is used, so the slowest queue has time to empty.
        if (g)
            delay = std::max(delay, gssdp_resource_group_get_message_delay(g));
        gupnp_root_device_set_available(objs->dev, FALSE); // sends the byebye messages
    }
    // Leaves one message delay for each service type plus three more. With 1 type and a delay of
    // 120 ms the wait is 4 * 120 = 480 ms; with 2 types and 250 ms, 1250 is cut to 1000. With no
    // device the delay is 0 and the loop ends at its next turn.
    guint wait = (ctx->n_service_types + 2 * ctx->n_second + 3) * delay;
    g_timeout_add_full(-100, std::min(wait, kMaxStopDelayMs), quit_main_loop, ctx, nullptr);
    return G_SOURCE_REMOVE;
}

// Gives up root for the named user; false after logging.
bool switch_user(const char* user)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 for "no fixed limit", so a default size steps in. The strings in pw
    // point into buf, which therefore has to live until the last use of pw.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    int rc = getpwnam_r(user, &pw, buf.data(), buf.size(), &found);
    if (!found) {
        // getpwnam_r returns its error number instead of setting errno, and 0 with a null result
        // means that the user does not exist.
        if (rc == 0)
            daemon_log(LOG_ERR, "failed switching to user '%s': no such user", user);
        else
            daemon_log(LOG_ERR, "failed switching to user '%s': %s", user, strerror(rc));
        return false;
    }
    // The order matters: setting the groups needs root rights, which setuid gives away for good,
    // so the user ID comes last.
    if (initgroups(pw.pw_name, pw.pw_gid) != 0 || setgid(pw.pw_gid) != 0 || setuid(pw.pw_uid) != 0) {
        daemon_log(LOG_ERR, "failed switching to user '%s': %s", user, strerror(errno));
        return false;
    }
    daemon_log(LOG_DEBUG, "switched to user '%s' and its groups", user);
    return true;
}

// Hardware address of the main interface as the UDN; empty after logging.
std::string make_udn(const std::string& iface)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        daemon_log(LOG_ERR, "failed to create socket to get HWADDR: %s", strerror(errno));
        return "";
    }
    ifreq r{};
    // The structure starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated; a longer one is cut.
    memcpy(r.ifr_name, iface.c_str(), std::min(iface.size(), static_cast<size_t>(IFNAMSIZ - 1)));
    int rc = ioctl(fd, SIOCGIFHWADDR, &r);
    // Saved first, because close may overwrite errno before it is logged.
    int e = errno;
    close(fd);
    if (rc != 0) {
        daemon_log(LOG_ERR, "failed to get HWADDR of %s: %s", iface.c_str(), strerror(e));
        return "";
    }
    // Only an Ethernet address is known to have the six bytes printed below.
    if (r.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        daemon_log(LOG_ERR, "interface %s is not Ethernet", iface.c_str());
        return "";
    }
    char hex[13];
    // Read as unsigned, since a plain char of 0xaa could be sign-extended and print as ffffffaa.
    // The address 00:11:22:aa:bb:cc gives 001122aabbcc, twelve digits plus the terminator in
    // hex[13].
    const auto* a = reinterpret_cast<const unsigned char*>(r.ifr_hwaddr.sa_data);
    snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return std::string(kUdnPrefix) + hex;
}

std::optional<std::string> identifier(const char* key)
{
    return read_identifier_file(kIdentifiersFile, key);
}

// Gathers the identity and the device-info text; false after logging.
bool gather(upnp_ctx& ctx, const options& o)
{
    std::string iface = identifier("QOV_MAIN_IFACE_NAME").value_or("eth0");
    GError* err = nullptr;
    ctx.tmpl_doc = gupnp_xml_doc_new_from_path(kTemplateFile, &err);
    if (!ctx.tmpl_doc) {
        daemon_log(LOG_ERR, "failed loading device template %s: %s", kTemplateFile, err ? err->message : "unknown");
        g_clear_error(&err);
        return false;
    }
    // Borrowed from tmpl_doc, so it must not be freed and lives only as long as that.
    // create_device_desc works on copies of it.
    ctx.dev_doc_tmpl = const_cast<xmlDoc*>(gupnp_xml_doc_get_doc(ctx.tmpl_doc));
    ctx.udn = make_udn(iface);
    if (ctx.udn.empty())
        return false;
    identity& id = ctx.id;
    id.user_sn = identifier("QOV_USER_SN");
    id.board_sn = identifier("QOV_BOARD_SN");
    id.system_sn = identifier("QOV_SYSTEM_SN");
    id.chassis_sn = identifier("QOV_CHASSIS_SN");
    if (FILE* f = fopen(kCpuinfoFile, "re")) {
        id.service_sn = read_cpuinfo_serial(f);
        fclose(f);
    } else {
        daemon_log(LOG_ERR, "error reading cpuinfo: %s", strerror(errno));
    }
    // The service serial comes from cpuinfo, or else from the identifiers file. One of them must
    // give a value, even when a user serial exists.
    if (id.service_sn.empty())
        id.service_sn = identifier("QOV_SN").value_or("");
    if (id.service_sn.empty()) {
        daemon_log(LOG_ERR, "failed to get service serial number");
        return false;
    }
    // With user serial "A1" and service serial "B2" the device shows A1; without a user serial it
    // shows B2.
    id.serial = id.user_sn.value_or(id.service_sn);
    if (!get_device_model_name(ctx.dev_doc_tmpl, id.model))
        return false;
    std::string name;
    // An override means the player configuration is not read at all. Otherwise a missing file
    // costs only a warning, while one whose name cannot be read stops the start.
    if (o.devname) {
        name = trim(o.devname);
    } else {
        struct stat st {};
        if (stat(kPlayerConfigFile, &st) == 0 && S_ISREG(st.st_mode)) {
            std::ifstream in(kPlayerConfigFile, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            if (!read_player_device_name(ss.str(), name))
                return false;
        } else {
            daemon_log(LOG_WARNING, "telvora config file does not exist");
        }
    }
    // Left unset when empty, so that the description falls back to the serial.
    if (!name.empty())
        id.device_name = name;
    id.mode = o.mode ? o.mode : "normal";
    id.fqdn = o.fqdn ? std::optional<std::string>(o.fqdn) : std::nullopt;
    id.cport = o.cport;
    id.scport = o.scport;
    id.srpv = o.srpv;
    id.configured = o.configured;
    char host[64] = {};
    // The last byte of the zeroed buffer is never handed out, so the name is terminated in each
    // case.
    if (gethostname(host, sizeof host - 1) != 0) {
        daemon_log(LOG_ERR, "failed to generate device info");
        return false;
    }
    id.hostname = host;
    FILE* rel = fopen("/etc/os-release", "re");
    // The second path is tried only if the first file does not exist; another error, such as
    // missing rights, is logged below. The firmware version is optional, so neither case fails the
    // start.
    if (!rel && errno == ENOENT)
        rel = fopen("/usr/lib/os-release", "re");
    if (rel) {
        std::string v = read_os_release_version(rel);
        if (!v.empty())
            id.firmware = v;
        fclose(rel);
    } else if (errno != ENOENT) {
        daemon_log(LOG_ERR, "error reading os-release: %s", strerror(errno));
    }
    ctx.device_info = build_device_info(id);
    if (ctx.device_info.empty()) {
        daemon_log(LOG_ERR, "failed to generate device info");
        return false;
    }
    daemon_log(LOG_DEBUG, "device info: %s", ctx.device_info.c_str());
    return true;
}

// Runs the daemon after the fork (or in the foreground); returns the exit status.
int run_daemon(const options& o, url_scheme scheme)
{
    // Comes before the PID file, so the file is created, and at the end removed, under the same
    // user. The run directory therefore has to be writable for that user.
    if (!o.no_switch_user && !switch_user(o.user ? o.user : "qovupnp"))
        return 1;
    if (daemon_pid_file_create() < 0) {
        daemon_log(LOG_ERR, "failed to create PID file: %s", strerror(errno));
        return 1;
    }
    upnp_ctx ctx;
    ctx.scheme = scheme;
    ctx.use_hostname = o.use_hostname;
    for (gchar** p = o.no_interfaces; p && *p; ++p)
        ctx.excluded.emplace_back(*p);
    ctx.loop = g_main_loop_new(nullptr, FALSE);
    // Contexts are compared by address. The two destructors let replace, remove and destroy
    // release the context reference and the device objects together.
    ctx.root_devices = g_hash_table_new_full(g_direct_hash, g_direct_equal, g_object_unref, dev_objects_free);
    guint s1 = g_unix_signal_add(SIGINT, on_stop_signal, &ctx);
    guint s2 = g_unix_signal_add(SIGTERM, on_stop_signal, &ctx);
    int status = 1;
    GUPnPContextManager* mgr = nullptr;
    // A failure here falls through to the common cleanup, which copes with a null manager and a
    // null template. It comes before the disabled check, so a disabled daemon also needs a valid
    // identity.
    if (!gather(ctx, o)) {
        status = 1;
    } else if (o.disabled) {
        daemon_log(LOG_INFO, "disabled, will not advertise");
        // Tells the waiting parent that startup succeeded. It has to come before the loop, which
        // blocks until a stop signal. With no devices in the table, that stop takes effect without
        // delay.
        daemon_retval_send(0);
        daemon_log(LOG_INFO, "lanbeacon version %s started", kVersion);
        g_main_loop_run(ctx.loop);
        status = 0;
    } else {
        mgr = gupnp_context_manager_create_full(GSSDP_UDA_VERSION_1_0, G_SOCKET_FAMILY_INVALID,
                                                static_cast<guint>(o.port));
        if (!mgr) {
            daemon_log(LOG_ERR, "failed to create network context manager");
        } else {
            if (o.interfaces && *o.interfaces) {
                // The given interfaces restrict the manager itself, while the excluded ones are
                // checked in on_context_available.
                GUPnPContextFilter* f = gupnp_context_manager_get_context_filter(mgr);
                gupnp_context_filter_add_entryv(f, o.interfaces);
                gupnp_context_filter_set_enabled(f, TRUE);
            }
            g_signal_connect(mgr, "context-available", G_CALLBACK(on_context_available), &ctx);
            g_signal_connect(mgr, "context-unavailable", G_CALLBACK(on_context_unavailable), &ctx);
            daemon_retval_send(0);
            daemon_log(LOG_INFO, "lanbeacon version %s started", kVersion);
            g_main_loop_run(ctx.loop);
            status = 0;
        }
    }
    // The handler removes its own source by returning G_SOURCE_REMOVE, and removing an ID twice
    // makes GLib complain. So this runs only when no stop signal came, as after a failed start.
    if (s1 && !ctx.quitting)
        g_source_remove(s1);
    if (s2 && !ctx.quitting)
        g_source_remove(s2);
    if (mgr) {
        // Has to precede destroying the table: releasing the manager may report contexts as gone,
        // and on_context_unavailable would then use a freed table.
        g_signal_handlers_disconnect_by_data(mgr, &ctx);
    }
    // Releases the devices and our context references while the manager still exists.
    g_hash_table_destroy(ctx.root_devices);
    if (mgr)
        g_object_unref(mgr);
    if (ctx.tmpl_doc)
        g_object_unref(ctx.tmpl_doc);
    g_main_loop_unref(ctx.loop);
    daemon_pid_file_remove();
    return status;
}

} // namespace

int lanbeacon_main(int argc, char** argv)
{
    LIBXML_TEST_VERSION;
    // Set before any PID file call, because pid_file_path builds the file name from it. A daemon
    // is thus found again only under the same program name.
    daemon_pid_file_ident = daemon_log_ident = daemon_ident_from_argv0(argv[0]);
    daemon_pid_file_proc = pid_file_path;
    daemon_log_use = static_cast<daemon_log_flags>(DAEMON_LOG_STDERR | DAEMON_LOG_SYSLOG);
    // Signal handling and the signal mask are inherited from the starting process; a blocked
    // SIGTERM would keep the daemon from stopping.
    if (daemon_reset_sigs(-1) < 0) {
        daemon_log(LOG_ERR, "failed to reset all signal handlers: %s", strerror(errno));
        return 1;
    }
    if (daemon_unblock_sigs(-1) < 0) {
        daemon_log(LOG_ERR, "failed to unblock all signals: %s", strerror(errno));
        return 1;
    }
    options o;
    // The defaults are heap copies because the destructor passes these fields to g_free, which
    // must not get a literal.
    o.mode = g_strdup("normal");
    o.user = g_strdup("qovupnp");
    // The entries point straight into o, so parsing writes the fields directly. The two reversed
    // flags start as TRUE, and giving --not-configured or --no-srpv stores FALSE.
    GOptionEntry entries[] = {
        {"port", 'p', 0, G_OPTION_ARG_INT, &o.port, "The fixed HTTP port to use, default is random.", "PORT"},
        {"interface", 'i', 0, G_OPTION_ARG_STRING_ARRAY, &o.interfaces,
         "Network interface to restrict advertising on, by interface name, IP address or network IP address; "
         "default is to advertise on all interfaces not excluded if this list is empty. Each occurence of this "
         "option adds to the list.",
         "IFACE/IP/NET"},
        {"no-interface", 'I', 0, G_OPTION_ARG_STRING_ARRAY, &o.no_interfaces,
         "Network interface to not advertise on, by interface name, IP address or network IP address; default is "
         "an empty list. Each occurence of this option adds to the list.",
         "IFACE/IP/NET"},
        {"mode", 'm', 0, G_OPTION_ARG_STRING, &o.mode, "The device running mode, default is 'normal'.", "MODE"},
        {"url-scheme", 0, 0, G_OPTION_ARG_STRING, &o.url_scheme,
         "The type of external URL schemes to use device description. Can be 'http', 'https' or 'none'. Default is "
         "'http'. This affects only external URLs and not URLs used by UPnP itself.",
         "SCHEME"},
        {"not-configured", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &o.configured,
         "Mark the device as not configured.", nullptr},
        {"devname", 'n', 0, G_OPTION_ARG_STRING, &o.devname,
         "Device or player name override, by default is is read from the telvora configuration file.", "DEVNAME"},
        {"fqdn", 0, 0, G_OPTION_ARG_STRING, &o.fqdn,
         "Fully qualified domain name to use for URLs when SSL/TLS certificate validation is required.", "FQDN"},
        {"use-hostname", 0, 0, G_OPTION_ARG_NONE, &o.use_hostname,
         "Use the hostname instead of the IP address in the responses, usually requires that an LLMNR responder is "
         "running to work.",
         nullptr},
        {"cport", 0, 0, G_OPTION_ARG_INT, &o.cport,
         "The content server port to advertise, negative disables it, 0 means default. Default is 81.", "PORT"},
        {"scport", 0, 0, G_OPTION_ARG_INT, &o.scport,
         "The secure content server port to advertise, negative disables it, 0 means default. Default is 9802.",
         "PORT"},
        {"no-srpv", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &o.srpv,
         "Mark the device as having no SRP verifiers available.", nullptr},
        {"disabled", 0, 0, G_OPTION_ARG_NONE, &o.disabled, "Disables the SSDP/UPnP service.", nullptr},
        {"user", 'u', 0, G_OPTION_ARG_STRING, &o.user, "User to run as, default is qovupnp; its groups are used.",
         "USER"},
        {"debug", 'd', 0, G_OPTION_ARG_NONE, &o.debug, "Debug mode, stay in the foreground and log to stderr only.",
         nullptr},
        {"no-switch-user", 0, 0, G_OPTION_ARG_NONE, &o.no_switch_user, "Run as the current user, do not switch user.",
         nullptr},
        {"kill", 'k', 0, G_OPTION_ARG_NONE, &o.kill, "Kill a running daemon and exit.", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
    GOptionContext* oc = g_option_context_new("QOV UPnP service daemon");
    g_option_context_add_main_entries(oc, entries, nullptr);
    GError* err = nullptr;
    bool parsed = g_option_context_parse(oc, &argc, &argv, &err);
    g_option_context_free(oc);
    if (!parsed) {
        daemon_log(LOG_ERR, "failed parsing command line: %s", err ? err->message : "unknown");
        g_clear_error(&err);
        return 1;
    }
    url_scheme scheme = URL_SCHEME_HTTP;
    if (!o.url_scheme || strcmp(o.url_scheme, "http") == 0)
        scheme = URL_SCHEME_HTTP;
    else if (strcmp(o.url_scheme, "https") == 0)
        scheme = URL_SCHEME_HTTPS;
    else if (strcmp(o.url_scheme, "none") == 0)
        scheme = URL_SCHEME_NONE;
    else {
        daemon_log(LOG_ERR, "invalid URL scheme '%s'", o.url_scheme);
        return 1;
    }
    if (o.debug) {
        daemon_set_verbosity(LOG_DEBUG);
        daemon_log_use = DAEMON_LOG_STDERR;
    } else {
        // Affects syslog only: debug messages are dropped and those from info upwards pass.
        setlogmask(LOG_UPTO(LOG_INFO));
    }
    if (o.kill) {
        // Sends SIGTERM, which on_stop_signal handles in the running daemon, and waits up to 5
        // seconds for the process to end.
        if (daemon_pid_file_kill_wait(SIGTERM, 5) < 0) {
            daemon_log(LOG_ERR, "failed to kill %s daemon: %s", daemon_pid_file_ident, strerror(errno));
            return 1;
        }
        return 0;
    }
    pid_t running = daemon_pid_file_is_running();
    if (running >= 0) {
        daemon_log(LOG_ERR, "%s daemon already running with PID %u", daemon_pid_file_ident,
                   static_cast<unsigned>(running));
        return 1;
    }
    if (!o.debug) {
        // The pipe for the status must exist before the fork so that both processes share it.
        if (daemon_retval_init() < 0) {
            daemon_log(LOG_ERR, "failed to create daemonizing resources: %s", strerror(errno));
            return 1;
        }
        pid_t pid = daemon_fork();
        if (pid < 0) {
            daemon_log(LOG_ERR, "failed to fork: %s", strerror(errno));
            daemon_retval_done();
            return 1;
        }
        if (pid > 0) {
            // The parent waits at most 10 seconds for the child's status and exits with it, so the
            // caller sees whether startup worked. Everything up to daemon_retval_send(0) in
            // run_daemon has to fit into that time.
            int rv = daemon_retval_wait(10);
            if (rv < 0) {
                daemon_log(LOG_ERR, "failed to receive status from forked daemon");
                return 1;
            }
            if (rv != 0)
                daemon_log(LOG_ERR, "forked daemon failed with exit code %i", rv);
            return rv;
        }
        // The detached child has no terminal to write to, so stderr is dropped as a log target.
        daemon_log_use = DAEMON_LOG_SYSLOG;
        if (daemon_close_all(-1) < 0) {
            daemon_log(LOG_ERR, "failed to close unneeded fds: %s", strerror(errno));
            daemon_retval_send(1);
            return 1;
        }
    }
    int status = run_daemon(o, scheme);
    if (!o.debug)
        daemon_retval_send(status);
    return status;
}

} // namespace lanbeacon
