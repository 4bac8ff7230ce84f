// Test doubles of the IoT credentials tests: a GLib main loop on a thread of its own, the IoT
// daemon's side (an object manager with App objects counting Start and Stop), and a fixture
// that connects the client to them over one private bus per test suite.
#pragma once

#include "PrivateBus.h"
#include "device/resac/ResourceFactory.h"
#include "device/svgrender/GLibHelpers.h"
#include "device/svgrender/tests/ConfigTestSupport.h"
#include "device/telvora/AWSFeedCredentials.h"
#include "device/telvora/IoT1AppGlue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace telvoratest {

// A GLib main loop on a thread of its own; run() executes a function there and waits for it.
class LoopThread {
public:
    explicit LoopThread(GMainContext* context) : m_context(g_main_context_ref(context))
    {
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }
    ~LoopThread()
    {
        run([this] { g_main_loop_quit(m_loop); });
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    void run(std::function<void()> f)
    {
        std::promise<void> done;
        struct Call {
            std::function<void()> f;
            std::promise<void>* done;
        };
        auto* call = new Call{std::move(f), &done};
        GSource* s = g_idle_source_new();
        g_source_set_callback(
            s,
            [](gpointer d) -> gboolean {
                auto* c = static_cast<Call*>(d);
                c->f();
                c->done->set_value();
                delete c;
                return G_SOURCE_REMOVE;
            },
            call, nullptr);
        g_source_attach(s, m_context);
        g_source_unref(s);
        done.get_future().wait();
    }

private:
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::thread m_thread;
};

// The IoT daemon's side: an object manager with App objects, counting Start and Stop calls.
class FakeIoT {
public:
    struct App {
        std::string service = "aws-iot", name = "feeds";
        guint authentication = 1;
        std::string uri = "https://feeds.example.com/v1/";
        bool sendKeys = true;  // Start is followed by the key signal
        bool startFails = false;
    };

    explicit FakeIoT(const std::string& address) : m_context(g_main_context_new()), m_loop(m_context)
    {
        m_loop.run([&] {
            m_connection = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            m_manager = g_dbus_object_manager_server_new(kIoTObjectPath);
            g_dbus_object_manager_server_set_connection(m_manager, m_connection);
            g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "RequestName",
                                        g_variant_new("(su)", kIoTBusName, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                        nullptr, nullptr);
        });
    }
    ~FakeIoT()
    {
        m_loop.run([&] {
            g_object_unref(m_manager);
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        });
        g_main_context_unref(m_context);
    }

    void add(const std::string& leaf, const App& app)
    {
        m_loop.run([&] {
            auto* state = new Served{this, app, nullptr};
            IoT1App* skel = iot1_app_skeleton_new();
            state->skeleton = skel;
            iot1_app_set_service(skel, app.service.c_str());
            iot1_app_set_name(skel, app.name.c_str());
            g_signal_connect(skel, "handle-get-endpoint-info", G_CALLBACK(onEndpoint), state);
            g_signal_connect(skel, "handle-start", G_CALLBACK(onStart), state);
            g_signal_connect(skel, "handle-stop", G_CALLBACK(onStop), state);
            g_object_set_data_full(G_OBJECT(skel), "state", state, [](gpointer p) { delete static_cast<Served*>(p); });
            GDBusObjectSkeleton* object = g_dbus_object_skeleton_new((std::string(kIoTObjectPath) + "/" + leaf).c_str());
            g_dbus_object_skeleton_add_interface(object, G_DBUS_INTERFACE_SKELETON(skel));
            g_dbus_object_manager_server_export(m_manager, object);
            g_object_unref(object);
            g_object_unref(skel);
        });
    }
    void remove(const std::string& leaf)
    {
        m_loop.run([&] { g_dbus_object_manager_server_unexport(m_manager, (std::string(kIoTObjectPath) + "/" + leaf).c_str()); });
    }

