// The cloudtether program: its command line, start-up failures, the daemon's identity and
// capabilities, a second start, --kill, and the cloud's terminate action.
#include "cloudtether/src/tests/IoTWorld.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

using namespace cttest;

namespace {

struct ProgramRun {
    int status;
    std::string output;
};

// Runs the program with a shell-quoted argument list; stdout and stderr together.
ProgramRun runProgram(const std::string& args, int seconds = 60)
{
    ScratchDir dir;
    const std::string cmd = "timeout -s KILL " + std::to_string(seconds) + " " + QOV_CLOUDTETHER_BIN + " " + args +
                            " >" + dir.file("out") + " 2>&1 </dev/null";
    const int rc = system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readFile(dir.file("out"))};
}

std::string statusField(pid_t pid, const std::string& field)
{
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return g_strstrip(line.data() + field.size() + 1);
    return "";
}

// A private mount namespace with a /run of its own holding /run/qoviot.
void privateRun()
{
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
    ASSERT_EQ(mkdir("/run/qoviot", 0755), 0);
}

// The daemon's options for a scratch folder: a branding file, an empty services folder, no
// player configuration, credentials or proxy.
std::string daemonArgs(const ScratchDir& dir)
{
    const std::string branding = dir.write("branding.json", R"({"brand": "B", "model": "M"})");
    mkdir(dir.file("services").c_str(), 0755);
    return "--serial SN1 --branding " + branding + " --services-dir " + dir.file("services") +
           " --run-dir /run/qoviot --player-config /nonexistent --credentials /nonexistent --proxy ''";
}

void requireRoot()
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for namespaces";
}

// The daemon in a world with one service, started and announced.
struct ConnectedDaemon {
    World w;
    Broker::Subscriber sub{w.broker, "QovPlayer/SN1/status/#"};
    Child daemon;

    // False, with the failure reported, when the world or the daemon did not come up.
    bool start()
    {
        if (!w.mounts) {
            ADD_FAILURE() << "no private mounts";
            return false;
        }
        w.writeService("r1");
        const std::string branding = w.dir.write("branding.json", R"({"brand": "B", "model": "M"})");
        daemon.start({QOV_CLOUDTETHER_BIN, "--no-daemon", "--no-switch-user", "--debug", "--serial", "SN1",
                      "--branding", branding, "--services-dir", w.config.services_dir, "--run-dir", w.config.run_dir,
                      "--key", w.pki.file("client.key"), "--player-config", "/nonexistent", "--credentials",
                      "/nonexistent", "--proxy", ""},
                     w.dir.file("daemon.log"));
        const bool up = runUntil([&] { return sub.has("QovPlayer/SN1/status/connected "); }, 30000);
        EXPECT_TRUE(up) << readFile(w.dir.file("daemon.log"));
        return up;
    }
};

} // namespace

TEST(CloudtetherProgram, helpListsEveryOption)
{
    const ProgramRun r = runProgram("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, readFile(data("help.txt")));
}

TEST(CloudtetherProgram, startUpFailuresEndWithStatusOne)
{
    ScratchDir dir;
    const std::string branding = dir.write("branding.json", R"({"brand": "B", "model": "M"})");
    const std::string common = "--no-daemon --no-switch-user --branding " + branding +
                               " --player-config /nonexistent --credentials /nonexistent --proxy ''";
    struct Case {
        std::string args;
        std::string logged;
    } cases[] = {
        {"--bogus", "failed parsing command line: Unknown option --bogus"},
        {"--mqtt-keepalive=-1", "invalid MQTT keep-alive interval -1"},
        {"--mqtt-keepalive=-1 --serial SN1", "invalid MQTT keep-alive interval -1"},
        {common + " --serial SN1 --mqtt '[::1]:0'", "Invalid MQTT server entry '[::1]:0': invalid port"},
        {common + " --serial ''", "no device serial number available"},
        {"--no-daemon --no-switch-user --branding /nonexistent --serial SN1", "branding file is invalid"},
    };
    for (const Case& c : cases) {
        const ProgramRun r = runProgram(c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.logged), std::string::npos) << c.args << "\n" << r.output;
    }
}

TEST(CloudtetherProgram, theDaemonRunsAsItsUserWithoutCapabilities)
{
    requireRoot();
    std::string out;
    EXPECT_EQ(runInner("CloudtetherProgramInner.theDaemonRunsAsItsUserWithoutCapabilities", out, 240), 0) << out;
}

