// The clip of the `faults` page and its part of the bad day: a looping clip beside the page's
// colour and picture, replaced on the server while it plays (over a fast and over a slow link),
// and a revalidation of it that the server takes and leaves unanswered for seconds. Its times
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

    enum Kind { Replaced, ReplacedSlow, RevalidationHeld, KindCount };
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
            else if (e.kind == ReplacedSlow)
                text += std::to_string(e.at) + " change\n" + std::to_string(e.at) + " slow\n";
            else
                text += std::to_string(e.at) + " hold " + std::to_string(e.until) + " " + std::to_string(e.hold) + "\n";
        }
        writeAll(dir + "/clipfaults.txt", text);
        return "";
    }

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
clip_changes, clip_slow, clip_holds, clip_lock = [], [], [], threading.Lock()
for line in open('clipfaults.txt'):
    w = line.split()
    if w[1] == 'change':
        clip_changes.append(float(w[0]))
    elif w[1] == 'slow':
        clip_slow.append([float(w[0]), False])
    else:
        clip_holds.append([float(w[0]), float(w[2]), float(w[3]), False])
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
    # The first answer from a change over the slow link on that brings a new version is slow.
    body, _, _ = content(path, t)
    with clip_lock:
        slow = next((s for s in clip_slow if not s[1] and s[0] <= t), None)
        if slow and inm != '"%s"' % hashlib.sha1(body).hexdigest()[:16]:
            slow[1] = True
            return 'slow'
    return m
)PY";

private:
    static constexpr const char* kColours[] = {"#c08040", "#40c080", "#8040c0", "#c04080", "#80c040", "#4080c0"};
    std::vector<Event> m_events;
    int m_version = 0;
};

} // namespace acceptance
