// PulseServer: a private PulseAudio server for the tests (no default script, the native protocol
// on a socket in its own scratch folder, two null sinks "null" and "other" at 48000 Hz), started
// and stopped by the test (also in between: stop and start keep the folder and the socket path).
// PULSE_SERVER points this process and its children at it. Header only; other folders include it
// by path.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace soundservertest {

class PulseServer {
public:
    PulseServer()
    {
        char tmpl[] = "/tmp/soundserver-pulse-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        m_dir = tmpl;
        start();
    }
    ~PulseServer()
    {
        stop();
        unsetenv("PULSE_SERVER");
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    // Starts the server (again); false when it did not come up.
    bool start()
    {
        if (m_dir.empty() || m_pid > 0)
            return running();
        std::string socket = m_dir + "/native";
        // Everything the child needs is made before the fork: a child of a process with threads
        // may not allocate before exec (an allocator lock another thread held at the fork stays
        // held in the child for ever), and setenv allocates.
        const std::map<std::string, std::string> own{{"HOME", m_dir},
                                                     {"XDG_RUNTIME_DIR", m_dir},
                                                     {"XDG_CONFIG_HOME", m_dir},
                                                     {"PULSE_RUNTIME_PATH", m_dir + "/runtime"},
                                                     {"PULSE_STATE_PATH", m_dir + "/state"}};
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!own.count(name) && name != "DBUS_SESSION_BUS_ADDRESS")
                envText.push_back(entry);
        }
        for (const auto& [name, value] : own)
            envText.push_back(name + "=" + value);
        std::vector<std::string> argText{"pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--use-pid-file=no",
                                         "--exit-idle-time=-1",
                                         "--disallow-exit",
                                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                                         "--load=module-null-sink sink_name=null rate=48000",
                                         "--load=module-null-sink sink_name=other rate=48000"};
        std::vector<char*> envp, argv;
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = m_dir + "/server.log";
        m_pid = fork();
        if (m_pid == 0) {
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = open("/dev/null", O_WRONLY);
            if (err < 0 || null < 0 || dup2(err, 2) < 0 || dup2(null, 1) < 0)
                _exit(127);
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // Generous for a loaded machine; a dead server is noticed at once.
        for (int i = 0; i < 400; ++i) {
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            struct stat st;
            if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                m_server = "unix:" + socket;
                setenv("PULSE_SERVER", m_server.c_str(), 1);
                // The client library must not look for the user's own configuration or cookie.
                setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
                setenv("PULSE_COOKIE", (m_dir + "/cookie").c_str(), 1);
                if (pactl("info >/dev/null 2>&1") == 0)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_server.clear();
        return false;
    }
    // Stops the server (SIGTERM, then SIGKILL); PULSE_SERVER stays, so clients see it gone.
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
            unlink((m_dir + "/native").c_str());
        }
        m_server.clear();
    }
    bool running() const { return !m_server.empty(); }
    const std::string& dir() const { return m_dir; }
    // Runs pactl with the given arguments (fixed by the test) against this server.
    int pactl(const std::string& args) const
    {
        int rc = system(("pactl " + args).c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    // The name of the sink the first stream plays on, "" without one (by the short lists' indices).
    std::string streamSink() const
    {
        std::map<std::string, std::string> names;
        std::istringstream sinks(pactlOutput("list short sinks"));
        for (std::string line; std::getline(sinks, line);) {
            std::istringstream f(line);
            std::string index, name;
            f >> index >> name;
            names[index] = name;
        }
        std::istringstream inputs(pactlOutput("list short sink-inputs"));
        for (std::string line; std::getline(inputs, line);) {
            std::istringstream f(line);
            std::string index, sink;
            f >> index >> sink;
            if (!sink.empty())
                return names[sink];
        }
        return "";
    }

    std::string pactlOutput(const std::string& args) const
    {
        std::string out;
        if (FILE* p = popen(("pactl " + args + " 2>&1").c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            pclose(p);
        }
        return out;
    }

private:
    std::string m_dir, m_server;
    pid_t m_pid = -1;
};

} // namespace soundservertest
