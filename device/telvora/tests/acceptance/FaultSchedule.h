// The `faults SEED S SETTLE` peer of the acceptance runner: a content server on loopback driven
// through a seeded random schedule of a bad day (outages that refuse, close or never answer, 5xx,
// slow and cut answers, the name that stops resolving, content changes during and between
// outages, wall-clock steps, a cache that stops taking writes or whose file system is full, the
// page's clip replaced (its new version slow, cut, trickled, or killed in the middle of) and left
// unanswered: ClipFaults.h; for a presentation that nests the page,
// the page changed during outages over its checks; or every fault once over every kind:
// ProductFaults.h), and the checks that state what must hold
// once it is over. One runner thread uses it.
#pragma once

#include "device/telvora/tests/acceptance/AcceptanceSupport.h"
#include "device/telvora/tests/acceptance/ClipFaults.h"
#include "device/telvora/tests/acceptance/PrivateHosts.h"
#include "device/telvora/tests/acceptance/ProductFaults.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace acceptance {

class FaultSchedule {
public:
    // The host name of the content; it resolves (to 127.0.0.1) only through the run's own hosts file.
    static constexpr const char* kHost = "content.test";
    // Zones of the generated document on a 640 x 360 output: its own colour, and its picture's.
    static constexpr const char* kDocZone = "40 40 240 280";
    static constexpr const char* kPicZone = "360 40 240 280";
    // The longest time between two frames that still counts as drawn without a stop.
    static constexpr long kMaxGapMs = 1000;
    // How long the cache's file system stays full: past the page's caching time (max-age=5).
    static constexpr double kFullSeconds = 6;

    enum Kind { Refused, Closed, Silent, Error5xx, Slow, Cut, NameLost, KindCount };
    static const char* kindName(int k)
    {
        static const char* const kNames[] = {"refused", "closed", "silent", "503", "slow", "cut", "dns"};
        return kNames[k];
    }
    struct Fault {
        double from, to; // seconds after the player's first frame
        int kind;
    };
    struct Change {
        double at;
        bool document; // else the picture
    };
    struct Step {
        double at, seconds;
    };

    bool active() const { return m_active; }
    bool going() const { return m_going; }
    double end() const { return m_end; }

    // `faults SEED S SETTLE`: faults for S seconds from the first frame, then SETTLE seconds in
    // which everything must come right. The schedule is a pure function of the seed.
    void make(uint32_t seed, double seconds, double settle)
    {
        m_active = true;
        m_seed = seed;
        std::mt19937 rng(seed);
        auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
        double t = 1.5;
        while (t < seconds) {
            const double gap = 0.5 + 0.5 * pick(5);
            if (pick(2) == 0)
                m_changes.push_back({t + gap / 2, pick(2) == 0});
            t += gap;
            const double length = std::min(2.0 + pick(5), seconds - t);
            if (length < 1)
                break;
            const Fault f{t, t + length, int(pick(KindCount))};
            m_faults.push_back(f);
            if (pick(2) == 0)
                m_changes.push_back({t + length / 2, pick(2) == 0});
            // A clock set wrong and then put right, as a bad clock at boot and then NTP.
            if (pick(4) == 0) {
                const double shift = (pick(2) == 0 ? 1 : -1) * double(3600 * (1 + pick(24)));
                m_steps.push_back({t, shift});
                m_steps.push_back({t + length, -shift});
            }
            if (m_readOnlyFrom < 0 && pick(4) == 0) {
                m_readOnlyFrom = t;
                m_readOnlyTo = t + length;
            }
            t += length;
        }
        m_end = t;
        m_settle = settle;
        // The cache's file system full from one change of the content on, for longer than its
        // caching time (so that the new version is fetched while it is full), drawn apart from
        // the rest (a generator of its own), so that what each seed drew before stays as it was.
        std::mt19937 fullRng(seed ^ 0x6675u);
        if (!m_changes.empty()) {
            const Change& c = m_changes[fullRng() % m_changes.size()];
            m_fullFrom = c.at;
            m_fullTo = std::min(c.at + kFullSeconds, m_end);
        }
        countVersions();
        m_clip.make(seed, seconds);
        drawCrash();
    }

