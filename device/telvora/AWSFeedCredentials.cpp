#include "device/telvora/AWSFeedCredentials.h"

#include "device/resac/ResourceFactory.h"
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/telvora/IoT1AppGlue.h"
#include "utils/URI.h"

#include <gio/gio.h>

namespace {

using Self = std::shared_ptr<AWSFeedCredentials>;

GDBusObjectManager* gs_refIoTObjectManager = nullptr;
GCancellable* gs_refCancelEndpointInfo = nullptr;
Self gs_refFeedCredentials;

// Main-loop callbacks keep the object alive through a shared pointer of their own.
void deleteSelf(gpointer data)
{
    delete static_cast<Self*>(data);
}

IoT1App* asApp(GDBusInterface* iface)
{
    return G_TYPE_CHECK_INSTANCE_TYPE(iface, iot1_app_get_type()) ? reinterpret_cast<IoT1App*>(iface) : nullptr;
}

// An App with both properties; service and name filled.
bool appProperties(IoT1App* app, std::string& service, std::string& name)
{
    const gchar* s = iot1_app_get_service(app);
    const gchar* n = iot1_app_get_name(app);
    if (!s || !n)
        return false;
    service = s;
    name = n;
    return true;
}

bool isFeedsApp(const std::string& service, const std::string& name)
{
    return service == "aws-iot" && name == "feeds";
}

void forgetFeedsService(ResourceFactory* factory)
{
    if (factory)
        factory->cloudConfig().setCloudService(URI::Empty, nullptr);
}

void cancelEndpointRequest()
{
    if (gs_refCancelEndpointInfo) {
        g_cancellable_cancel(gs_refCancelEndpointInfo);
        g_clear_object(&gs_refCancelEndpointInfo);
    }
}

// Installs an endpoint answer when it is acceptable; true when it was.
bool configureFeeds(ResourceFactory* factory, IoT1App* app, const gchar* uri, const gchar* region,
                    guint authentication)
{
    if (!uri || !region || authentication != 1)
        return false;
    URI endpoint = URI::fromString(uri);
    if (endpoint.isEmpty())
        return false;
    QOVLOG_INFO(pAppLogger, "Feeds service configured for '%s'", endpoint.toUserString().c_str());
    // The object replaced is detached first, so that its signal, timeout and call in flight
    // cannot outlive it.
    if (gs_refFeedCredentials)
        gs_refFeedCredentials->stop(false);
    auto creds = std::make_shared<AWSFeedCredentials>(region, app);
    gs_refFeedCredentials = creds;
    factory->cloudConfig().setCloudService(endpoint, creds);
    creds->attach();
    return true;
}

void get_endpoint_info_complete(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* factory = static_cast<ResourceFactory*>(data);
    gchar* uri = nullptr;
    gchar* region = nullptr;
    GVariant* headers = nullptr;
    guint authentication = 0;
    GError* error = nullptr;
    IoT1App* app = reinterpret_cast<IoT1App*>(source);
    if (iot1_app_call_get_endpoint_info_finish(app, &uri, &headers, &region, &authentication, result, &error)) {
        configureFeeds(factory, app, uri, region, authentication);
    } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        QOVLOG_WARN(pAppLogger, "Cannot get endpoint info for IoTApp 'feeds' of service 'aws-iot': %s",
                    error ? error->message : "???");
    }
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    g_free(uri);
    g_free(region);
    if (headers)
        g_variant_unref(headers);
    // A cancelled call's cancellable was already released (and maybe replaced) by its canceller.
    if (!cancelled)
        g_clear_object(&gs_refCancelEndpointInfo);
}

void requestEndpointAsync(ResourceFactory* factory, IoT1App* app)
{
    cancelEndpointRequest();
    gs_refCancelEndpointInfo = g_cancellable_new();
    iot1_app_call_get_endpoint_info(app, gs_refCancelEndpointInfo, get_endpoint_info_complete, factory);
}

