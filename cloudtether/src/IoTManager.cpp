#include "cloudtether/src/IoTManager.h"

#include "utils/ClassCallback.h"
#include "cloudtether/src/IoT1Interfaces.h"
#include "cloudtether/src/internal/IoTManagerState.h"

#include <pwd.h>

#include <csignal>

namespace {

int64_t monotonic_seconds() { return g_get_monotonic_time() / G_USEC_PER_SEC; }

// libsoup 2.4 interns each logger's tag "SoupLogger-<address>" as a static quark and drops the
// string when that quark exists already (a new logger where an earlier one was): 26 bytes that
// nothing frees. Its frames have no names, so tools/lsan.supp names this function, which does
// nothing but add the logger; kept out of line so that its frame is on the stack.
__attribute__((noinline)) void add_http_dump_logger(SoupSession* session, SoupLoggerLogLevel level)
{
    SoupLogger* logger = soup_logger_new(level, 10240);
    soup_session_add_feature(session, SOUP_SESSION_FEATURE(logger));
    g_object_unref(logger);
}

} // namespace

IoTManager::IoTManager(const DeviceInfo& info_, const Config& config_)
    : curl_session(CurlSession::create()), info(info_), config(config_), m_cancellable(g_cancellable_new()),
      m_clock(monotonic_seconds), m_terminate([] { raise(SIGTERM); })
{
    soup_session = soup_session_new_with_options(SOUP_SESSION_USER_AGENT, "cloudtether/1.1 ", nullptr);
    g_signal_connect(soup_session, "authenticate", G_CALLBACK(&IoTManager::on_authenticate), this);
    for (const std::string& user : config.allowed_users) {
        if (const struct passwd* pw = getpwnam(user.c_str()))
            m_allowedUids.insert(pw->pw_uid);
        else
            g_warning("allowed D-Bus client user '%s' does not exist", user.c_str());
    }
}

IoTManager::~IoTManager()
{
    shutdown(false);
    g_cancellable_cancel(m_cancellable);
    g_object_unref(soup_session);
    direct_rpc_pending.clear();
    direct_rpc_queued.reset();
    // A connect worker still in libmosquitto would run on into whatever the owner tears down after
    // us (the MQTT and TLS libraries): every client stops connecting, and the workers get a
    // bounded time to leave; one left running keeps its client alive until it is done.
    const int64_t deadline = g_get_monotonic_time() + CONNECT_END_WAIT_USEC;
    for (auto& [name, service] : services)
        if (service->mqtt && !service->mqtt->end_connect(deadline))
            g_warning("the MQTT connect of service %s is still running; it is left to end on its own", name.c_str());
    // Services first: their apps unexport themselves from the object manager.
    services.clear();
    // A credentials request may still be running on a worker: it must not outlive us into the
    // process's exit, where OpenSSL frees what the transfer uses.
    curl_session->close();
    g_clear_object(&renderer_services);
    for (auto& [id, proxy] : rpc_notifier_subscribers)
        g_object_unref(proxy);
    rpc_notifier_subscribers.clear();
    if (enroller)
        g_signal_handlers_disconnect_by_data(enroller, this);
    g_clear_object(&enroller);
    g_clear_object(&bus);
    g_object_unref(m_cancellable);
}

bool IoTManager::init(bool system_bus)
{
    g_return_val_if_fail(owner_id == 0, false);
    g_return_val_if_fail(!bus, false);
    const GBusType type = system_bus ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION;
    const char* bus_name = system_bus ? "system" : "session";
    GError* error = nullptr;
    bus = g_bus_get_sync(type, nullptr, &error);
    if (!bus) {
        g_critical("failed to connect to D-Bus %s bus: %s", bus_name, error->message);
        g_error_free(error);
        return false;
    }
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    GDBusConnection* renderer_bus = nullptr;
    if (address)
        renderer_bus = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    g_free(address);
    if (!renderer_bus) {
        g_critical("failed to connect to D-Bus %s bus for renderer services: %s", bus_name, error->message);
        g_error_free(error);
        return false;
    }
    g_dbus_connection_set_exit_on_close(renderer_bus, g_dbus_connection_get_exit_on_close(bus));

    g_dbus_proxy_new(bus, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, enroller1_interface(), ENROLLER1_BUS_NAME,
                     ENROLLER1_OBJECT_PATH, ENROLLER1_INTERFACE, m_cancellable, &IoTManager::on_enroller_new, this);

    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface, const gchar* method,
           GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
            static_cast<IoTManager*>(self)->on_rpc_notifier_call(c, sender, path, iface, method, params, inv);
        },
        nullptr, nullptr, {}};
    rpc_notifier_registration_id = g_dbus_connection_register_object(
        bus, IOT1_OBJECT_PATH, iot1_rpc_notifier_interface(), &vtable, this, nullptr, &error);
    if (rpc_notifier_registration_id == 0) {
        g_critical("failed to register RPC notifier D-Bus object: %s", error->message);
        g_error_free(error);
        g_object_unref(renderer_bus);
        return false;
    }

    g_clear_object(&renderer_services);
    renderer_services = g_dbus_object_manager_server_new(IOT1_RENDERER_SERVICES_PATH);
    g_dbus_object_manager_server_set_connection(renderer_services, renderer_bus);

    name_lost = false;
    using Self = IoTManager;
    auto acquired = class_callback<Self, decltype(&Self::on_name_acquired), &Self::on_name_acquired>::last;
    auto lost = class_callback<Self, decltype(&Self::on_name_lost), &Self::on_name_lost>::last;
    owner_id = g_bus_own_name_on_connection(bus, IOT1_BUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE, acquired, lost, this,
                                            nullptr);
    renderer_services_owner_id = g_bus_own_name_on_connection(
        renderer_bus, IOT1_RENDERER_SERVICES_BUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE, acquired, lost, this, nullptr);
    g_object_unref(renderer_bus); // the object manager and the name hold it

    const auto& servers = config.mqtt.servers;
    if (servers.empty()) {
        g_debug("no default MQTT servers configured, not creating _test service");
        return true;
    }
    for (size_t i = 0; i < servers.size(); ++i)
        g_message("test MQTT server %zu: host %s port %d", i, servers[i].host.c_str(), servers[i].port);
    auto service = std::make_unique<Service>();
    service->config.mqtt.servers = servers;
    service->mqtt = MQTTClient::create(info, config.mqtt);
    if (!service->mqtt->init()) {
        g_warning("failed to start default MQTT server");
        return false;
    }
    g_message("MQTT client for service _test instantiated");
    service->mqtt->start();
    services.emplace(TEST_SERVICE, std::move(service));
    return true;
}