    // `faults product SEED SETTLE`: every fault once over every kind (ProductFaults), in rounds
    // whose order SEED draws; the network windows are the schedule's own faults, the read-only
    // window its cache without writes, the floor windows the cache's file system's.
    void makeProduct(uint32_t seed, double settle, int passes, bool page)
    {
        m_active = true;
        m_seed = seed;
        if (page)
            m_productFaults.withPage();
        m_end = m_productFaults.make(seed, passes);
        m_settle = settle;
        for (const ProductFaults::Round& r : m_productFaults.rounds()) {
            const int kind = r.fault == ProductFaults::Refused  ? Refused
                             : r.fault == ProductFaults::Silent   ? Silent
                             : r.fault == ProductFaults::Error503 ? Error5xx
                             : r.fault == ProductFaults::NameLost ? NameLost
                                                                  : -1;
            if (kind >= 0)
                m_faults.push_back({r.from, r.to, kind});
            if (r.fault == ProductFaults::ReadOnly)
                m_readOnly.push_back({r.from, r.to});
        }
        m_docVersion = m_picVersion = int(m_productFaults.rounds().size());
        if (!m_readOnly.empty()) {
            m_readOnlyFrom = m_readOnly.front().first;
            m_readOnlyTo = m_readOnly.front().second;
        }
    }
    // The product's next window of a cache without writes after the one ending at `after`: false
    // when there is none.
    bool nextReadOnly(double after, double& from, double& to) const
    {
        for (const auto& [a, b] : m_readOnly)
            if (a >= after) {
                from = a;
                to = b;
                return true;
            }
        return false;
    }
    bool product() const { return m_productFaults.active(); }
    // Free bytes the cache's file system is to keep above its floor now (as `tick` last found;
    // negative: below it), or none.
    bool atFloor(int64_t& above) const
    {
        above = m_floorAbove;
        return m_atFloor;
    }

    // What the run prints of the schedule, so that a failing seed can be followed.
    std::string describe() const
    {
        if (product())
            return m_productFaults.describe(m_nested);
        std::string out = "faults: seed " + std::to_string(m_seed) + ", faults until " + std::to_string(m_end) + " s\n";
        for (const Fault& f : m_faults)
            out += "  " + std::to_string(f.from) + " - " + std::to_string(f.to) + " s: " + kindName(f.kind) + "\n";
        for (const Change& c : m_changes)
            out += "  " + std::to_string(c.at) + " s: the " + (c.document ? "document" : "picture") + " changes\n";
        for (const Step& s : m_steps)
            out += "  " + std::to_string(s.at) + " s: the wall clock moves by " + std::to_string(s.seconds) + " s\n";
        if (m_readOnlyFrom >= 0)
            out += "  " + std::to_string(m_readOnlyFrom) + " - " + std::to_string(m_readOnlyTo) +
                   " s: the cache takes no writes\n";
        if (m_fullFrom >= 0)
            out += "  " + std::to_string(m_fullFrom) + " - " + std::to_string(m_fullTo) +
                   " s: the cache's file system is full\n";
        if (m_crashAt >= 0)
            out += "  " + std::to_string(m_crashAt) + " s: the player is killed (kill -9) and started again, its cache "
                   "read-only until " + std::to_string(m_crashReadOnlyTo) + " s\n";
        return out + m_clip.describe();
    }

    const std::vector<Step>& clockSteps() const { return m_steps; }
    double readOnlyFrom() const { return m_readOnlyFrom; }
    double readOnlyTo() const { return m_readOnlyTo; }
    // When the cache's file system is full (seconds after the first frame; -1: never), and
    // whether it is now (as `tick` last found).
    double cacheFullFrom() const { return m_fullFrom; }
    bool cacheFull() const { return m_cacheFull; }

