// D-Bus peers of the IoT manager's tests: a private message bus with a system-bus-like policy and
// the shipped IoT1 policy, the enrolment daemon played by python3-dbusmock, a subscriber object
// and a plain client connection. Tests that use them run in a fresh process of their own (runInner),
// since GLib keeps one system-bus connection per process.
#pragma once

#include "cloudtether/src/IoT1Interfaces.h"
#include "cloudtether/src/tests/Peers.h"

#include <gio/gio.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>

#include <regex>
#include <vector>

namespace cttest {

inline constexpr const char* kInnerEnv = "QOV_IOT_INNER";

// Runs one test of this binary in a fresh process with kInnerEnv set; its output and exit status.
inline int runInner(const std::string& test, std::string& output, int seconds = 120)
{
    ScratchDir dir;
    const std::string log = dir.file("inner.log");
    const std::string cmd = "timeout -s KILL " + std::to_string(seconds) + " env " + kInnerEnv +
                            "=1 /proc/" + std::to_string(getpid()) + "/exe --gtest_filter='" + test + "' >" + log +
                            " 2>&1";
    const int rc = system(cmd.c_str());
    output = readFile(log);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool inner() { return getenv(kInnerEnv) != nullptr; }

// A private mount namespace in which the test CA is the system's default CA file.
inline bool privateMountsWithTestCa(const std::string& caFile, const std::string& defaultCaFile)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount(caFile.c_str(), defaultCaFile.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Adds a user (and its group of the same name and number) seen only inside the current private
// mount namespace: copies of /etc/passwd and /etc/group with one more line are mounted over them.
// Returns the uid, or -1.
inline int addPrivateUser(const std::string& name, const std::string& scratch)
{
    uid_t uid = 61000;
    while (getpwuid(uid) || getgrgid(uid))
        ++uid;
    const std::string id = std::to_string(uid);
    for (const char* file : {"passwd", "group"}) {
        const std::string copy = scratch + "/" + file;
        std::string text = readFile(std::string("/etc/") + file);
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += std::string(file) == "passwd" ? name + ":x:" + id + ":" + id + "::/nonexistent:/usr/sbin/nologin\n"
                                              : name + ":x:" + id + ":\n";
        std::ofstream(copy) << text;
        chmod(copy.c_str(), 0644);
        if (mount(copy.c_str(), (std::string("/etc/") + file).c_str(), nullptr, MS_BIND, nullptr) != 0)
            return -1;
    }
    return static_cast<int>(uid);
}

// A network namespace of its own with loopback up: port 80 is free there.
inline bool privateNetwork() { return unshare(CLONE_NEWNET) == 0 && system("ip link set lo up") == 0; }

inline std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// dbus-daemon with the system bus's habits (method calls and ownership denied unless allowed) for
// everything but the IoT names, which follow the shipped policy made for the given users.
class PolicyBus {
public:
    PolicyBus(const std::string& serviceUser, const std::string& clientUser)
    {
        chmod(m_dir.path().c_str(), 0755);
        const std::string policy = replaceAll(replaceAll(readFile(QOV_IOT_POLICY_TEMPLATE), "@IOT_SERVICE_USER@",
                                                         serviceUser),
                                              "@IOT_CLIENT_USER@", clientUser);
        m_dir.write("iot1.conf", policy);
        m_dir.write("bus.conf",
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
                    " <type>system</type>\n <listen>unix:path=" +
                        m_dir.file("bus") +
                        "</listen>\n <auth>EXTERNAL</auth>\n <policy context=\"default\">\n"
                        "  <allow user=\"*\"/>\n  <deny own=\"*\"/>\n  <deny send_type=\"method_call\"/>\n"
                        "  <allow send_type=\"signal\"/>\n"
                        "  <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
                        "  <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
                        "  <allow receive_type=\"method_call\"/>\n  <allow receive_type=\"method_return\"/>\n"
                        "  <allow receive_type=\"error\"/>\n  <allow receive_type=\"signal\"/>\n"
                        "  <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
                        "  <allow send_destination=\"org.freedesktop.DBus\""
                        " send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
                        " </policy>\n"
                        // The stand-ins run as root: the enroller mock and the test's subscribers.
                        " <policy user=\"root\">\n  <allow own=\"com.morvanel.QovPlayer.Enroller1\"/>\n"
                        "  <allow send_destination=\"com.morvanel.QovPlayer.Enroller1\"/>\n"
                        "  <allow send_interface=\"com.morvanel.QovPlayer.IoT1.RPCNotifierSubscriber\"/>\n"
                        "  <allow send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
                        "  <allow send_interface=\"org.freedesktop.DBus.Properties\"/>\n"
                        "  <allow send_interface=\"org.freedesktop.DBus.ObjectManager\"/>\n </policy>\n"
                        " <include>" +
                        m_dir.file("iot1.conf") + "</include>\n</busconfig>\n");
        m_proc.start({"dbus-daemon", "--nofork", "--config-file=" + m_dir.file("bus.conf")}, m_dir.file("bus.log"));
        for (int i = 0; i < 600 && m_proc.running() && access(m_dir.file("bus").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (access(m_dir.file("bus").c_str(), F_OK) != 0)
            throw std::runtime_error("dbus-daemon did not start: " + readFile(m_dir.file("bus.log")));
        m_address = "unix:path=" + m_dir.file("bus");
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
    }
    const std::string& address() const { return m_address; }

private:
    ScratchDir m_dir;
    Child m_proc;
    std::string m_address;
};

// A private connection to a bus, its calls answered on the default main context.
class BusClient {
public:
    explicit BusClient(const std::string& address)
    {
        GError* error = nullptr;
        m_conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_conn)
            throw std::runtime_error(std::string("bus connection failed: ") + error->message);
        g_dbus_connection_set_exit_on_close(m_conn, FALSE);
    }
    ~BusClient()
    {
        if (m_registration)
            g_dbus_connection_unregister_object(m_conn, m_registration);
        close();
    }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    void close()
    {
        if (m_conn) {
            g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
            g_object_unref(m_conn);
            m_conn = nullptr;
        }
    }
    GDBusConnection* conn() const { return m_conn; }
    std::string name() const { return g_dbus_connection_get_unique_name(m_conn); }

    // Calls asynchronously and runs the main context until the answer: the callee may live in this
    // process. "" and the reply, or the D-Bus error name.
    std::string call(const std::string& dest, const std::string& path, const std::string& iface,
                     const std::string& method, GVariant* args, GVariant** reply = nullptr)
    {
        struct Result {
            bool done = false;
            GVariant* value = nullptr;
            std::string error;
        } r;
        g_dbus_connection_call(
            m_conn, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), args, nullptr, G_DBUS_CALL_FLAGS_NONE,
            20000, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* r = static_cast<Result*>(data);
                GError* e = nullptr;
                r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
                if (e) {
                    gchar* remote = g_dbus_error_get_remote_error(e);
                    r->error = remote ? remote : e->message;
                    g_free(remote);
                    g_error_free(e);
                }
                r->done = true;
            },
            &r);
        runUntil([&] { return r.done; }, 30000);
        if (reply)
            *reply = r.value;
        else if (r.value)
            g_variant_unref(r.value);
        return r.error;
    }

    // Serves the subscriber interface at path; each call is recorded as "method arg1 arg2 ...".
    void serveSubscriber(const std::string& path)
    {
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* inv, gpointer self) {
                gchar* text = g_variant_print(params, FALSE);
                static_cast<BusClient*>(self)->calls.push_back(std::string(method) + " " + text);
                g_free(text);
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            nullptr, nullptr, {}};
        m_registration = g_dbus_connection_register_object(m_conn, path.c_str(), iot1_rpc_notifier_subscriber_interface(),
                                                           &vtable, this, nullptr, nullptr);
    }
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& c : calls)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
    std::string callsText() const
    {
        std::string s;
        for (const auto& c : calls)
            s += c + "\n";
        return s;
    }
    std::vector<std::string> calls;