TEST(CloudtetherProgramInner, theDaemonRunsAsItsUserWithoutCapabilities)
{
    if (!inner())
        GTEST_SKIP() << "runs in its own process";
    // The PID file lives in a /run of this namespace; qoviot exists only here.
    ASSERT_NO_FATAL_FAILURE(privateRun());
    ScratchDir etc;
    const int uid = addPrivateUser("qoviot", etc.path());
    ASSERT_GE(uid, 0);
    ASSERT_EQ(chown("/run/qoviot", static_cast<uid_t>(uid), static_cast<gid_t>(uid)), 0);
    PolicyBus bus("qoviot", "root");
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string args = daemonArgs(dir);

    const ProgramRun first = runProgram(args);
    ASSERT_EQ(first.status, 0) << first.output;
    const pid_t pid = atoi(readFile("/run/qoviot/cloudtether.pid").c_str());
    ASSERT_GT(pid, 0);
    const std::string id = std::to_string(uid);
    EXPECT_EQ(statusField(pid, "Uid"), id + "\t" + id + "\t" + id + "\t" + id);
    EXPECT_EQ(statusField(pid, "Gid"), id + "\t" + id + "\t" + id + "\t" + id);
    EXPECT_EQ(statusField(pid, "CapPrm"), "0000000000000000");
    EXPECT_EQ(statusField(pid, "CapEff"), "0000000000000000");

    const ProgramRun second = runProgram(args);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("daemon already running with PID " + std::to_string(pid)), std::string::npos)
        << second.output;

    const ProgramRun kill = runProgram("--kill");
    EXPECT_EQ(kill.status, 0) << kill.output;
    EXPECT_NE(access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0);
    const ProgramRun again = runProgram("--kill");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("failed to kill daemon: "), std::string::npos) << again.output;
}

TEST(CloudtetherProgram, theCloudsTerminateActionEndsTheDaemon)
{
    requireRoot();
    std::string out;
    EXPECT_EQ(runInner("CloudtetherProgramInner.theCloudsTerminateActionEndsTheDaemon", out, 240), 0) << out;
}

TEST(CloudtetherProgramInner, theCloudsTerminateActionEndsTheDaemon)
{
    if (!inner())
        GTEST_SKIP() << "runs in its own process";
    ConnectedDaemon run;
    ASSERT_TRUE(run.start());
    World& w = run.w;
    Broker::Subscriber& sub = run.sub;
    Child& daemon = run.daemon;
    ASSERT_TRUE(w.broker.publish("QovPlayer/SN1/action/iot/terminate", R"({"mode": "exit"})"));
    int status = -1;
    ASSERT_TRUE(runUntil([&] { return daemon.ended(&status); }, 30000))
        << readFile(w.dir.file("daemon.log"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile(w.dir.file("daemon.log"));
    ASSERT_TRUE(runUntil([&] { return sub.has("QovPlayer/SN1/status/disconnected "); }, 10000)) << sub.text();
    EXPECT_TRUE(sub.has("\"reason\" : \"shutdown\"")) << sub.text();
    const std::string log = readFile(w.dir.file("daemon.log"));
    EXPECT_NE(log.find("received iot/terminate action from service aws-iot: raising termination signal"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("terminating on signal"), std::string::npos) << log;
}

// A second termination signal, after the first has begun the orderly stop, ends the main loop at
// once: the program still leaves through its own exit (status 0), not by the signal.
TEST(CloudtetherProgram, aSecondTerminationSignalEndsTheDaemonAtOnce)
{
    requireRoot();
    std::string out;
    EXPECT_EQ(runInner("CloudtetherProgramInner.aSecondTerminationSignalEndsTheDaemonAtOnce", out, 240), 0) << out;
}

TEST(CloudtetherProgramInner, aSecondTerminationSignalEndsTheDaemonAtOnce)
{
    if (!inner())
        GTEST_SKIP() << "runs in its own process";
    ConnectedDaemon run;
    ASSERT_TRUE(run.start());
    World& w = run.w;
    Child& daemon = run.daemon;
    daemon.signal(SIGTERM);
    ASSERT_TRUE(runUntil([&] { return readFile(w.dir.file("daemon.log")).find("terminating on signal") !=
                                      std::string::npos; },
                         30000))
        << readFile(w.dir.file("daemon.log"));
    daemon.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(runUntil([&] { return daemon.ended(&status); }, 30000)) << readFile(w.dir.file("daemon.log"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile(w.dir.file("daemon.log"));
}

// A daemon that does not report within 10 s (here: stuck on a bus that never answers) is stopped
// by the launching process, which exits 1.
TEST(CloudtetherProgram, anUnreportedDaemonIsStopped)
{
    requireRoot();
    std::string out;
    EXPECT_EQ(runInner("CloudtetherProgramInner.anUnreportedDaemonIsStopped", out, 120), 0) << out;
}

TEST(CloudtetherProgramInner, anUnreportedDaemonIsStopped)
{
    if (!inner())
        GTEST_SKIP() << "runs in its own process";
    ASSERT_NO_FATAL_FAILURE(privateRun());
    ScratchDir dir;
    // A socket that takes connections into its backlog and never answers.
    const std::string path = dir.file("silent");
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 8), 0);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    const ProgramRun r = runProgram("--no-switch-user " + daemonArgs(dir));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("failed to receive status from forked daemon"), std::string::npos) << r.output;
    const pid_t pid = atoi(readFile("/run/qoviot/cloudtether.pid").c_str());
    ASSERT_GT(pid, 0) << "the daemon wrote its PID file before it got stuck";
    // Gone, or a zombie of init's until reaped; either way no longer running.
    bool stopped = false;
    for (int i = 0; i < 100 && !stopped; ++i) {
        const std::string state = statusField(pid, "State");
        stopped = state.empty() || state[0] == 'Z';
        if (!stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(stopped) << statusField(pid, "State");
    close(s);
}