    std::atomic<int> starts{0}, stops{0}, endpoints{0};

private:
    struct Served {
        FakeIoT* fake;
        App app;
        IoT1App* skeleton;
    };
    static gboolean onEndpoint(IoT1App* skel, GDBusMethodInvocation* inv, gpointer d)
    {
        auto* s = static_cast<Served*>(d);
        ++s->fake->endpoints;
        iot1_app_complete_get_endpoint_info(skel, inv, s->app.uri.c_str(), g_variant_new_array(G_VARIANT_TYPE("(ss)"), nullptr, 0),
                                             "eu-west-1", s->app.authentication);
        return TRUE;
    }
    static gboolean onStart(IoT1App* skel, GDBusMethodInvocation* inv, gpointer d)
    {
        auto* s = static_cast<Served*>(d);
        ++s->fake->starts;
        if (s->app.startFails) {
            g_dbus_method_invocation_return_dbus_error(inv, "com.morvanel.Test.Error", "not enrolled");
            return TRUE;
        }
        iot1_app_complete_start(skel, inv);
        if (s->app.sendKeys)
            iot1_app_emit_aws_credentials(skel, "AKIDEXAMPLE", "wJalrXUtnFEMI", "session-token",
                                           "2026-12-17T11:00:00Z", 1797505200);
        return TRUE;
    }
    static gboolean onStop(IoT1App* skel, GDBusMethodInvocation* inv, gpointer d)
    {
        ++static_cast<Served*>(d)->fake->stops;
        iot1_app_complete_stop(skel, inv);
        return TRUE;
    }

    GMainContext* m_context;
    LoopThread m_loop;
    GDBusConnection* m_connection = nullptr;
    GDBusObjectManagerServer* m_manager = nullptr;
};

inline bool eventually(const std::function<bool()>& condition, int ms = 5000)
{
    for (int i = 0; i < ms; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

class IoTFixture : public ::testing::Test {
protected:
    // One bus for the whole suite: GLib keeps one system-bus connection per process.
    static void SetUpTestSuite()
    {
        if (!have("dbus-daemon"))
            return;
        s_bus = new PrivateBus(false, {});
        setenv("DBUS_SYSTEM_BUS_ADDRESS", s_bus->address().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete s_bus;
        s_bus = nullptr;
    }
    void SetUp() override
    {
        if (!s_bus || !s_bus->ok())
            GTEST_SKIP() << "needs dbus-daemon";
        svgrendertest::initEngineNames();
        ResourceFactoryConfig cfg;
        cfg.tempDir = files.file("tmp/");
        factory = std::make_unique<ResourceFactory>(&cfg, "");
        g_refMainContext.reset(g_main_context_new());
        mainLoop = std::make_unique<LoopThread>(g_refMainContext.get());
        fake = std::make_unique<FakeIoT>(s_bus->address());
    }
    void TearDown() override
    {
        if (mainLoop)
            mainLoop->run([&] { disconnectIoT(factory.get()); });
        fake.reset();
        mainLoop.reset();
        g_refMainContext.reset();
    }
    bool connect()
    {
        bool ok = false;
        mainLoop->run([&] { ok = connectIoT(factory.get()); });
        return ok;
    }
    std::shared_ptr<AWSFeedCredentials> current()
    {
        std::shared_ptr<AWSFeedCredentials> c;
        mainLoop->run([&] { c = currentFeedCredentials(); });
        return c;
    }
    URI endpoint()
    {
        URI u;
        Credentials::Ptr c;
        factory->cloudConfig().getCloudService(u, c);
        return c ? u : URI();
    }

    static PrivateBus* s_bus;
    Scratch files;
    std::unique_ptr<ResourceFactory> factory;
    std::unique_ptr<LoopThread> mainLoop;
    std::unique_ptr<FakeIoT> fake;
};

inline PrivateBus* IoTFixture::s_bus = nullptr;

} // namespace telvoratest