    // Starts the server for the schedule in `dir` (its log, hosts and resolver files there);
    // empty when it runs, else why not. The schedule's clock starts when `go` is called.
    std::string start(const std::string& dir)
    {
        m_dir = dir;
        std::string text;
        for (const Fault& f : m_faults)
            if (f.kind != NameLost)
                text += std::to_string(f.from) + " " + std::to_string(f.to) + " " + kindName(f.kind) + "\n";
        for (const Change& c : m_changes)
            text += std::to_string(c.at) + " change " + (c.document ? "doc" : "pic") + "\n";
        writeAll(dir + "/faults.txt", text);
        writeAll(dir + "/product.txt", m_productFaults.serverText());
        if (const std::string why = m_clip.start(dir, QOV_ACCEPTANCE_CASES "/version-clip.sh"); !why.empty())
            return why;
        m_hosts.start(dir, kHost, true);
        const std::string program =
            std::string(kServer) + ClipFaults::kServerPart + (product() ? ProductFaults::kServerPart : "") + kServerLoop;
        m_server.pid = spawn({"python3", "-u", "-c", program, dir + "/faults.txt", dir + "/faults.go"}, dir,
                             dir + "/faults.log", dir + "/faults.log");
        for (int i = 0; i < 200 && m_port <= 0; ++i) {
            const std::string log = readAll(dir + "/faults.log");
            if (const size_t at = log.find("port "); at != std::string::npos)
                m_port = std::atoi(log.c_str() + at + 5);
            if (m_port <= 0)
                usleep(25000);
        }
        return m_port > 0 ? "" : "the fault-schedule server did not start: " + readAll(dir + "/faults.log");
    }
    int port() const { return m_port; }
    void stop() { m_server.stop(); }

    // The player with the run's own name service: a lost name goes nowhere but loopback.
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const { return m_hosts.wrap(argv); }

    ~FaultSchedule()
    {
        if (m_inotify >= 0)
            close(m_inotify);
    }

    // Called while the player runs: `started` once it has shown its first frame (in `frames`).
    // Starts the schedule's clock, keeps the hosts file as the schedule says, and times the
    // frames as they are written (a document opened again names its frames from 0 again, so
    // their names cannot tell a stall). Returns the wall-clock shift due now, in seconds.
    double tick(bool started, const std::string& frames)
    {
        if (!started)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (!m_going && product() && m_productFaults.page() && !pageLoaded(now))
            return 0;
        if (!m_going) {
            m_going = true;
            m_go = now;
            writeAll(m_dir + "/faults.go", "");
            m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (m_inotify >= 0)
                inotify_add_watch(m_inotify, frames.c_str(), IN_CLOSE_WRITE);
            m_lastFrame = now;
        }
        const double t = std::chrono::duration<double>(now - m_go).count();
        m_now = t;
        alignas(inotify_event) char events[4096];
        bool written = false;
        for (ssize_t n; m_inotify >= 0 && (n = read(m_inotify, events, sizeof events)) > 0;) {
            written = true;
            // The newest frame whole on disk, by name (the last event naming a frame).
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->len > 0 && std::string(e->name).size() > 4 &&
                    std::string(e->name).compare(std::string(e->name).size() - 4, 4, ".png") == 0)
                    m_newestFrame = frames + "/" + e->name;
                at += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
        if (product())
            m_productFaults.keepFrames(t, m_dir, m_newestFrame);
        if (written && m_restarting) {
            // The first frame of the player started again after the crash: the time before it
            // is its start-up, not a stall of a running player.
            m_restarting = false;
            written = false;
            m_lastFrame = now;
            std::printf("faults: the player started again showed its first frame %.2f s after its start\n",
                        std::chrono::duration<double>(now - m_restartedAt).count());
        }
        if (written) {
            const double gap = std::chrono::duration<double>(now - m_lastFrame).count();
            if (gap > m_longestGap) {
                m_longestGap = gap;
                m_longestGapAt = t;
            }
            m_lastFrame = now;
        }
        bool resolves = true;
        for (const Fault& f : m_faults)
            if (f.kind == NameLost && t >= f.from && t < f.to)
                resolves = false;
        if (resolves != m_hosts.resolves())
            m_hosts.set(resolves);
        m_cacheFull = m_fullFrom >= 0 && t >= m_fullFrom && t < m_fullTo;
        m_atFloor = m_productFaults.holds(ProductFaults::FloorBelow, t) || m_productFaults.holds(ProductFaults::FloorAbove, t);
        m_floorAbove = m_productFaults.holds(ProductFaults::FloorBelow, t) ? ProductFaults::kBelowFloorBytes
                                                                           : ProductFaults::kAboveFloorBytes;
        double shift = 0;
        for (const Step& c : m_steps)
            if (t >= c.at)
                shift += c.seconds;
        return shift;
    }

