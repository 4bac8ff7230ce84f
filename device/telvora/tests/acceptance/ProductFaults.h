// The `faults product SEED SETTLE [PASSES]` form of the fault schedule: every fault laid once
// (or PASSES times) over every kind of resource the page holds (its document, or nested document
// when a presentation plays it, its picture, its looping clip, a looping sound, a polled feed and
// a web page in an iframe that reloads itself), one round a fault, the rounds of each pass in an
// order drawn from SEED; each round changes every kind on the server as its fault begins and
// ends with a frame that must show every kind's new version (the sound: the player holds it
// whole). Used by FaultSchedule (one runner thread); its server part runs inside the schedule's
// server, after the clip's.
#pragma once

#include "device/telvora/tests/acceptance/AcceptanceSupport.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <random>
#include <string>
#include <vector>

namespace acceptance {

class ProductFaults {
public:
    // The kinds: what each is on the server, and where the page shows it (empty: not drawn).
    enum Kind { Document, Picture, Clip, Sound, Feed, Page, KindCount };
    static const char* path(int k)
    {
        static const char* const kPaths[] = {"/doc.svg",  "/pic.png",  "/clip.mp4",
                                             "/sound.wav", "/feed.txt", "/page.html"};
        return kPaths[k];
    }
    // The faults. Network ones hold for a window (refused, silent, 503, the name lost); answer
    // ones meet the first answer of each kind's new version (cut after half its body, trickled at
    // 1 KiB/s, slow while the old one plays, slow with the player killed in the middle of every
    // kind's download); storage ones hold for a window (free space just below the cache's floor,
    // or just above it by less than a clip, the cache read-only).
    enum Fault { Refused, Silent, Error503, NameLost, Cut, Trickle, ReplacedSlow, Killed, FloorBelow, FloorAbove,
                 ReadOnly, FaultCount };
    static const char* faultName(int f)
    {
        static const char* const kNames[] = {"refused", "silent", "503",  "dns",         "cut",         "trickle",
                                             "replaced", "killed", "floor-below", "floor-above", "read-only"};
        return kNames[f];
    }
    // The server's answer mode for an answer fault.
    static const char* answerMode(int f)
    {
        return f == Cut ? "cut" : f == Trickle ? "trickle" : f == ReplacedSlow ? "slow" : "slowkill";
    }
    static bool isWindow(int f) { return f != Cut && f != Trickle && f != ReplacedSlow && f != Killed; }

    // How long a window fault holds: past the caching time the product case's configuration
    // gives (2 s), so that every kind is asked in it; a silent spell ends as a restarted server's
    // does (its held connections closed: else each holds its resource for the player's 30 s
    // low-speed time).
    static constexpr double kWindowSeconds = 3;
    // From a round's last fault to its frame, the chain of waits each fault adds up to, and a
    // second: after a window, the error schedule's longest wait (4 s), then the clip's loop (2 s)
    // before it opens its new version; an answer fault begins at a kind's next check (2 s), then
    // for a cut the first error time (2 s) and the loop; for a trickle the cache's floor-rate
    // time (10 s) before it cuts, the error time and the loop; for a slow answer its 4 s and the
    // loop; for a kill the kill points (up to kKillWaitSeconds), the player's start again (7 to
    // 13 s seen) and a check. A check or a retry that falls due is begun by the cache's next
    // pass, once a second (kCachePassSeconds): one for a window's retry, two for an answer
    // fault's check and retry (without them a cut round's clip came 20 ms late, 1 of 33 rounds).
    static constexpr double kCachePassSeconds = 1;
    static double recoverSeconds(int f)
    {
        return f == Trickle        ? 17 + 2 * kCachePassSeconds
               : f == Killed       ? 16
               : f == ReplacedSlow ? 9 + kCachePassSeconds
               : f == Cut          ? 7 + 2 * kCachePassSeconds
                                   : 7 + kCachePassSeconds;
    }
    // Free space left on the cache's file system by the floor faults, from the floor (10 %):
    // below it, nothing new is stored; above it by less than a clip or a sound, the small kinds
    // are stored and the large ones not.
    static constexpr int64_t kBelowFloorBytes = -65536, kAboveFloorBytes = 16384;

    struct Round {
        int fault;
        double from, to, deadline; // seconds after the first frame; `to`: end of a window
    };

