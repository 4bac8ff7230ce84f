// The world of the IoT manager's bus scenarios: test PKI, private mounts (the test CA as the
// system's CA file) and optionally a private network, the policy bus, the enroller mock, a TLS
// broker, the credentials stand-in and scratch services and run folders. Inner processes only.
#pragma once

#include "cloudtether/src/Certificates.h"
#include "cloudtether/src/IoTManager.h"
#include "cloudtether/src/MQTTClient.h"
#include "cloudtether/src/tests/BusPeers.h"
#include "cloudtether/src/tests/MQTTPeers.h"

#include <mosquitto.h>

#include <atomic>
#include <thread>

namespace cttest {

inline std::string quoted(const std::string& s)
{
    gchar* e = g_strescape(s.c_str(), nullptr);
    std::string out = "\"" + std::string(e) + "\"";
    g_free(e);
    return out;
}

// Runs a shell command in a thread while the main context keeps turning; its output.
inline std::string runWhileLooping(const std::string& cmd)
{
    std::string out;
    std::atomic<bool> done{false};
    std::thread t([&] {
        FILE* p = popen((cmd + " 2>&1").c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        if (p)
            pclose(p);
        done = true;
    });
    runUntil([&] { return done.load(); }, 60000);
    t.join();
    return out;
}

// Everything a bus scenario needs, made in the inner process.
struct World {
    bool net;
    TestPKI pki;
    bool mounts = privateMountsWithTestCa(pki.file("ca.pem"), get_openssl_default_cert_file());
    ScratchDir etc;
    int extra_uid = -1; // the private extra user's uid, made before the bus reads its policy
    PolicyBus bus;
    EnrollerMock enroller{bus.address()};
    Broker broker{pki};
    CredsStandIn creds{pki};
    ScratchDir dir;
    DeviceInfo info;
    IoTManager::Config config;
    int64_t now = 1000;

    // clientUser: the local user besides root whom the shipped policy lets call the daemon.
    // extraUser: a user that exists only inside this process's mount namespace.
    explicit World(const std::string& clientUser = "root", bool privateNet = false, const std::string& extraUser = "",
                   const std::string& serviceUser = "root")
        : net(!privateNet || privateNetwork()),
          extra_uid(extraUser.empty() ? -1 : addPrivateUser(extraUser, etc.path())), bus(serviceUser, clientUser)
    {
        mosquitto_lib_init();
        creds.reply(200, {{"Content-Type", "application/json"}},
                    R"({"credentials": {"accessKeyId": "AKIATEST", "secretAccessKey": "s3cr3t-Key", )"
                    R"("sessionToken": "tok3n", "expiration": ")" +
                        isoTime(3600) + "\"}}");
        info.serial = "SN1";
        info.name = "Lobby";
        config.services_dir = dir.file("services");
        config.run_dir = dir.file("run");
        config.mqtt.key_file = pki.file("client.key");
        config.allowed_users = {"root"};
        mkdir(config.services_dir.c_str(), 0755);
        mkdir((config.services_dir + "/aws-iot").c_str(), 0755);
        mkdir(config.run_dir.c_str(), 0755);
        mkdir((config.run_dir + "/services").c_str(), 0755);
        // The manager's connections must not end the test process when this bus goes away.
        system_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        if (system_bus)
            g_dbus_connection_set_exit_on_close(system_bus, FALSE);
    }
    ~World()
    {
        if (system_bus)
            g_object_unref(system_bus);
        // A connect the manager left running must be out of the libraries before they go.
        MQTTClient::wait_for_connects(-1);
        mosquitto_lib_cleanup();
    }
    GDBusConnection* system_bus = nullptr;

    // A service file for aws-iot with the concentrator c1 and the apps feeds (no authentication)
    // and media (credentials); region varies so that a rewrite is a change.
    void writeService(const std::string& region, const std::string& extraMqtt = "")
    {
        const std::string apps =
            "[{\"name\": \"feeds\", \"uri\": \"https://feeds.example/\", \"region\": " + quoted(region) +
            "}, {\"name\": \"media\", \"uri\": \"https://media.example/\", \"region\": \"eu\", "
            "\"authentication\": \"AWS4-HMAC-SHA256\", \"credentialsType\": \"aws-iot-cred-provider\", "
            "\"credentialProviderUri\": " +
            quoted(creds.url()) + "}]";
        const std::string text =
            "{\"certificate\": " + quoted(readFile(pki.file("client.pem"))) +
            ", \"mqtt\": {\"server\": \"127.0.0.1\", \"servers\": [\"127.0.0.1:" + std::to_string(broker.port) +
            "\"], \"caCertificates\": " + quoted(readFile(pki.file("ca.pem"))) + extraMqtt +
            "}, \"rpcConcentrators\": [{\"concentratorId\": \"c1\", \"concentratorUri\": \"https://rpc.example/c1\", "
            "\"concentratorRegion\": \"eu-west-1\", \"authenticationType\": \"aws-iot-cred-provider\", "
            "\"credentialProviderUri\": " +
            quoted(creds.url()) + "}], \"rendererApps\": " + apps + "}";
        const std::string path = config.services_dir + "/aws-iot/service.json";
        std::ofstream(path + ".tmp") << text;
        chmod((path + ".tmp").c_str(), 0644);
        rename((path + ".tmp").c_str(), path.c_str());
    }
};

} // namespace cttest