    // The checks, as case.txt lines, that state the invariant: once the faults are over and the
    // settle time has passed, each zone shows the server's current content; the document was
    // opened at most once per change of its bytes; and the cache lost nothing it held.
    // `last`: the time of the run's last frame, which must come SETTLE s after the faults or later.
    std::vector<std::string> checks(double last) const
    {
        if (product())
            return productChecks(last);
        const double at = last;
        std::vector<std::string> out = {
            "color " + std::to_string(at) + " " + kDocZone + " " + color(kDocColours, m_docVersion) + " 8",
            "color " + std::to_string(at) + " " + kPicZone + " " + color(kPicColours, m_picVersion) + " 8",
            "logcount \"Open: http://" + std::string(kHost) + "\" 1 " +
                std::to_string(1 + m_docVersion + (m_crashAt >= 0 ? 1 : 0) + (m_clip.killsPlayer() ? 1 : 0)),
            "nolog \"because it is not in the database\"",
        };
        for (std::string& line : m_clip.checks(last))
            out.push_back(std::move(line));
        return out;
    }
    // The product's checks: each round's frame shows every kind's version of it, the frame written
    // last the final one (the clip moving), the document opened at most once per change and start.
    std::vector<std::string> productChecks(double last) const
    {
        auto colour = [](int kind, int v) {
            return std::string(kind == ProductFaults::Document ? color(kDocColours, v)
                               : kind == ProductFaults::Picture ? color(kPicColours, v)
                                                                : ClipFaults::colour(v));
        };
        std::vector<std::string> out = m_productFaults.checks(colour, ClipFaults::kClipZone);
        const int v = int(m_productFaults.rounds().size());
        out.push_back("color " + std::to_string(last) + " " + ProductFaults::kDocZone + " " + colour(0, v) + " 8");
        out.push_back("color " + std::to_string(last) + " " + ProductFaults::kPicZone + " " + colour(1, v) + " 8");
        if (m_productFaults.page())
            out.push_back("color " + std::to_string(last) + " " + ProductFaults::kPageZone + " " +
                          ProductFaults::pageColour(v) + " 12");
        out.push_back("changed " + std::to_string(last - 1) + " " + std::to_string(last) + " " + ClipFaults::kClipRect);
        out.push_back("logcount \"Open: http://" + std::string(kHost) + "\" 1 " +
                      std::to_string(1 + m_docVersion + m_productFaults.killsPlayer()));
        out.push_back("nolog \"because it is not in the database\"");
        out.push_back("nolog \"Cannot decode frame\"");
        return out;
    }
    // The product's sound and the cells it covered (printed): empty, or what failed.
    std::string judgeProduct() const
    {
        if (!product())
            return "";
        std::printf("%s", m_productFaults.cells(m_nested).c_str());
        return m_productFaults.judgeSound(readAll(m_dir + "/faults.log"));
    }

    // Whether the run went on long enough after the faults for the checks to mean anything.
    bool settled() const
    {
        return std::chrono::duration<double>(m_lastFrame - m_go).count() >= m_end + m_settle;
    }

    // No frame written more than kMaxGapMs after the one before, on the runner's own clock:
    // empty, or the longest gap and when it ended.
    std::string judgeGaps() const
    {
        if (m_longestGap * 1000 <= kMaxGapMs)
            return "";
        return "no frame for " + std::to_string(m_longestGap) + " s, until " + std::to_string(m_longestGapAt) +
               " s after the first frame";
    }

    // ---- Documents changed during outages, nested in a presentation; requests a second ----

    // The presentation the server makes besides its page (`/show.smil`): one region over the
    // whole output whose only item is the page (`/doc.svg`), so that the page is a nested
    // document with the page's zones.
    static constexpr const char* kPresentation = "/show.smil";
    // The shortest outage over a check of the page: past the cache's shortest caching time
    // (10 s, what max-age=5 gets), so that a check falls in it whatever its phase.
    static constexpr double kLongOutageSeconds = 12;
    // Two requests for one resource closer than this break the invariant "no resource asked
    // more than once a second" (the server's log times have 10 ms steps).
    static constexpr double kLeastRequestGap = 0.99;
    // From a whole answer of the document to its new view's load of its page: 0.65 to 2.4 s seen
    // (net-fault-schedule-product, 4 runs side by side).
    static constexpr double kNewViewSeconds = 3;
    // How long after a step of the wall clock the player has seen it: libfaketime reads its
    // clock file once a second, and the cache's pass comes once a second.
    static constexpr double kStepSeenSeconds = 2.5;