    // The rounds, from 2 s on: `passes` times every fault, each pass in an order drawn from
    // `seed` (the first pass of a seed is the same whatever the passes); returns when the last ends.
    double make(uint32_t seed, int passes)
    {
        std::mt19937 rng(seed ^ 0x70726fu);
        double t = 2;
        for (int pass = 0; pass < passes; ++pass) {
            std::vector<int> order;
            for (int f = 0; f < FaultCount; ++f)
                order.push_back(f);
            std::shuffle(order.begin(), order.end(), rng);
            for (int f : order) {
                const double to = isWindow(f) ? t + kWindowSeconds : t;
                m_rounds.push_back({f, t, to, to + recoverSeconds(f)});
                t = to + recoverSeconds(f) + 0.5;
            }
        }
        return m_rounds.back().deadline;
    }
    bool active() const { return !m_rounds.empty(); }
    // The page holds the web page kind too (`page`): its iframe, and its checks.
    void withPage() { m_page = true; }
    bool page() const { return m_page; }
    // The kinds of this schedule: all, or all but the web page (the last one).
    int kinds() const { return m_page ? KindCount : Page; }
    const std::vector<Round>& rounds() const { return m_rounds; }

    // When a kind's new version is on the server: the window's start (a little in, so that the
    // window's first refusals are not its last good answers), or the answer fault's start.
    static double changeAt(const Round& r) { return isWindow(r.fault) ? r.from + 0.2 : r.from; }

    std::string describe(bool nested) const
    {
        std::string out = "faults: product of kinds (" + std::string(nested ? "nested document" : "document") +
                          ", picture, clip, sound, feed" + (m_page ? ", page" : "") + ") and faults, one round a fault, every kind changed in it:\n";
        for (const Round& r : m_rounds)
            out += "  " + std::to_string(r.from) + " - " + std::to_string(r.to) + " s: " + faultName(r.fault) +
                   " over every kind; each shows its new version by " + std::to_string(r.deadline) + " s\n";
        return out;
    }

    // The file the server part reads: each kind's changes, and the answer faults.
    std::string serverText() const
    {
        std::string text = m_page ? "0 page\n" : "";
        for (const Round& r : m_rounds)
            for (int k = 0; k < kinds(); ++k) {
                text += std::to_string(changeAt(r)) + " change " + path(k) + "\n";
                if (!isWindow(r.fault))
                    text += std::to_string(r.from) + " answer " + path(k) + " " + answerMode(r.fault) + "\n";
            }
        return text;
    }

    // Which window faults hold at `t`, for the schedule's server and storage.
    bool holds(int fault, double t) const
    {
        for (const Round& r : m_rounds)
            if (r.fault == fault && t >= r.from && t < r.to)
                return true;
        return false;
    }

