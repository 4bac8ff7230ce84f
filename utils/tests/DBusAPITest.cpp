/*
 * Runs the export of D-Bus object families against a private dbus-daemon and looks at the result
 * from outside with the gdbus tool. FamilyAPI plays the part of a subsystem: it puts one
 * hand-written GObject skeleton with a Ping method on the server it is given and notes which
 * server that was and whether it was already bound. The fixture starts the daemon, opens
 * connections to it and pumps one main context, on which the exported objects answer while gdbus
 * waits. Export, client calls and checks all run from the test's thread, so that context has to be
 * iterated whenever a client needs a reply.
 */
#include "utils/DBusAPI.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A minimal interface skeleton: one method, Ping, answering with the object's family name.
struct PingSkeleton {
    // Must stay the first member: GObject treats a pointer to the instance and a pointer to its
    // parent as the same address.
    GDBusInterfaceSkeleton parent;
    // A counted reference, released in pingFinalize.
    GDBusInterfaceInfo* info;
    // Allocated with g_strdup, so it is released with g_free.
    char* family;
};
struct PingSkeletonClass {
    // First for the same reason as in the instance struct: the class pointer is cast to its
    // parents' classes.
    GDBusInterfaceSkeletonClass parent_class;
};

GType ping_skeleton_get_type();
// The macro provides ping_skeleton_parent_class and refers to ping_skeleton_class_init and
// ping_skeleton_init by name, so those two functions must keep their names and signatures.
G_DEFINE_TYPE(PingSkeleton, ping_skeleton, G_TYPE_DBUS_INTERFACE_SKELETON)

void pingCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
              GDBusMethodInvocation* invocation, gpointer self)
{
    // GDBusInterfaceSkeleton passes itself as the user data of its vtable, which is why self can
    // be cast back. Returning the value also consumes the invocation, so nothing is unreferenced
    // here.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(s)", reinterpret_cast<PingSkeleton*>(self)->family));
}

GDBusInterfaceVTable s_vtable = {pingCall, nullptr, nullptr, {nullptr}};

GDBusInterfaceInfo* pingGetInfo(GDBusInterfaceSkeleton* s)
{
    return reinterpret_cast<PingSkeleton*>(s)->info;
}
GDBusInterfaceVTable* pingGetVtable(GDBusInterfaceSkeleton*)
{
    return &s_vtable;
}
GVariant* pingGetProperties(GDBusInterfaceSkeleton*)
{
    // An empty array has no child to take a type from, so the element type is given. The result is
    // the empty a{sv} that a property listing such as GetManagedObjects needs.
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}
void pingFlush(GDBusInterfaceSkeleton*) {}

void pingFinalize(GObject* o)
{
    auto* s = reinterpret_cast<PingSkeleton*>(o);
    g_dbus_interface_info_unref(s->info);
    g_free(s->family);
    // The parent's finalize comes last because it tears down the instance that holds the fields
    // released above.
    G_OBJECT_CLASS(ping_skeleton_parent_class)->finalize(o);
}

void ping_skeleton_class_init(PingSkeletonClass* k)
{
    G_OBJECT_CLASS(k)->finalize = pingFinalize;
    auto* sk = G_DBUS_INTERFACE_SKELETON_CLASS(k);
    sk->get_info = pingGetInfo;
    sk->get_vtable = pingGetVtable;
    sk->get_properties = pingGetProperties;
    sk->flush = pingFlush;
}
void ping_skeleton_init(PingSkeleton*) {}

// One interface family, as a subsystem would implement it.
class FamilyAPI : public DBusAPI {
public:
    explicit FamilyAPI(std::string family) : m_family(std::move(family)) {}

    // Builds the interface description from the family name, attaches it to a new object at
    // /com/example/Test/<family> and exports that on the server. It can run once per bus
    // acquisition, and each run makes new objects.
    void exportObjects(GDBusConnection*, GDBusObjectManagerServer* server) override
    {
        // Returns null or a new reference, hence the unref below.
        GDBusConnection* bound = g_dbus_object_manager_server_get_connection(server);
        // Sticky: one bound server in any run keeps the flag true.
        boundDuringExport = boundDuringExport || bound != nullptr;
        if (bound)
            g_object_unref(bound);
        // Kept only to compare identities later; no reference is taken.
        servers.push_back(server);

        const std::string xml = "<node><interface name='com.example.Test." + m_family +
                                "'><method name='Ping'><arg type='s' direction='out'/></method></interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        auto* iface = static_cast<PingSkeleton*>(g_object_new(ping_skeleton_get_type(), nullptr));
        // The node owns its interface descriptions, so this reference keeps the one in use alive
        // after the node is released two lines below.
        iface->info = g_dbus_interface_info_ref(node->interfaces[0]);
        iface->family = g_strdup(m_family.c_str());
        g_dbus_node_info_unref(node);
        GDBusObjectSkeleton* obj = g_dbus_object_skeleton_new(("/com/example/Test/" + m_family).c_str());
        g_dbus_object_skeleton_add_interface(obj, G_DBUS_INTERFACE_SKELETON(iface));
        g_dbus_object_manager_server_export(server, obj);
        // The object now holds the interface and the server holds the object, so both local
        // references can go.
        g_object_unref(iface);
        g_object_unref(obj);
    }