    // The case plays the presentation: the page is a nested document, and the schedule gets
    // what tells whether a nested document changed during an outage shows: the page changed in
    // the middle of outages that refuse or answer 503 (each one time in two), and after the other
    // faults one such outage longer than the shortest caching time (10 s), so that a check of the
    // page fails in it, with the page changed in its middle. Drawn from a generator of its own:
    // each seed keeps what the others drew.
    void playPresentation()
    {
        m_nested = true;
        if (product())
            return; // the page is the product's document kind
        std::mt19937 rng(m_seed ^ 0x6e65u);
        for (const Fault& f : m_faults)
            if ((f.kind == Refused || f.kind == Error5xx) && rng() % 2 == 0)
                m_changes.push_back({f.from + (f.to - f.from) * (0.25 + 0.5 * double(rng() % 100) / 100), true});
        const double length = kLongOutageSeconds + double(rng() % 3);
        const Fault f{m_end + 0.5, m_end + 0.5 + length, rng() % 2 == 0 ? Refused : Error5xx};
        m_faults.push_back(f);
        m_changes.push_back({f.from + length / 2, true});
        m_end = f.to;
        countVersions();
    }

    // No resource asked more than once a second, over the whole run (a resource asked in a loop
    // went unseen by every other check): empty, or the resource, how often, and the closest
    // two requests. Read from the server's log. One exception, the cache's rule: a step of the
    // wall clock ahead ages what was checked by it at once (it asks early, once), and the player
    // sees a step within kStepSeenSeconds, so a request that soon after a step is not counted
    // against the one before it (it is printed). The rule holds within one run of the player: a
    // player started again after a kill -9 knows nothing of a check the killed one had under way
    // (its answer never reached the index, so what it said is unknown), and rightly checks again
    // at its start; a pair across a start again is printed, not counted. A web page has two
    // askers, each held to the rule on its own: the browser loads it itself, and the cache keeps
    // its copy by its own requests (the browser hands no body over), so a changed page is asked
    // once by each. And a document that opened anew loads its page in a view of its own: the
    // browser's first request within kNewViewSeconds after a whole answer of the document is
    // that view's load, not counted against the old view's last reload (it is printed).
    std::string judgeRequestRate() const
    {
        // Each line: the schedule's time, what happened, and " @" the server's monotonic clock
        // (the schedule's time is -1 before the first frame); a request's is its arrival, also
        // for one answered late (a held revalidation, logged at its answer).
        std::map<std::string, std::vector<std::pair<double, double>>> asked; // (monotonic, schedule)
        std::vector<double> documents; // whole answers of the document (monotonic)
        std::istringstream log(readAll(m_dir + "/faults.log"));
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            double t = 0;
            std::string get, path, status, mode;
            const size_t at = line.rfind(" @");
            if (words >> t >> get >> path && get == "GET" && at != std::string::npos && path == "/doc.svg" &&
                words >> status >> mode && status == "200" && mode != "cut")
                documents.push_back(std::atof(line.c_str() + at + 2));
            if (get == "GET" && at != std::string::npos)
                asked[path + (at >= 8 && line.compare(at - 8, 8, " browser") == 0 ? " (by the browser)" : "")].push_back(
                    {std::atof(line.c_str() + at + 2), t});
        }
        auto afterStep = [this](double t) {
            for (const Step& c : m_steps)
                if (c.seconds > 0 && t >= c.at && t < c.at + kStepSeenSeconds)
                    return true;
            return false;
        };
        std::string out;
        for (auto& [path, times] : asked) {
            // In the order they were asked: a held answer is logged after later requests.
            std::sort(times.begin(), times.end());
            for (size_t i = 1; i < times.size(); ++i) {
                const double gap = times[i].first - times[i - 1].first;
                if (gap >= kLeastRequestGap)
                    continue;
                if (path.find("(by the browser)") != std::string::npos &&
                    std::any_of(documents.begin(), documents.end(), [&](double at) {
                        return at < times[i].first && times[i].first < at + kNewViewSeconds;
                    })) {
                    std::printf("faults: %s asked again %.2f s after the one before, at %.2f s, by the view of the "
                                "document opened anew\n", path.c_str(), gap, times[i].second);
                    continue;
                }
                if (std::any_of(m_startsAgain.begin(), m_startsAgain.end(), [&](double at) {
                        return times[i - 1].first < at && at <= times[i].first;
                    })) {
                    std::printf("faults: %s asked again %.2f s after the one before, at %.2f s, by the player "
                                "started again\n", path.c_str(), gap, times[i].second);
                    continue;
                }
                if (afterStep(times[i].second)) {
                    std::printf("faults: %s asked again %.2f s after the one before, at %.2f s, after a step of the "
                                "wall clock ahead\n", path.c_str(), gap, times[i].second);
                    continue;
                }
                out += path + " asked " + std::to_string(times.size()) + " times, twice within " +
                       std::to_string(gap) + " s, at " + std::to_string(times[i].second) + " s; ";
                break;
            }
        }
        return out;
    }

    // A crash followed by a read-only cache: at crashAt (seconds after the first frame) the
    // player is killed (kill -9: its index keeps what it wrote in its WAL) and started again at
    // once with its cache folder immutable until crashReadOnlyTo. Drawn apart from the rest (a
    // generator of its own, as the full file system), so that each seed keeps what it drew.
    static constexpr double kReadOnlyAfterCrash = 6;
    void drawCrash()
    {
        std::mt19937 crashRng(m_seed ^ 0x6b39u);
        if (m_end < 4)
            return;
        m_crashAt = 2 + double(crashRng() % 1000) / 1000 * (m_end - 4);
        m_crashReadOnlyTo = std::min(m_crashAt + kReadOnlyAfterCrash, m_end);
    }
    double crashAt() const { return m_crashAt; }
    // Once, when the crash is due (as `tick` last found the time).
    bool crashDue()
    {
        if (m_crashAt < 0 || m_crashed || !m_going || m_now < m_crashAt)
            return false;
        m_crashed = true;
        return true;
    }
    bool crashReadOnlyOver() const { return m_crashed && m_now >= m_crashReadOnlyTo; }
    // Seconds after the first frame, as `tick` last found.
    double now() const { return m_now; }
    // Once, when the server has sent the kill point of the clip's slow answer (ClipFaults'
    // ReplacedKilled): the player is killed in the middle of that download and started again,
    // its cache left as it is. Looks at the server's log at most every kKillLookSeconds.
    static constexpr double kKillLookSeconds = 0.05;
    bool killDue()
    {
        if (!m_going || !(m_clip.killsPlayer() || m_productFaults.killsPlayer() > 0) || m_now < m_killLookAt)
            return false;
        m_killLookAt = m_now + kKillLookSeconds;
        if (product())
            return m_productFaults.killDue(readAll(m_dir + "/faults.log"), m_now);
        if (m_killed)
            return false;
        if (readAll(m_dir + "/faults.log").find("killpoint /clip.mp4") == std::string::npos)
            return false;
        m_killed = true;
        return true;
    }
    // The player was started again: the wait for its first frame is no gap. The frames the killed
    // one wrote since the last look are dropped here (it is gone, their events are queued), so
    // that the first frame of the new one ends the wait and not one of the old.
    void restarted()
    {
        m_restarting = true;
        m_restartedAt = std::chrono::steady_clock::now();
        m_startsAgain.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
        alignas(inotify_event) char events[4096];
        while (m_inotify >= 0 && read(m_inotify, events, sizeof events) > 0) {
        }
    }

