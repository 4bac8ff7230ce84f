// The clip of the `faults` page and its part of the bad day: a looping clip beside the page's
// colour and picture, replaced on the server while it plays (over a fast and over a slow link,
// its new version cut, trickled, or slow with the player killed in the middle of it), and a
// revalidation of it that the server takes and leaves unanswered for seconds. Its times
// are drawn from a generator of their own, so that every seed keeps the faults it drew before.
// Used by FaultSchedule (one runner thread); its server part runs inside the schedule's server.
#pragma once

#include "device/telvora/tests/acceptance/AcceptanceSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace acceptance {

class ClipFaults {
public:
    // Where the page shows the clip on a 640 x 360 output (between its colour and its picture,
    // at the clip's own size, 32 x 256), and the part of it above the clip's running bar.
    static constexpr const char* kClipRect = "304 52 32 256";
    static constexpr const char* kClipZone = "306 60 28 170";
    // How long the server keeps a revalidation of the clip unanswered, at least and at most,
    // before it answers: less than the player's 30 s without a byte, so that the check itself
    // does not fail and the settle time sees its answer, while the frame loop would show any wait
    // for it. The first revalidation from the event on is held, if it comes within kHoldWindow
    // (the clip is revalidated about every 10 s, later after failures) and kHoldPast after the
    // faults.
    static constexpr double kHoldMin = 4, kHoldMax = 10, kHoldWindow = 20, kHoldPast = 10;
    // The least time between two replacements whose new version's answer is cut, trickled or
    // killed: past a revalidation period (10 s) and a slow answer (8 s).
    static constexpr double kSpacedSeconds = 20;
    static constexpr double kShortSeconds = 30;

    // The kinds past KindCount come once each, drawn apart (a generator of their own), so that
    // each seed keeps the events it drew before them: the new version's first answer cut after
    // half its body, trickled at 1 KiB/s (under the cache's floor rate), and slow with the
    // player killed (kill -9) in the middle of it.
    enum Kind { Replaced, ReplacedSlow, RevalidationHeld, KindCount, ReplacedCut = KindCount, ReplacedTrickle,
                ReplacedKilled };
    struct Event {
        double at; // seconds after the player's first frame
        int kind;
        double hold;  // RevalidationHeld: seconds unanswered
        double until; // RevalidationHeld: a revalidation from `at` until then is held
    };