    std::vector<GDBusObjectManagerServer*> servers;
    bool boundDuringExport = false;

private:
    std::string m_family;
};

// A private bus: dbus-daemon with its own configuration on a unix socket in a temp dir.
class DBusAPITest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // GLib is not instrumented: its own locking shows up as races.
        GTEST_SKIP() << "GLib's D-Bus threads give ThreadSanitizer false reports";
#endif
        // Besides the configuration, the folder holds the bus socket, so parallel runs do not
        // share a bus.
        char tmpl[] = "/tmp/dbusapitest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        const std::string conf = m_dir + "/bus.conf";
        std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:path="
                            << m_dir
                            << "/bus</listen><auth>EXTERNAL</auth>"
                               "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                               "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>\n";
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        m_daemon = fork();
        ASSERT_GE(m_daemon, 0);
        if (m_daemon == 0) {
            // With --print-address the daemon writes its address to standard output, which is now
            // the pipe.
            dup2(out[1], 1);
            ::close(out[0]);
            execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + conf).c_str(), "--nofork", "--print-address",
                   static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit keeps the forked copy from carrying on with the
            // tests, and the closed pipe makes the parent read 0 bytes and fail the assertion
            // below.
            _exit(127);
        }
        ::close(out[1]);
        // Waits at most 20 s for the address, so a daemon that stays silent fails the test instead
        // of blocking it.
        pollfd pfd{out[0], POLLIN, 0};
        char buf[512] = {};
        ssize_t n = 0;
        if (poll(&pfd, 1, 20000) == 1)
            n = read(out[0], buf, sizeof buf - 1);
        ::close(out[0]);
        ASSERT_GT(n, 0) << "dbus-daemon did not start";
        m_address = std::string(buf, static_cast<size_t>(n));
        // Cuts the trailing newline, which would otherwise become part of the address.
        m_address.erase(m_address.find_last_not_of("\n") + 1);

        m_context = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default when an object
        // is registered, so this has to happen before any export.
        g_main_context_push_thread_default(m_context);
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp. An empty folder name means that
        // nothing was set up, and the later checks cover a setup that stopped half way.
        if (m_dir.empty())
            return;
        // Closed before the context is drained, so that callbacks still queued for these
        // connections run while the context exists.
        for (GDBusConnection* c : m_connections) {
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
        if (m_context) {
            while (g_main_context_iteration(m_context, FALSE)) {
            }
            g_main_context_pop_thread_default(m_context);
            g_main_context_unref(m_context);
        }
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            int status = 0;
            // Up to 500 rounds of 10 ms, so about 5 s for an orderly end.
            for (int i = 0; i < 500 && waitpid(m_daemon, &status, WNOHANG) == 0; ++i)
                usleep(10000);
            kill(m_daemon, SIGKILL);
            waitpid(m_daemon, &status, WNOHANG);
        }
        std::filesystem::remove_all(m_dir);
    }

    // A bus acquisition: a fresh connection to the private bus.
    GDBusConnection* acquire()
    {
        GError* error = nullptr;
        // Makes a connection of its own, unlike g_bus_get, which shares one per process. The
        // message bus flag makes it register with the daemon, which gives it the unique name that
        // the clients address.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(c, nullptr) << (error ? error->message : "");
        if (error)
            g_error_free(error);
        // The fixture owns the reference and TearDown drops it, so tests must not unref what they
        // get.
        if (c)
            m_connections.push_back(c);
        return c;
    }

    // Runs a gdbus client (bounded by timeout(1)) while this thread's context serves the calls.
    std::string gdbus(const std::vector<std::string>& args)
    {
        // The array borrows the strings of args and m_address, which outlive the spawn call, and
        // ends with the null that g_subprocess_newv expects.
        std::vector<const char*> argv = {"timeout", "20", "gdbus"};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        argv.push_back("--address");
        argv.push_back(m_address.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        GSubprocess* p = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        if (p == nullptr) {
            std::string msg = error->message;
            g_error_free(error);
            return "spawn failed: " + msg;
        }
        struct Result {
            bool done = false;
            std::string out;
        } result;
        // Asynchronous because the exported objects answer on this same thread: a blocking wait
        // would leave gdbus without a reply until its time ran out.
        g_subprocess_communicate_utf8_async(
            p, nullptr, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* r = static_cast<Result*>(data);
                char* out = nullptr;
                // On failure the result stays empty, so a caller looking for text in it finds
                // nothing.
                if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, &out, nullptr, nullptr) && out)
                    r->out = out;
                g_free(out);
                r->done = true;
            },
            &result);
        while (!result.done)
            g_main_context_iteration(m_context, TRUE); // ends: timeout(1) kills gdbus after 20 s
        g_object_unref(p);
        return result.out;
    }

    std::string introspect(GDBusConnection* c)
    {
        // Addressing the unique name means that no well-known name has to be owned first.
        return gdbus({"introspect", "--dest", g_dbus_connection_get_unique_name(c), "--object-path", "/", "--recurse"});
    }

    std::string m_dir;
    std::string m_address;
    pid_t m_daemon = -1;
    GMainContext* m_context = nullptr;
    std::vector<GDBusConnection*> m_connections;
};

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(DBusAPITest, everyAcquisitionExportsEveryPresentFamilyOnAFreshServerBoundLast)
{
    FamilyAPI player("Player"), storage("Storage"), shared("SharedVar");
    GDBusObjectManagerServer* server = nullptr;
    const std::vector<DBusAPI*> apis = {&player, &storage, &shared, nullptr}; // no WebRTC family

    GDBusConnection* first = acquire();
    ASSERT_NE(first, nullptr);
    // The server pointer starts null and is filled in by the call; the second call below gets it
    // back with the first server still in it.
    DBusAPI::exportAll(first, &server, apis);
    std::string seen = introspect(first);
    EXPECT_TRUE(has(seen, "org.freedesktop.DBus.ObjectManager")) << seen;
    for (const char* f : {"Player", "Storage", "SharedVar"}) {
        EXPECT_TRUE(has(seen, std::string("com.example.Test.") + f)) << seen;
        EXPECT_TRUE(has(seen, std::string("node /com/example/Test/") + f)) << seen;
    }
    // Goes beyond introspection: the call has to reach the right skeleton. gdbus prints a
    // one-string tuple with a trailing comma and a newline.
    EXPECT_EQ(gdbus({"call", "--dest", g_dbus_connection_get_unique_name(first), "--object-path",
                     "/com/example/Test/Storage", "--method", "com.example.Test.Storage.Ping"}),
              "('Storage',)\n");

    // The bus comes back: everything again, on a new server.
    GDBusConnection* second = acquire();
    ASSERT_NE(second, nullptr);
    DBusAPI::exportAll(second, &server, apis);
    seen = introspect(second);
    for (const char* f : {"Player", "Storage", "SharedVar"})
        EXPECT_TRUE(has(seen, std::string("com.example.Test.") + f)) << seen;
    // The first connection stays open until TearDown, so the missing interfaces are not the effect
    // of a closed peer.
    EXPECT_FALSE(has(introspect(first), "com.example.Test.")) << "old server still exported";

    for (FamilyAPI* api : {&player, &storage, &shared}) {
        // Two entries stand for one export per acquisition, with no family left out or run twice.
        ASSERT_EQ(api->servers.size(), 2u);
        EXPECT_NE(api->servers[0], api->servers[1]);
        EXPECT_EQ(api->servers[1], server);
        // A family that saw a bound server would have been adding objects while clients could
        // already look at it.
        EXPECT_FALSE(api->boundDuringExport);
    }
    g_object_unref(server);
}

TEST_F(DBusAPITest, withOnlyThePlayerFamilyTheServerIsStillBound)
{
    FamilyAPI player("Player");
    GDBusObjectManagerServer* server = nullptr;
    GDBusConnection* c = acquire();
    ASSERT_NE(c, nullptr);
    // Null entries at the end must not keep the server from being bound, which the object manager
    // interface in the output shows.
    DBusAPI::exportAll(c, &server, {&player, nullptr, nullptr, nullptr});
    const std::string seen = introspect(c);
    EXPECT_TRUE(has(seen, "org.freedesktop.DBus.ObjectManager")) << seen;
    EXPECT_TRUE(has(seen, "com.example.Test.Player")) << seen;
    EXPECT_FALSE(has(seen, "com.example.Test.Storage")) << seen;
    // The server itself answers this call, and it collects each interface's properties, so
    // pingGetProperties is used here too.
    const std::string managed = gdbus({"call", "--dest", g_dbus_connection_get_unique_name(c), "--object-path", "/",
                                       "--method", "org.freedesktop.DBus.ObjectManager.GetManagedObjects"});
    EXPECT_TRUE(has(managed, "'/com/example/Test/Player'")) << managed;
    g_object_unref(server);
}