private:
    double m_crashAt = -1, m_crashReadOnlyTo = -1, m_now = 0, m_killLookAt = 0;
    bool m_crashed = false, m_restarting = false, m_killed = false;
    // When the player was started again, on the monotonic clock the server's log gives (" @").
    std::vector<double> m_startsAgain;
    void countVersions()
    {
        m_docVersion = m_picVersion = 0;
        for (const Change& c : m_changes)
            (c.document ? m_docVersion : m_picVersion)++;
    }

    static constexpr const char* kDocColours[] = {"#c03030", "#30c030", "#3030c0", "#c0c030", "#30c0c0", "#c030c0"};
    static constexpr const char* kPicColours[] = {"#ff8000", "#0080ff", "#80ff00", "#ff0080", "#00ff80", "#8000ff"};
    static std::string color(const char* const (&palette)[6], int version) { return palette[version % 6]; }

    // The server: one listening socket on 127.0.0.1, whose answer depends on the schedule's mode
    // at the time of the connection. Content is made by the server itself: the document (its
    // own colour beside a picture) and the picture, each with a version that the schedule's
    // changes raise, sent as real servers send them: max-age, ETag, Last-Modified and 304.
    static constexpr const char* kServer = R"PY(
import hashlib, os, select, socket, struct, sys, threading, time, zlib
from email.utils import formatdate
faults, changes = [], []
for line in open(sys.argv[1]):
    w = line.split()
    if w[1] == 'change':
        changes.append((float(w[0]), w[2]))
    else:
        faults.append((float(w[0]), float(w[1]), w[2]))