void object_added(GDBusObjectManager*, GDBusObject* object, gpointer data)
{
    QOVLOG_INFO(pAppLogger, "Added object path '%s'", g_dbus_object_get_object_path(object));
    GList* ifaces = g_dbus_object_get_interfaces(object);
    for (GList* l = ifaces; l; l = l->next) {
        auto* iface = static_cast<GDBusInterface*>(l->data);
        if (!G_IS_DBUS_PROXY(iface))
            continue;
        QOVLOG_INFO(pAppLogger, "Interface added '%s'", g_dbus_proxy_get_interface_name(G_DBUS_PROXY(iface)));
        std::string service, name;
        if (IoT1App* app = asApp(iface); app && appProperties(app, service, name)) {
            QOVLOG_INFO(pAppLogger, "Added IoTApp for service '%s', name '%s'", service.c_str(), name.c_str());
            if (isFeedsApp(service, name))
                requestEndpointAsync(static_cast<ResourceFactory*>(data), app);
        }
    }
    g_list_free_full(ifaces, g_object_unref);
}

void interface_added(GDBusObjectManager*, GDBusObject*, GDBusInterface* iface, gpointer data)
{
    std::string service, name;
    if (IoT1App* app = asApp(iface); app && appProperties(app, service, name)) {
        QOVLOG_INFO(pAppLogger, "Added IoTApp for service '%s', name '%s'", service.c_str(), name.c_str());
        if (isFeedsApp(service, name))
            requestEndpointAsync(static_cast<ResourceFactory*>(data), app);
    }
}

void object_removed(GDBusObjectManager*, GDBusObject* object, gpointer data)
{
    QOVLOG_INFO(pAppLogger, "Removed object path '%s'", g_dbus_object_get_object_path(object));
    GList* ifaces = g_dbus_object_get_interfaces(object);
    for (GList* l = ifaces; l; l = l->next) {
        auto* iface = static_cast<GDBusInterface*>(l->data);
        if (!G_IS_DBUS_PROXY(iface))
            continue;
        QOVLOG_INFO(pAppLogger, "Interface removed '%s'", g_dbus_proxy_get_interface_name(G_DBUS_PROXY(iface)));
        std::string service, name;
        IoT1App* app = asApp(iface);
        if (!app || !appProperties(app, service, name))
            continue;
        QOVLOG_INFO(pAppLogger, "Removed IoTApp for service '%s', name '%s'", service.c_str(), name.c_str());
        if (!isFeedsApp(service, name))
            continue;
        QOVLOG_WARN(pAppLogger, "Feeds service no longer available, will wait for restart.");
        forgetFeedsService(static_cast<ResourceFactory*>(data));
        cancelEndpointRequest();
        if (gs_refFeedCredentials) {
            gs_refFeedCredentials->stop(true);
            gs_refFeedCredentials.reset();
        }
    }
    g_list_free_full(ifaces, g_object_unref);
}

GType getProxyType(GDBusObjectManagerClient*, const gchar*, const gchar* interfaceName, gpointer)
{
    if (!interfaceName)
        return G_TYPE_DBUS_OBJECT_PROXY;
    if (g_strcmp0(interfaceName, kIoTAppInterface) == 0)
        return iot1_app_proxy_get_type();
    return G_TYPE_DBUS_PROXY;
}

} // namespace

// ---- AWSFeedCredentials ----

AWSFeedCredentials::AWSFeedCredentials(const std::string& region, IoT1App* app)
    : AWSCredentials(region, "execute-api", 0), m_refProxy(app ? static_cast<IoT1App*>(g_object_ref(app)) : nullptr)
{
}

AWSFeedCredentials::~AWSFeedCredentials()
{
    // Normally stopped already; whatever is left must not call back into a dead object.
    if (m_uSignalId && m_refProxy)
        g_signal_handler_disconnect(m_refProxy, m_uSignalId);
    if (m_refStartTimeout) {
        g_source_destroy(m_refStartTimeout);
        g_source_unref(m_refStartTimeout);
    }
    if (m_refCancellable) {
        g_cancellable_cancel(m_refCancellable);
        g_object_unref(m_refCancellable);
    }
    if (m_refProxy)
        g_object_unref(m_refProxy);
}

