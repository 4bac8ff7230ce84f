// Test helper: one machine as the updater program sees it, a scratch folder that a private
// mount namespace shows as /media with the fixed paths overlaid (tests/data/run-overlaid.sh),
// and a scratch rpm database in its home folder.
#pragma once

#include "updater/tests/LogCapture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace updater::test {

// Builds a fake machine in a scratch folder, runs the real updater binary on it and collects what
// the run left behind. A test prepares the folder with config, seedDatabase and extra files, calls
// run, then reads the exit status, log, status words, recorded calls and rpm database. Every file
// has two names: root.file("t.conf") for the test and /media/t.conf for the program inside the
// namespace, so arguments passed to run need the second form. The folder persists between runs of
// one Machine, and the call record keeps growing while the log is replaced.
const std::string kRepos = QOV_UPDATER_TEST_REPOS;
const std::string kData = QOV_TEST_DATA;

// A missing file reads as an empty string, so a caller cannot tell it from an empty one.
inline std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Wraps a string as one shell word. A single quote inside closes the quoting, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
inline std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The log holds standard output and standard error together. An exit of -1 means the command did
// not end normally.
struct Result {
    int exit = -1;
    std::string log;
};

// One machine as the updater sees it: a scratch folder seen as /media inside the namespace.
class Machine {
public:
    Machine()
    {
        for (const char* d : {"home", "var/lib/updater", "var/cache/updater", "var/lock", "var/run/updater",
                              "var/log/updater", "var/tmp", "libexec/updater", "libexec/qovpkg", "stand-ins", "tmp"})
            mkdir_p(root.file(d));
        // Records the call before it acts, so a hook that is killed or fails still shows in
        // calls.log. HOOK_KILL and HOOK_FAIL name the phase to hit: HOOK_FAIL=update makes only
        // the update call exit with 3. They reach the script through the env argument of run.
        standIn("libexec/updater/hook", "echo \"hook $*\" >> /media/calls.log\n"
                                        "[ \"$1\" = \"${HOOK_KILL:-}\" ] && kill -KILL $$\n"
                                        "[ \"$1\" = \"${HOOK_FAIL:-}\" ] && exit 3\nexit 0");
        standIn("libexec/qovpkg/install", "echo \"install $*\" >> /media/calls.log\nexit ${INSTALL_EXIT:-0}");
        // Logs the name it was started under, so the same script can record other commands, such
        // as telinit or shutdown, when it stands in for them.
        standIn("stand-ins/systemctl", "echo \"$(basename \"$0\") $*\" >> /media/calls.log");
        root.write("os-release", "NAME=Test\nVERSION_ID=\"1.9\"\n");
        root.write("calls.log", "");
    }
    void standIn(const std::string& rel, const std::string& body)
    {
        std::string p = root.write(rel, "#!/bin/sh\n" + body + "\n");
        chmod(p.c_str(), 0755);
    }
    static void mkdir_p(const std::string& p) { std::system(("mkdir -p " + quote(p)).c_str()); }
    // The scratch rpm database with the trusted keys and the installed base packages.
    bool seedDatabase(const std::vector<std::string>& keys = {"rsa.asc", "dsa.asc"})
    {
        // A shell assignment in front of a command holds for that command only, so it is repeated
        // after each && below. The test's own HOME stays untouched.
        std::string env = "HOME=" + quote(root.file("home")) + " ";
        std::string cmd = env + "rpm --initdb";
        for (const auto& k : keys)
            cmd += " && " + env + "rpmkeys --import " + quote(kRepos + "/" + k);
        // --justdb records the packages without unpacking files onto the host, and --nodeps
        // accepts them without their dependencies.
        cmd += " && " + env + "rpm -i --justdb --nodeps";
        for (const char* p : {"qov-release-1.0-1", "appa-1.0-1", "updater-1.19-1"})
            cmd += " " + quote(kRepos + "/rpms/" + p + ".noarch.rpm");
        return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
    }
    // Error output is merged in, so a package that is not installed gives rpm's message, not an
    // empty string. The name goes into the shell command unquoted and must be a plain package
    // name.
    std::string rpmQuery(const std::string& name) const
    {
        return shellOutput("HOME=" + quote(root.file("home")) + " rpm -q " + name + " 2>&1");
    }
    // Logs at debug level to stderr, which run captures, so tests can look for debug lines too.
    // Both arguments are inserted as raw XML, productExtra inside the packages element.
    void config(const std::string& url, const std::string& productExtra = "")
    {
        root.write("t.conf", "<updater>\n<log level='debug'><logger type='stderr'/></log>\n"
                             "<product><name>Test</name><packages><release><package><name>qov-release</name>"
                             "</package></release><fw-upgrade-pkg><package><name>fw-up</name></package>"
                             "</fw-upgrade-pkg>" +
                                 productExtra +
                                 "</packages></product>\n"
                                 "<repository id='base' enabled='true'><name>Base</name><location href='" +
                                 url + "'/></repository>\n</updater>\n");
    }
    // args and env are left unquoted on purpose of use: each may hold several words, as in "A=1
    // B=2". KEEP_VISIBLE gets the folder of the binary, so /x/bin/updater gives /x/bin.
    Result run(const std::string& args, const std::string& env = "") const
    {
        std::string bin = QOV_UPDATER_BIN;
        std::string cmd = "KEEP_VISIBLE=" + quote(bin.substr(0, bin.rfind('/'))) + " unshare -m sh " +
                          quote(kData + "/run-overlaid.sh") + " " + quote(root.path()) +
                          " env HOME=/media/home SSL_CERT_FILE=/media/ca.pem " + env + " " + QOV_UPDATER_BIN +
                          " --max-wait-time -1 " + args + " > " + quote(root.file("out.log")) + " 2>&1";
        Result r;
        int st = std::system(cmd.c_str());
        r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.log = slurp(root.file("out.log"));
        return r;
    }
    std::string status() const { return slurp(root.file("var/lib/updater/status")); }
    std::string updateState() const { return slurp(root.file("var/lib/updater/update-state")); }
    std::string calls() const { return slurp(root.file("calls.log")); }
    // True if a name starting with "updater." is still in the machine's tmp folder after a run.
    bool leftKeyring() const
    {
        return !shellOutput("ls " + quote(root.file("tmp")) + " | grep '^updater\\.' 2>/dev/null").empty();
    }
    ScratchDir root;
};

} // namespace updater::test