    // Python, run inside the schedule's server after the clip's part: every kind's version by its
    // own changes, the page with the sound and the feed's panel on it, and the answer faults.
    static constexpr const char* kServerPart = R"PY(
import math
MAXAGE = 1
CLOSE_HELD = True
prod_changes, prod_answers, prod_lock = [], [], threading.Lock()
WITH_PAGE = False
for line in open('product.txt'):
    w = line.split()
    if w[1] == 'page':
        WITH_PAGE = True
    elif w[1] == 'change':
        prod_changes.append((float(w[0]), w[2]))
    else:
        prod_answers.append([float(w[0]), w[2], w[3], False])
FEED = ['#e02020', '#20e020', '#2020e0', '#e0e020', '#20e0e0', '#e020e0']
PAGE = ['#d04090', '#40d090', '#9040d0', '#d09040', '#4090d0', '#90d040']
# A board that reloads itself every 2 s, as dashboards do; its colour comes last, after 4 KiB of
# markup, so that a cut or trickled answer shows it only once it came whole.
PAGEP = ("<!DOCTYPE html><html><head><meta charset='utf-8'><meta http-equiv='refresh' content='2'>"
         "<title>Board</title></head><body style='margin:0'><div>" + "<span></span>" * 320 + "</div>"
         "<style>html, body { height: 100%%; margin: 0; background: %s; }</style></body></html>")
def pversion(path, t):
    return sum(1 for at, p in prod_changes if p == path and t >= at)
def wav(v):
    rate = 16000
    f = 300 + 100 * (v % 6)
    data = b''.join(struct.pack('<h', int(8000 * math.sin(2 * math.pi * f * i / rate))) for i in range(rate))
    return (b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, 1, rate, rate * 2, 2, 16) + b'data' + struct.pack('<I', len(data)) + data)
WAVS = [wav(v) for v in range(6)]
DOCP = ("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='640' height='360' viewBox='0 0 640 360'><rect width='640' height='360' fill='#000000'/>"
        "<rect x='20' y='20' width='280' height='150' fill='%s'/>"
        "<rect id='feed' x='20' y='190' width='280' height='150' fill='#000000'/>"
        "<image x='340' y='20' width='280' height='150' preserveAspectRatio='none' xlink:href='pic.png'/>"
        + ("<iframe x='340' y='190' width='280' height='150' src='page.html'/>" if WITH_PAGE else '') +
        "<video x='304' y='52' width='32' height='256' xlink:href='clip.mp4' repeatCount='indefinite'/>"
        "<audio xlink:href='sound.wav' repeatCount='indefinite'/>"
        "<script type='application/ecmascript'><![CDATA["
        "function poll() { getURL('feed.txt', function (r) {"
        " if (r.success && r.content.length >= 7)"
        "  document.getElementById('feed').setAttribute('fill', r.content.substring(0, 7)); }); }"
        "poll(); setInterval(poll, 500);"
        "]]></script></svg>")
clip_content = content
def content(path, t):
    v = pversion(path, t)
    if path == '/doc.svg':
        return (DOCP % DOC[v % 6]).encode(), 'image/svg+xml', v
    if path == '/pic.png':
        return png(PIC[v % 6]), 'image/png', v
    if path == '/clip.mp4':
        with open('clip-%d.mp4' % (v % 6), 'rb') as f:
            return f.read(), 'video/mp4', v
    if path == '/sound.wav':
        return WAVS[v % 6], 'audio/wav', v
    if path == '/feed.txt':
        return (FEED[v % 6] + '\n').encode(), 'text/plain', v
    if path == '/page.html':
        return (PAGEP % PAGE[v % 6]).encode(), 'text/html', v
    return clip_content(path, t)
def resource_mode(path, inm, t, m):
    if m != 'ok':
        return m
    body, _, _ = content(path, t)
    if body is None:
        return m
    with prod_lock:
        due = [a for a in prod_answers if not a[3] and a[1] == path and a[0] <= t]
        if due and inm != '"%s"' % hashlib.sha1(body).hexdigest()[:16]:
            due[-1][3] = True
            return due[-1][2]
    return m
)PY";

    // The player killed in the middle of every kind's download (Killed), once a Killed round:
    // once the server has sent, since the round began, the kill point of each kind's slow answer,
    // or kKillWaitSeconds after the first one (a kind not asked by then is printed, not killed in).
    static constexpr double kKillWaitSeconds = 4;
    bool killDue(const std::string& log, double now)
    {
        const Round* round = nullptr;
        int due = 0;
        for (const Round& r : m_rounds)
            if (r.fault == Killed && r.from <= now && due++ == m_kills) {
                round = &r;
                break;
            }
        if (!round)
            return false;
        unsigned seenIn = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            double t = 0;
            std::string what, p;
            if (words >> t >> what >> p && what == "killpoint" && t >= round->from)
                for (int k = 0; k < kinds(); ++k)
                    if (p == path(k))
                        seenIn |= 1u << k;
        }
        const int seen = std::popcount(seenIn);
        if (seen > 0 && m_firstKillPoint < 0)
            m_firstKillPoint = now;
        if (seen < kinds() && (seen == 0 || now < m_firstKillPoint + kKillWaitSeconds))
            return false;
        m_killedIn |= seenIn;
        m_firstKillPoint = -1;
        ++m_kills;
        return true;
    }
    // How many times the player is killed.
    int killsPlayer() const
    {
        return int(std::count_if(m_rounds.begin(), m_rounds.end(), [](const Round& r) { return r.fault == Killed; }));
    }
    // The kinds whose download the kill came in the middle of.
    unsigned killedIn() const { return m_killedIn; }

    // The frame written last at each round's deadline, kept aside as `round-N.png` in the
    // schedule's folder (a start again after the kill names its frames from 0 again).
    void keepFrames(double now, const std::string& dir, const std::string& newest)
    {
        for (size_t i = 0; i < m_rounds.size(); ++i) {
            if (m_kept.size() <= i)
                m_kept.push_back(false);
            if (m_kept[i] || now < m_rounds[i].deadline || newest.empty())
                continue;
            m_kept[i] = true;
            copyFile(newest, dir + "/round-" + std::to_string(i) + ".png");
        }
    }

    // Each round's frame shows every drawn kind's version of that round (`colour(kind, version)`,
    // the server's palettes; `clipZone`: where the clip's colour shows), as case.txt lines.
    std::vector<std::string> checks(const std::function<std::string(int, int)>& colour, const std::string& clipZone) const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < m_rounds.size(); ++i) {
            const int v = int(i) + 1;
            const std::string frame = "colorfile round-" + std::to_string(i) + ".png ";
            out.push_back(frame + kDocZone + " " + colour(Document, v) + " 8");
            out.push_back(frame + kPicZone + " " + colour(Picture, v) + " 8");
            out.push_back(frame + kFeedZone + " " + kFeedColours[v % 6] + " 8");
            if (m_page)
                out.push_back(frame + kPageZone + " " + pageColour(v) + " 12");
            out.push_back(frame + clipZone + " " + colour(Clip, v) + " 12");
        }
        return out;
    }
    // The sound of each round: the last answer with a whole body or a "304" the server gave for it
    // by the round's deadline brought that round's version. `server`: the schedule server's log
    // (lines "T GET /sound.wav 200 MODE vN" and "T GET /sound.wav 304 vN"). Empty, or what failed.
    std::string judgeSound(const std::string& server) const
    {
        std::vector<std::pair<double, int>> got; // (schedule time, version) of whole answers
        std::istringstream log(server);
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            double t = 0;
            std::string get, p, status, mode;
            if (!(words >> t >> get >> p >> status) || get != "GET" || p != path(Sound))
                continue;
            std::string v;
            if (status == "304")
                words >> v;
            else if (status == "200" && words >> mode >> v && (mode == "cut" || mode == "trickle" || mode == "slowkill"))
                continue;
            if (v.size() > 1 && v[0] == 'v')
                got.push_back({t, std::atoi(v.c_str() + 1)});
        }
        std::string out;
        for (size_t i = 0; i < m_rounds.size(); ++i) {
            int last = -1;
            for (const auto& [t, v] : got)
                if (t <= m_rounds[i].deadline)
                    last = v;
            if (last != int(i) + 1)
                out += "the sound's version by " + std::to_string(m_rounds[i].deadline) + " s (" +
                       faultName(m_rounds[i].fault) + ") was v" + std::to_string(last) + ", not v" +
                       std::to_string(i + 1) + "; ";
        }
        return out;
    }

    // What the run printed of the cells: every kind under every fault, and the kinds the kill
    // came in the middle of the download of.
    std::string cells(bool nested) const
    {
        std::string out = "faults: cells covered (kind/fault):";
        for (int k = 0; k < kinds(); ++k)
            for (const Round& r : m_rounds) {
                if (r.fault == Killed && !(m_killedIn & (1u << k)))
                    continue;
                out += std::string(" ") + (k == Document && nested ? "nested-document" : kindName(k)) + "/" +
                       faultName(r.fault);
            }
        return out + "\n";
    }
    static const char* kindName(int k)
    {
        static const char* const kNames[] = {"document", "picture", "clip", "sound", "feed", "page"};
        return kNames[k];
    }

    static constexpr const char* kDocZone = "40 40 240 110";
    static constexpr const char* kFeedZone = "40 210 240 110";
    static constexpr const char* kPicZone = "360 40 240 110";
    static constexpr const char* kPageZone = "360 210 240 110";
    static const char* pageColour(int v) { return kPageColours[v % 6]; }

private:
    static constexpr const char* kFeedColours[] = {"#e02020", "#20e020", "#2020e0", "#e0e020", "#20e0e0", "#e020e0"};
    static constexpr const char* kPageColours[] = {"#d04090", "#40d090", "#9040d0", "#d09040", "#4090d0", "#90d040"};
    static void copyFile(const std::string& from, const std::string& to) { writeAll(to, readAll(from)); }
    std::vector<Round> m_rounds;
    std::vector<bool> m_kept;
    int m_kills = 0; // the Killed rounds whose kill was done
    bool m_page = false;
    double m_firstKillPoint = -1;
    unsigned m_killedIn = 0;
};

} // namespace acceptance