void AWSFeedCredentials::attach()
{
    if (!m_refProxy || m_uSignalId)
        return;
    auto* weak = new std::weak_ptr<AWSFeedCredentials>(weak_from_this());
    m_uSignalId = g_signal_connect_data(
        m_refProxy, "aws-credentials", G_CALLBACK(on_aws_credentials), weak,
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<AWSFeedCredentials>*>(data); },
        GConnectFlags(0));
}

IoT1App* AWSFeedCredentials::proxy() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_refProxy;
}

bool AWSFeedCredentials::failed() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_bFailed;
}

AWSCredentials::Keys AWSFeedCredentials::getKeys() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto haveKeys = [this] { return !m_strAccessKeyId.empty() && !m_strSecretAccessKey.empty(); };
    auto keys = [this] { return Keys{m_strAccessKeyId, m_strSecretAccessKey, m_strSessionToken}; };
    if (haveKeys())
        return keys();
    if (!m_refProxy || m_bFailed)
        return Keys{};
    if (!m_bRequested) {
        m_bRequested = true;
        m_queActions.push_back(Start);
        scheduleStartStop();
    }
    for (;;) {
        m_cond.wait(lock);
        if (!m_refProxy || !m_bRequested || m_bFailed)
            return haveKeys() ? keys() : Keys{};
        if (haveKeys())
            return keys();
    }
}

void AWSFeedCredentials::notifyContentChanged()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_refProxy || !m_bRequested)
        return;
    m_bRequested = false;
    m_bFailed = false;
    m_strAccessKeyId.clear();
    m_strSecretAccessKey.clear();
    m_strSessionToken.clear();
    m_queActions.push_back(Stop);
    m_cond.notify_all();
    scheduleStartStop();
}

// Called with m_mutex held; the main loop runs the queue.
void AWSFeedCredentials::scheduleStartStop() const
{
    // Always through a source, never run in place: the caller holds m_mutex.
    auto self = std::const_pointer_cast<AWSFeedCredentials>(shared_from_this());
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, call_start_stop, new Self(self), deleteSelf);
    g_source_attach(idle, g_refMainContext.get());
    g_source_unref(idle);
}

int AWSFeedCredentials::call_start_stop(void* data)
{
    (*static_cast<Self*>(data))->callStartStop();
    return G_SOURCE_REMOVE;
}

void AWSFeedCredentials::callStartStop()
{
    Action action = None;
    IoT1App* app = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_refProxy || m_queActions.empty() || m_refCancellable)
            return;
        while (!m_queActions.empty()) {
            action = m_queActions.front();
            m_queActions.pop_front();
            if ((action == Start && !m_bStarted) || (action == Stop && m_bStarted))
                break;
        }
        app = m_refProxy;
    }
    QOVLOG_INFO(pAppLogger, "Calling IoT1App::%s()", action == Start ? "Start" : "Stop");
    destroyTimeout();
    m_refCancellable = g_cancellable_new();
    if (action == Start) {
        m_refStartTimeout = g_timeout_source_new_seconds(kKeyTimeoutSeconds);
        g_source_set_callback(m_refStartTimeout, start_timeout, new Self(shared_from_this()), deleteSelf);
        g_source_attach(m_refStartTimeout, g_refMainContext.get());
        iot1_app_call_start(app, m_refCancellable, start_complete, new Self(shared_from_this()));
    } else {
        iot1_app_call_stop(app, m_refCancellable, stop_complete, new Self(shared_from_this()));
    }
}

void AWSFeedCredentials::destroyTimeout()
{
    if (m_refStartTimeout) {
        g_source_destroy(m_refStartTimeout);
        g_source_unref(m_refStartTimeout);
        m_refStartTimeout = nullptr;
    }
}