DOC = ['#c03030', '#30c030', '#3030c0', '#c0c030', '#30c0c0', '#c030c0']
PIC = [(255, 128, 0), (0, 128, 255), (128, 255, 0), (255, 0, 128), (0, 255, 128), (128, 0, 255)]
go = None
MAXAGE = 5
# Whether the connections a silent spell held are closed when it ends, as a hung server's are
# when it is started again (else they stay open until the player gives up on them).
CLOSE_HELD = False
def now():
    global go
    if go is None and os.path.exists(sys.argv[2]):
        go = time.monotonic()
    return -1.0 if go is None else time.monotonic() - go
def mode(t):
    for a, b, m in faults:
        if a <= t < b:
            return m
    return 'ok'
def version(t, what):
    return sum(1 for at, w in changes if w == what and t >= at)
SHOW = (b"<smil xmlns='http://www.w3.org/ns/SMIL' version='3.0' baseProfile='Language'><head><layout>"
        b"<root-layout width='640' height='360' backgroundColor='black'/>"
        b"<region id='page' left='0' top='0' width='640' height='360'/></layout></head>"
        b"<body><ref src='doc.svg' region='page' dur='indefinite'/></body></smil>")
def png(rgb):
    w = h = 32
    raw = b''.join(b'\x00' + bytes(rgb) * w for _ in range(h))
    def chunk(k, d):
        return struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
def content(path, t):
    if path == '/doc.svg':
        v = version(t, 'doc')
        body = ("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                "width='640' height='360' viewBox='0 0 640 360'><rect width='640' height='360' fill='#000000'/>"
                "<rect x='20' y='20' width='280' height='320' fill='%s'/>"
                "<image x='340' y='20' width='280' height='320' preserveAspectRatio='none' xlink:href='pic.png'/>"
                "</svg>" % DOC[v % 6]).encode()
        return body, 'image/svg+xml', v
    if path == '/pic.png':
        v = version(t, 'pic')
        return png(PIC[v % 6]), 'image/png', v
    if path == '/show.smil':
        return SHOW, 'application/smil+xml', 0
    return None, None, 0
# at: the monotonic time to give (a request's arrival), else now.
def log(text, at=None):
    print('%.2f %s @%.3f' % (now(), text, time.monotonic() if at is None else at), flush=True)