    // Events from 2 s on, 2 to 4 s apart, until `seconds`; each kind once in every three.
    void make(uint32_t seed, double seconds)
    {
        std::mt19937 rng(seed ^ 0x636c6970u);
        int order[KindCount] = {Replaced, ReplacedSlow, RevalidationHeld};
        double t = 0;
        for (int n = 0;; ++n) {
            t += 2 + double(rng() % 3);
            if (t >= seconds)
                break;
            if (n % KindCount == 0)
                std::shuffle(order, order + KindCount, rng);
            const int kind = order[n % KindCount];
            const double hold = kHoldMin + double(rng() % unsigned(kHoldMax - kHoldMin + 1));
            const double until = std::min(t + kHoldWindow, seconds + kHoldPast);
            m_events.push_back({t, kind, kind == RevalidationHeld ? hold : 0, kind == RevalidationHeld ? until : 0});
            if (kind != RevalidationHeld)
                ++m_version;
        }
        // In random order, kSpacedSeconds apart or more (the clip is revalidated every 10 s: each
        // must have an answer of its own that brings a new version), within the first 60 % of the
        // faults, so that the retries they cause (a floor time, error caching times) end within
        // the settle time: one in a short schedule, all three in a long one. A kill starts the
        // player again with its whole play time: not in a short schedule (kShortSeconds), which
        // `make check` plays.
        std::mt19937 more(seed ^ 0x6d6f7265u);
        int kinds[] = {ReplacedCut, ReplacedTrickle, ReplacedKilled};
        std::shuffle(std::begin(kinds), std::end(kinds), more);
        double at = 2 + double(more() % 1000) / 500;
        for (int kind : kinds) {
            if (kind == ReplacedKilled && seconds < kShortSeconds)
                continue;
            if (at > seconds * 0.6)
                break;
            m_events.push_back({at, kind, 0, 0});
            ++m_version;
            at += kSpacedSeconds + double(more() % 1000) / 250;
        }
        std::stable_sort(m_events.begin(), m_events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    }
    // Whether the player is killed during a download of the clip (ReplacedKilled): once the
    // server has sent the kill point of that answer (its log's "killpoint /clip.mp4").
    bool killsPlayer() const
    {
        return std::any_of(m_events.begin(), m_events.end(), [](const Event& e) { return e.kind == ReplacedKilled; });
    }

    std::string describe() const
    {
        std::string out;
        for (const Event& e : m_events) {
            out += "  " + std::to_string(e.at) + " s: ";
            if (e.kind == Replaced)
                out += "the clip is replaced\n";
            else if (e.kind == ReplacedSlow)
                out += "the clip is replaced, and its new version comes slowly (in 8 pieces over 4 s)\n";
            else if (e.kind == ReplacedCut)
                out += "the clip is replaced, and the first answer with its new version is cut after half its body\n";
            else if (e.kind == ReplacedTrickle)
                out += "the clip is replaced, and the first answer with its new version trickles at 1 KiB/s\n";
            else if (e.kind == ReplacedKilled)
                out += "the clip is replaced, its new version comes slowly (16 pieces over 8 s), and the player is "
                       "killed (kill -9) after the fifth and started again\n";
            else
                out += "the clip's first revalidation from then until " + std::to_string(e.until) + " s is held " +
                       std::to_string(e.hold) + " s unanswered\n";
        }
        return out;
    }

    // Makes the clip's versions in `dir` (the server's folder) and the file its server part
    // reads; empty, or why not.
    std::string start(const std::string& dir, const std::string& generator)
    {
        for (int v = 0; v < 6; ++v) {
            const std::string file = dir + "/clip-" + std::to_string(v) + ".mp4";
            const std::string cmd = "'" + generator + "' " + std::string(kColours[v] + 1) + " '" + file +
                                    "' 32x256 >>'" + dir + "/clips.log' 2>&1";
            const int st = std::system(cmd.c_str());
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
                return "the clip " + file + " was not made: " + readAll(dir + "/clips.log");
        }
        std::string text;
        for (const Event& e : m_events) {
            if (e.kind == Replaced)
                text += std::to_string(e.at) + " change\n";
            else if (e.kind == ReplacedSlow || e.kind == ReplacedCut || e.kind == ReplacedTrickle ||
                     e.kind == ReplacedKilled)
                text += std::to_string(e.at) + " change\n" + std::to_string(e.at) + " " + answerMode(e.kind) + "\n";
            else
                text += std::to_string(e.at) + " hold " + std::to_string(e.until) + " " + std::to_string(e.hold) + "\n";
        }
        writeAll(dir + "/clipfaults.txt", text);
        return "";
    }

    // The colour of the clip's version `v`.
    static const char* colour(int v) { return kColours[v % 6]; }

    // On the frame written last (at `last`), the clip shows the server's current version and
    // moves; it never failed to decode.
    std::vector<std::string> checks(double last) const
    {
        return {
            "color " + std::to_string(last) + " " + kClipZone + " " + kColours[m_version % 6] + " 12",
            "changed " + std::to_string(last - 1) + " " + std::to_string(last) + " " + kClipRect,
            "nolog \"Cannot decode frame\"",
        };
    }

    // Python, run inside the schedule's server after its own definitions: the clip (its version
    // by the changes so far), the page with the clip on it, and `resource_mode`, which the
    // server asks for every request it reads (a revalidation of the clip held, its answers slow).
    static constexpr const char* kServerPart = R"PY(
clip_changes, clip_answers, clip_holds, clip_lock = [], [], [], threading.Lock()
for line in open('clipfaults.txt'):
    w = line.split()
    if w[1] == 'change':
        clip_changes.append(float(w[0]))
    elif w[1] in ('slow', 'cut', 'trickle', 'slowkill'):
        clip_answers.append([float(w[0]), False, w[1]])
    else:
        clip_holds.append([float(w[0]), float(w[2]), float(w[3]), False])
clip_answers.sort()
CLIP = ("<video x='304' y='52' width='32' height='256' xlink:href='clip.mp4' "
        "repeatCount='indefinite'/></svg>").encode()
page_content = content
def content(path, t):
    if path == '/clip.mp4':
        v = sum(1 for at in clip_changes if t >= at)
        with open('clip-%d.mp4' % (v % 6), 'rb') as f:
            return f.read(), 'video/mp4', v
    body, ctype, v = page_content(path, t)
    if path == '/doc.svg':
        body = body.replace(b'</svg>', CLIP)
    return body, ctype, v
def resource_mode(path, inm, t, m):
    if path != '/clip.mp4' or m != 'ok':
        return m
    if inm:
        with clip_lock:
            hold = next((h for h in clip_holds if not h[3] and h[0] <= t < h[1]), None)
            if hold:
                hold[3] = True
        if hold:
            log('holding the revalidation of /clip.mp4 for %.1f s' % hold[2])
            time.sleep(hold[2])
            log('answering the held revalidation of /clip.mp4')
        t = now()
    # The first answer from a change on that brings a new version is answered as that change
    # says (slow, cut, trickled, slow with the player killed in it), the earliest change first;
    # a cut, trickled or killed one before a slow one (slow ones due pile up once the answers
    # bring several changes at a time).
    body, _, _ = content(path, t)
    with clip_lock:
        due = [s for s in clip_answers if not s[1] and s[0] <= t]
        answer = next((s for s in due if s[2] != 'slow'), due[0] if due else None)
        if answer and inm != '"%s"' % hashlib.sha1(body).hexdigest()[:16]:
            answer[1] = True
            return answer[2]
    return m
)PY";

private:
    // The server's mode for the first answer with the new version of a replacement of `kind`.
    static const char* answerMode(int kind)
    {
        return kind == ReplacedCut ? "cut" : kind == ReplacedTrickle ? "trickle" : kind == ReplacedKilled ? "slowkill" : "slow";
    }
    static constexpr const char* kColours[] = {"#c08040", "#40c080", "#8040c0", "#c04080", "#80c040", "#4080c0"};
    std::vector<Event> m_events;
    int m_version = 0;
};

} // namespace acceptance