void AWSFeedCredentials::start_complete(GObject* source, GAsyncResult* result, void* data)
{
    std::unique_ptr<Self> holder(static_cast<Self*>(data));
    AWSFeedCredentials& self = **holder;
    GError* error = nullptr;
    bool ok = iot1_app_call_start_finish(reinterpret_cast<IoT1App*>(source), result, &error);
    if (self.proxy()) {
        if (ok) {
            QOVLOG_INFO(pAppLogger, "IoT1App::Start() confirmed");
            self.m_bStarted = true;
        } else {
            QOVLOG_WARN(pAppLogger, "IoT1App::Start() failed: %s", error && error->message ? error->message : "???");
            self.destroyTimeout();
            std::lock_guard<std::mutex> hold(self.m_mutex);
            self.m_bFailed = true;
            self.m_cond.notify_all();
        }
    }
    g_clear_error(&error);
    // A stopped object already released its call; the cancellable here may be a later one.
    if (self.proxy()) {
        g_clear_object(&self.m_refCancellable);
        self.callStartStop();
    }
}

void AWSFeedCredentials::stop_complete(GObject* source, GAsyncResult* result, void* data)
{
    std::unique_ptr<Self> holder(static_cast<Self*>(data));
    AWSFeedCredentials& self = **holder;
    GError* error = nullptr;
    bool ok = iot1_app_call_stop_finish(reinterpret_cast<IoT1App*>(source), result, &error);
    if (self.proxy()) {
        if (ok) {
            self.m_bStarted = false;
            QOVLOG_INFO(pAppLogger, "IoT1App::Stop() confirmed");
        } else {
            QOVLOG_WARN(pAppLogger, "IoT1App::Stop() failed: %s", error && error->message ? error->message : "???");
        }
        g_clear_object(&self.m_refCancellable);
        self.callStartStop();
    }
    g_clear_error(&error);
}

int AWSFeedCredentials::start_timeout(void* data)
{
    AWSFeedCredentials& self = **static_cast<Self*>(data);
    // The source is being dispatched; dropping our reference is all destroying it needs.
    if (self.m_refStartTimeout) {
        g_source_unref(self.m_refStartTimeout);
        self.m_refStartTimeout = nullptr;
    }
    QOVLOG_WARN(pAppLogger, "Failed to get keys withing %lds.", static_cast<long>(kKeyTimeoutSeconds));
    std::lock_guard<std::mutex> hold(self.m_mutex);
    self.m_bFailed = true;
    self.m_cond.notify_all();
    return G_SOURCE_REMOVE;
}

void AWSFeedCredentials::on_aws_credentials(IoT1App*, const char* accessKeyId, const char* secretAccessKey,
                                            const char* sessionToken, const char* expiration, int64_t, void* data)
{
    Self self = static_cast<std::weak_ptr<AWSFeedCredentials>*>(data)->lock();
    if (!self)
        return;
    QOVLOG_INFO(pAppLogger, "New feeds keys received, expiring %s", expiration ? expiration : "");
    self->destroyTimeout();
    std::lock_guard<std::mutex> hold(self->m_mutex);
    self->m_bFailed = false;
    self->m_strAccessKeyId = accessKeyId ? accessKeyId : "";
    self->m_strSecretAccessKey = secretAccessKey ? secretAccessKey : "";
    self->m_strSessionToken = sessionToken ? sessionToken : "";
    self->m_cond.notify_all();
}

void AWSFeedCredentials::stop(bool removed)
{
    IoT1App* app = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        app = m_refProxy;
        m_refProxy = nullptr;
        m_queActions.clear();
        m_cond.notify_all();
    }
    if (!app)
        return;
    if (m_uSignalId) {
        g_signal_handler_disconnect(app, m_uSignalId);
        m_uSignalId = 0;
    }
    destroyTimeout();
    if (m_refCancellable) {
        g_cancellable_cancel(m_refCancellable);
        g_clear_object(&m_refCancellable);
    }
    if (m_bStarted && !removed) {
        GError* error = nullptr;
        if (!iot1_app_call_stop_sync(app, nullptr, &error))
            QOVLOG_WARN(pAppLogger, "IoT1App::stop() failed: %s", error && error->message ? error->message : "???");
        else
            QOVLOG_INFO(pAppLogger, "called Iot1App::stop()");
        g_clear_error(&error);
    }
    m_bStarted = false;
    g_object_unref(app);
}