    // Records AwsCredentials signals addressed to this connection.
    void watchCredentials()
    {
        g_dbus_connection_signal_subscribe(
            m_conn, nullptr, "com.morvanel.QovPlayer.IoT1.App", "AwsCredentials", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* params,
               gpointer self) {
                const gchar* key = nullptr;
                g_variant_get_child(params, 0, "&s", &key);
                static_cast<BusClient*>(self)->credentials.push_back(std::string(path) + " " + key);
            },
            this, nullptr);
    }
    std::vector<std::string> credentials;

private:
    GDBusConnection* m_conn = nullptr;
    guint m_registration = 0;
};

// The enrolment daemon: python3-dbusmock with trigger(), the two properties and the enrolled signal.
class EnrollerMock {
public:
    explicit EnrollerMock(const std::string& address, bool disabled = false) : m_client(address)
    {
        m_proc.start({kPython3, "-m", "dbusmock", "--system", ENROLLER1_BUS_NAME, ENROLLER1_OBJECT_PATH,
                      ENROLLER1_INTERFACE},
                     m_dir.file("mock.log"));
        for (int i = 0; i < 600 && m_proc.running() && !owned(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!owned())
            throw std::runtime_error("dbusmock did not start: " + readFile(m_dir.file("mock.log")));
        mock("AddMethod", g_variant_new("(sssss)", ENROLLER1_INTERFACE, "trigger", "", "b", "ret = True"));
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "enrolled", g_variant_new_boolean(FALSE));
        g_variant_builder_add(&props, "{sv}", "disabled", g_variant_new_boolean(disabled));
        mock("AddProperties", g_variant_new("(sa{sv})", ENROLLER1_INTERFACE, &props));
    }
    void enrolled(const std::string& service)
    {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_string(service.c_str()));
        mock("EmitSignal", g_variant_new("(sssav)", ENROLLER1_INTERFACE, "enrolled", "s", &args));
    }
    // How often trigger was called.
    size_t triggers()
    {
        GVariant* reply = nullptr;
        if (!m_client.call(ENROLLER1_BUS_NAME, ENROLLER1_OBJECT_PATH, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                           g_variant_new("(s)", "trigger"), &reply)
                 .empty() ||
            !reply)
            return SIZE_MAX;
        GVariant* calls = g_variant_get_child_value(reply, 0);
        const size_t n = g_variant_n_children(calls);
        g_variant_unref(calls);
        g_variant_unref(reply);
        return n;
    }
    void stop() { m_proc.stop(); }

private:
    bool owned()
    {
        GVariant* reply = g_dbus_connection_call_sync(m_client.conn(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", ENROLLER1_BUS_NAME), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean has = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
        }
        return has;
    }
    void mock(const char* method, GVariant* args)
    {
        const std::string e =
            m_client.call(ENROLLER1_BUS_NAME, ENROLLER1_OBJECT_PATH, "org.freedesktop.DBus.Mock", method, args);
        if (!e.empty())
            throw std::runtime_error(std::string("dbusmock ") + method + ": " + e);
    }
    ScratchDir m_dir;
    BusClient m_client;
    Child m_proc;
};

} // namespace cttest