void IoTManager::on_name_acquired(GDBusConnection* connection, const gchar* name)
{
    g_debug("D-Bus name %s acquired", name);
    if (connection != bus)
        return;
    if (name_lost)
        g_message("acquired D-Bus name %s", name);
    name_lost = false;
    load_known_services();
}

void IoTManager::on_name_lost(GDBusConnection* connection, const gchar* name)
{
    g_debug("D-Bus name %s lost", name);
    g_critical("D-Bus name %s cannot be acquired or lost", name);
    if (connection == bus)
        name_lost = true;
}

void IoTManager::on_enroller_new(GObject*, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_finish(result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error); // the manager is gone
        return;
    }
    auto* self = static_cast<IoTManager*>(data);
    if (self->enroller) {
        g_signal_handlers_disconnect_by_data(self->enroller, self);
        g_object_unref(self->enroller);
    }
    self->enroller = proxy;
    if (!proxy) {
        g_critical("failed to initialize proxy to monitor enroller via D-Bus: %s", error->message);
        g_error_free(error);
        return;
    }
    g_signal_connect_swapped(proxy, "notify::g-name-owner",
                             G_CALLBACK((class_callback<IoTManager, decltype(&IoTManager::on_enroller_owner),
                                                        &IoTManager::on_enroller_owner>::first)),
                             self);
    g_signal_connect(proxy, "g-signal",
                     G_CALLBACK(+[](GDBusProxy*, const gchar* sender, const gchar* signal, GVariant* params,
                                    gpointer m) { static_cast<IoTManager*>(m)->on_enroller_signal(sender, signal, params); }),
                     self);
    gchar* owner = g_dbus_proxy_get_name_owner(proxy);
    self->enroller_present = owner != nullptr;
    g_free(owner);
    g_debug("enroller %s", self->enroller_present ? "present" : "absent");
    self->load_known_services();
}

void IoTManager::on_enroller_owner(GParamSpec*)
{
    gchar* owner = g_dbus_proxy_get_name_owner(enroller);
    enroller_present = owner != nullptr;
    g_free(owner);
    g_debug("enroller %s", enroller_present ? "present" : "absent");
    load_known_services();
}

void IoTManager::on_enroller_signal(const gchar* sender, const gchar* signal, GVariant* parameters)
{
    g_debug("enroller signal %s from %s", signal, sender ? sender : "(none)");
    if (g_strcmp0(signal, "enrolled") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")))
        return;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(&s)", &name);
    if (g_strcmp0(name, AWS_IOT_SERVICE) != 0) {
        g_message("ignoring enrolled signal for unknown service %s", name);
        return;
    }
    if (!load_service(name))
        g_message("failed to start newly enrolled service %s", name);
}

void IoTManager::set_proxy_resolver(GProxyResolver* resolver)
{
    curl_session->set_proxy_resolver(resolver);
    g_object_set(soup_session, SOUP_SESSION_PROXY_RESOLVER, resolver, nullptr);
}

void IoTManager::set_http_dump(int level)
{
    CurlSession::verbose_enable = level != 0;
    soup_session_remove_feature_by_type(soup_session, SOUP_TYPE_LOGGER);
    if (level == 0)
        return;
    SoupLoggerLogLevel soup_level = level == 1 ? SOUP_LOGGER_LOG_MINIMAL
                                    : level == 2 ? SOUP_LOGGER_LOG_HEADERS
                                                 : SOUP_LOGGER_LOG_BODY;
    add_http_dump_logger(soup_session, soup_level);
}

void IoTManager::shutdown(bool linger)
{
    for (auto& [name, service] : services)
        service->cleanup(linger, "shutdown");
    if (rpc_notifier_registration_id) {
        g_dbus_connection_unregister_object(bus, rpc_notifier_registration_id);
        rpc_notifier_registration_id = 0;
    }
    if (owner_id) {
        g_bus_unown_name(owner_id);
        owner_id = 0;
    }
    if (renderer_services_owner_id) {
        g_bus_unown_name(renderer_services_owner_id);
        renderer_services_owner_id = 0;
    }
    while (g_source_remove_by_user_data(this)) {
    }
    if (direct_rpc_queued) {
        g_warning("cancelling direct RPC call response for service %s", direct_rpc_queued->service.c_str());
        if (direct_rpc_queued->in_flight) {
            DirectRpcContext* context = direct_rpc_queued.release();
            context->manager = nullptr;
            // The completion runs now or later and only frees the context.
            soup_session_cancel_message(soup_session, context->msg, SOUP_STATUS_CANCELLED);
        } else {
            direct_rpc_queued.reset(); // its retry timer went with the manager's other sources
        }
    }
    for (auto& context : direct_rpc_pending)
        g_warning("cancelling direct RPC call for service %s", context->service.c_str());
    direct_rpc_pending.clear();
    g_signal_handlers_disconnect_by_data(soup_session, this);
}