// ---- module ----

bool connectIoT(ResourceFactory* factory)
{
    GError* error = nullptr;
    GDBusObjectManager* manager = g_dbus_object_manager_client_new_for_bus_sync(
        G_BUS_TYPE_SYSTEM, G_DBUS_OBJECT_MANAGER_CLIENT_FLAGS_DO_NOT_AUTO_START, kIoTBusName, kIoTObjectPath,
        getProxyType, nullptr, nullptr, nullptr, &error);
    if (gs_refIoTObjectManager)
        g_object_unref(gs_refIoTObjectManager);
    gs_refIoTObjectManager = manager;
    if (!manager) {
        QOVLOG_ERROR(pAppLogger, "Cannot connect to qoviot: %s", error && error->message ? error->message : "???");
        g_clear_error(&error);
        return false;
    }
    bool configured = false;
    GList* objects = g_dbus_object_manager_get_objects(manager);
    for (GList* o = objects; o; o = o->next) {
        auto* object = static_cast<GDBusObject*>(o->data);
        QOVLOG_INFO(pAppLogger, "Found path '%s'", g_dbus_object_get_object_path(object));
        GList* ifaces = g_dbus_object_get_interfaces(object);
        for (GList* l = ifaces; l; l = l->next) {
            auto* iface = static_cast<GDBusInterface*>(l->data);
            if (!G_IS_DBUS_PROXY(iface))
                continue;
            QOVLOG_INFO(pAppLogger, "Found interface '%s'", g_dbus_proxy_get_interface_name(G_DBUS_PROXY(iface)));
            std::string service, name;
            IoT1App* app = asApp(iface);
            if (!app || !appProperties(app, service, name))
                continue;
            QOVLOG_INFO(pAppLogger, "Found IoTApp for service '%s', name '%s'", service.c_str(), name.c_str());
            if (!isFeedsApp(service, name))
                continue;
            gchar* uri = nullptr;
            gchar* region = nullptr;
            GVariant* headers = nullptr;
            guint authentication = 0;
            if (!iot1_app_call_get_endpoint_info_sync(app, &uri, &headers, &region, &authentication, nullptr,
                                                       &error)) {
                QOVLOG_ERROR(pAppLogger, "Cannot get endpoint info for IoTApp '%s' of service '%s': %s", name.c_str(),
                             service.c_str(), error && error->message ? error->message : "???");
                g_clear_error(&error);
            } else if (configureFeeds(factory, app, uri, region, authentication)) {
                configured = true;
            }
            g_free(uri);
            g_free(region);
            if (headers)
                g_variant_unref(headers);
        }
        g_list_free_full(ifaces, g_object_unref);
    }
    g_list_free_full(objects, g_object_unref);
    if (!configured)
        QOVLOG_WARN(pAppLogger, "Feeds service not available at startup, will wait for enrollment.");
    g_signal_connect(manager, "object-added", G_CALLBACK(object_added), factory);
    g_signal_connect(manager, "interface-added", G_CALLBACK(interface_added), factory);
    g_signal_connect(manager, "object-removed", G_CALLBACK(object_removed), factory);
    return true;
}

void disconnectIoT(ResourceFactory* factory)
{
    forgetFeedsService(factory);
    cancelEndpointRequest();
    if (gs_refFeedCredentials) {
        gs_refFeedCredentials->stop(false);
        gs_refFeedCredentials.reset();
    }
    if (gs_refIoTObjectManager) {
        g_signal_handlers_disconnect_by_data(gs_refIoTObjectManager, factory);
        g_clear_object(&gs_refIoTObjectManager);
    }
}

std::shared_ptr<AWSFeedCredentials> currentFeedCredentials()
{
    return gs_refFeedCredentials;
}