def serve(conn, m):
    try:
        conn.settimeout(10)
        if m == 'closed':
            return
        data = b''
        while b'\r\n\r\n' not in data and len(data) < 65536:
            b = conn.recv(4096)
            if not b:
                return
            data += b
        # A request is logged once answered, stamped with its arrival: an answer held back (a
        # revalidation the schedule holds) still counts where it was asked.
        arrived = time.monotonic()
        lines = data.split(b'\r\n')
        parts = lines[0].decode('latin-1').split()
        path = parts[1].split('?')[0] if len(parts) > 1 else '/'
        inm = ''
        # Who asks, for the rate of requests: the browser loads a page itself (its own user
        # agent), beside the player's own requests.
        who = ''
        for l in lines[1:]:
            if l.lower().startswith(b'if-none-match:'):
                inm = l.split(b':', 1)[1].strip().decode('latin-1')
            if l.lower().startswith(b'user-agent:') and b'chrome/' in l.lower():
                who = ' browser'
        m = resource_mode(path, inm, now(), m)
        t = now()
        body, ctype, v = content(path, t)
        if m == '503':
            log('GET %s 503%s' % (path, who), arrived)
            conn.sendall(b'HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
            return
        if body is None:
            log('GET %s 404%s' % (path, who), arrived)
            conn.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
            return
        etag = '"%s"' % hashlib.sha1(body).hexdigest()[:16]
        head = ('Content-Type: %s\r\nCache-Control: max-age=%d\r\nETag: %s\r\nLast-Modified: %s\r\n'
                'Connection: close\r\n' % (ctype, MAXAGE, etag, formatdate(1700000000 + v * 3600, usegmt=True)))
        if inm == etag and m != 'cut':
            log('GET %s 304 v%d%s' % (path, v, who), arrived)
            conn.sendall(('HTTP/1.1 304 Not Modified\r\n' + head + '\r\n').encode())
            return
        log('GET %s 200 %s v%d%s' % (path, m, v, who), arrived)
        conn.sendall(('HTTP/1.1 200 OK\r\n' + head + 'Content-Length: %d\r\n\r\n' % len(body)).encode())
        if m == 'cut':
            conn.sendall(body[:len(body) // 2])
            return
        if m == 'slow':
            piece = max(1, len(body) // 8)
            for at in range(0, len(body), piece):
                time.sleep(0.5)
                conn.sendall(body[at:at + piece])
            return
        if m == 'slowkill':
            piece = max(1, len(body) // 16)
            for i, at in enumerate(range(0, len(body), piece)):
                time.sleep(0.5)
                conn.sendall(body[at:at + piece])
                if i == 4:
                    log('killpoint %s' % path)
            return
        if m == 'trickle':
            for at in range(0, len(body), 256):
                conn.sendall(body[at:at + 256])
                time.sleep(0.25)
            return
        conn.sendall(body)
    except OSError:
        pass
    finally:
        if m != 'silent':
            conn.close()
# A fault of one resource, asked for every request read (it may keep the answer back): the mode
# to answer it in. The clip's part redefines it.
def resource_mode(path, inm, t, m):
    return m
)PY";
    static constexpr const char* kServerLoop = R"PY(
held = []
def listener(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', port))
    s.listen(64)
    return s
s = listener(0)
port = s.getsockname()[1]
print('port', port, flush=True)
while True:
    m = mode(now())
    if CLOSE_HELD and held and m != 'silent':
        for c in held:
            c.close()
        log('closed %d held connections' % len(held))
        held = []
    if m == 'refused':
        if s:
            s.close()
            s = None
            log('refusing')
        time.sleep(0.05)
        continue
    if s is None:
        s = listener(port)
        log('listening')
    r, _, _ = select.select([s], [], [], 0.05)
    if not r:
        continue
    conn, _ = s.accept()
    m = mode(now())
    if m == 'silent':
        held.append(conn)
        log('holding a connection')
        continue
    threading.Thread(target=serve, args=(conn, m), daemon=True).start()
)PY";

    // The product's rounds begin once the browser has the page (its first answer), so that the
    // first round meets a page on screen rather than the browser's start (2.5 to 7 s after the
    // first frame with four cases side by side); at most kPageStartSeconds after the first frame.
    static constexpr double kPageStartSeconds = 15;
    bool pageLoaded(std::chrono::steady_clock::time_point now)
    {
        if (m_firstFrame == std::chrono::steady_clock::time_point())
            m_firstFrame = now;
        return std::chrono::duration<double>(now - m_firstFrame).count() >= kPageStartSeconds ||
               readAll(m_dir + "/faults.log").find(" GET /page.html 200 ok v0 browser ") != std::string::npos;
    }
    std::chrono::steady_clock::time_point m_firstFrame;

    bool m_active = false;
    uint32_t m_seed = 0;
    std::vector<Fault> m_faults;
    std::vector<Change> m_changes;
    std::vector<Step> m_steps;
    double m_readOnlyFrom = -1, m_readOnlyTo = -1;
    std::vector<std::pair<double, double>> m_readOnly; // the product's windows, in order
    double m_fullFrom = -1, m_fullTo = -1;
    bool m_cacheFull = false;
    double m_end = 0, m_settle = 0;
    int m_docVersion = 0, m_picVersion = 0;
    std::string m_dir;
    Child m_server;
    int m_port = 0;
    bool m_going = false;
    PrivateHosts m_hosts;
    ClipFaults m_clip;
    ProductFaults m_productFaults;
    bool m_nested = false, m_atFloor = false;
    int64_t m_floorAbove = 0;
    std::string m_newestFrame;
    std::chrono::steady_clock::time_point m_go, m_lastFrame, m_restartedAt;
    int m_inotify = -1;
    double m_longestGap = 0, m_longestGapAt = 0;
};

} // namespace acceptance
