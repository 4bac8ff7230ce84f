/*
 * Works out where an animation stands at a given time: which iteration, which key interval and how
 * far through it. parseKeyTimesAndSplines turns the texts into lists and drops invalid ones,
 * initKeyTimesAndSplines then fits them to the number of values and fills in default spacing, and
 * computeProgress reads them together with the run state of the timing object. The calcMode must
 * be set before the first step, and the spline tables exist only after the second.
 */
#include "device/svglib/smil/AnimateCommon.h"

#include "device/svglib/smil/SMILTiming.h"
#include "device/svglib/style/AttributeParsers.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

float clamp01(float v)
{
    // NaN counts as 0 so a table never holds an unordered key.
    if (!(v > 0))
        return 0;
    return v > 1 ? 1 : v;
}

// t >= begin in the sense of the sandwich's selection rule.
bool beginAtOrBefore(const ClockValue& begin, const ClockValue& t)
{
    // The kinds are ordered resolved, indefinite, unresolved; only two resolved times compare by
    // ticks.
    switch (t.kind) {
    case ClockValue::Resolved:
        return begin.isResolved() && begin.ticks <= t.ticks;
    case ClockValue::Indefinite:
        return begin.isResolved();
    case ClockValue::Unresolved:
        return begin.isResolved() || begin.kind == ClockValue::Indefinite;
    default:
        return false;
    }
}

bool beforeEnd(const ClockValue& t, const ClockValue& end)
{
    // The end is exclusive: a resolved time equal to a resolved end is no longer before it.
    switch (t.kind) {
    case ClockValue::Resolved:
        return end.kind == ClockValue::Indefinite || end.kind == ClockValue::Unresolved ||
               (end.isResolved() && end.ticks > t.ticks);
    case ClockValue::Indefinite:
        return end.kind == ClockValue::Unresolved;
    default:
        return false;
    }
}

bool sameClock(const ClockValue& a, const ClockValue& b)
{
    return a.kind == b.kind && (!a.isResolved() || a.ticks == b.ticks);
}

} // namespace

void AnimateCommon::SplineControl::init()
{
    table.clear();
    // These control points describe a straight line, so apply can return its input and no table is
    // needed.
    if (x1 == 0 && y1 == 0 && x2 == 1 && y2 == 1) {
        curved = 0;
        return;
    }
    curved = 1;
    PathSpec curve;
    curve.moveTo(0, 0);
    curve.curveTo(1, 1, x1, y1, x2, y2);
    PathSpec::Table flat;
    curve.computeLength(0.02f, &flat, nullptr);
    float lastEnd = 0;
    if (!flat.empty()) {
        auto last = std::prev(flat.end());
        for (auto it = flat.begin(); it != last; ++it) {
            const PathSpec::QSeg& q = it->second;
            // Keeps the table ordered along x: a segment that runs backwards or starts before the
            // last kept one ended is skipped, so kept segments do not overlap.
            if (q.startX >= lastEnd && q.endX >= q.startX) {
                table[q.startX] = q;
                lastEnd = q.endX;
            }
        }
    }
    if (table.find(1.0f) == table.end()) {
        PathSpec::QSeg end;
        end.startX = end.endX = 1;
        end.startY = end.endY = 1;
        table[1.0f] = end;
    }
}

float AnimateCommon::SplineControl::apply(float p) const
{
    if (!curved)
        return p;
    float y = 0;
    PathSpec::getYforX(p, table, y);
    return clamp01(y);
}

// All or nothing: "0;0.5;1" gives three keys, while a descending list such as "0;0.8;0.5" gives an
// empty one. Equal neighbours are accepted.
vector<double> AnimateCommon::parseKeyTimes(const char* text)
{
    vector<double> out;
    const char* cursor = text;
    for (;;) {
        double v = 0;
        if (!parseFloat(cursor, v) || (!out.empty() && v < out[out.size() - 1]) || std::isnan(v))
            return {};
        out.append(v);
        if (*cursor == '\0')
            return out;
        if (*cursor != ';')
            return {};
        ++cursor;
    }
}

vector<AnimateCommon::SplineControl> AnimateCommon::parseKeySplines(const char* text)
{
    vector<SplineControl> out;
    const char* cursor = text;
    for (;;) {
        float v[4];
        for (int i = 0; i < 4; ++i) {
            if (!parseFloat(cursor, v[i]))
                return {};
            // Out-of-range numbers are clamped rather than refused, so 1.2 becomes 1, whereas a
            // malformed group discards the whole list.
            v[i] = clamp01(v[i]);
            if (i < 3 && *cursor == ',')
                ++cursor;
        }
        SplineControl c;
        c.x1 = v[0];
        c.y1 = v[1];
        c.x2 = v[2];
        c.y2 = v[3];
        out.append(std::move(c));
        if (*cursor == '\0')
            return out;
        if (*cursor != ';')
            return {};
        ++cursor;
    }
}

void AnimateCommon::parseKeyTimesAndSplines()
{
    m_keyTimes.clear();
    m_keySplines.clear();
    // Paced timing ignores written keys; initKeyTimesAndSplines derives them from the distances.
    if (m_calcMode == Paced)
        return;
    m_keyTimes = parseKeyTimes(m_keyTimesText.c_str());
    m_keySplines = parseKeySplines(m_keySplinesText.c_str());
    if (!m_keyTimes.empty()) {
        // Linear and spline timing need a last key of 1, but a discrete list may stop earlier, as
        // in "0;0.5". A rejected list is left empty, which later selects the default spacing.
        const bool mustEndAtOne = m_calcMode == Linear || m_calcMode == Spline;
        if (m_keyTimes[0] != 0 || (mustEndAtOne && m_keyTimes[m_keyTimes.size() - 1] != 1))
            m_keyTimes.clear();
    }
}

void AnimateCommon::initKeyTimesAndSplines(int n, const vector<float>* distances, bool discreteSpacing)
{
    if (n < 0)
        n = 0;
    // There is one key per value and one spline per gap, so five values need five keys and four
    // splines. A list of another size is dropped whole.
    if (m_keyTimes.size() != uint64_t(n))
        m_keyTimes.clear();
    if (n < 1 || m_keySplines.size() != uint64_t(n - 1))
        m_keySplines.clear();
    if (m_calcMode != Paced || discreteSpacing) {
        if (m_keyTimes.empty()) {
            if (m_calcMode == Discrete || discreteSpacing) {
                // Each value gets an equal span: four values start at 0, 0.25, 0.5 and 0.75.
                for (int j = 0; j < n; ++j)
                    m_keyTimes.append(double(j) / n);
            } else {
                m_keyTimes.append(0);
                for (int j = 1; j < n - 1; ++j)
                    m_keyTimes.append(double(j) / (n - 1));
                m_keyTimes.append(1);
            }
        }
    } else {
        m_keyTimes.clear();
        m_keySplines.clear();
        double total = 0;
        const bool usable = distances && n > 1 && distances->size() == uint64_t(n - 1);
        if (usable)
            for (float d : *distances)
                total += d;
        m_keyTimes.append(0);
        if (usable && total > 0) {
            double c = 0;
            for (float d : *distances) {
                c += d;
                // Keys are running shares of the total: distances 1 and 3 give 0, 0.25 and 1.
                m_keyTimes.append(c <= 0 ? 0 : c >= total ? 1 : c / total);
            }
        } else {
            m_keyTimes.append(1);
        }
    }
    for (SplineControl& s : m_keySplines)
        s.init();
}

bool AnimateCommon::isActiveAt(const ClockValue& t) const
{
    if (!m_pTiming)
        return false;
    const SMILTiming::RunState& r = m_pTiming->runView();
    return r.m_clippedBegin.kind != ClockValue::Media && r.m_activeEnd.kind != ClockValue::Media &&
           beginAtOrBefore(r.m_clippedBegin, t) && beforeEnd(t, r.m_activeEnd);
}

bool AnimateCommon::computeProgress(const ClockValue& time, float& iteration, int& index, float& progress,
                                    ClockValue* returned) const
{
    iteration = 0;
    index = 0;
    progress = 0;
    if (!m_pTiming)
        return false;
    const SMILTiming& tm = *m_pTiming;
    const SMILTiming::RunState& run = tm.runView();
    if (!isActiveAt(time)) {
        // Outside the active interval a value still holds in state 5, or in state 3 if the time is
        // exactly the active end or m_fill is 1. m_removed overrides both.
        const bool frozen =
            run.m_state == 5 || (run.m_state == 3 && (sameClock(time, run.m_activeEnd) || tm.m_fill == 1));
        if (!frozen || run.m_removed)
            return false;
    }
    bool atEnd = false;
    const int64_t a = tm.getActiveTime(time, atEnd);
    // Without a resolved, nonzero duration there is nothing to divide by, and the outputs stay
    // zero.
    if (!tm.m_dur.isResolved() || tm.m_dur.ticks.count() == 0)
        return atEnd;
    const int64_t d = tm.m_dur.ticks.count();
    int64_t i = a / d;
    const int64_t r = a % d;
    double s;
    // An end exactly on an iteration boundary shows the finish of the last iteration, not the
    // start of another: duration 2000 and active time 6000 give i = 2 and s = 1.
    if (r == 0 && atEnd) {
        if (i > 0) {
            s = 1;
            --i;
        } else {
            s = 0;
        }
    } else {
        s = r <= 0 ? 0 : r >= d ? 1 : double(r) / double(d);
    }
    iteration = float(i);

    double lo = 0;
    if (m_keyTimes.empty()) {
        progress = float(s);
    } else {
        const uint64_t m = m_keyTimes.size();
        uint64_t h = 0;
        // Stops at the first key beyond s. With keys 0, 0.25 and 1 and s = 0.5, h is 2, so the
        // index is 1 and linear progress is 0.25 / 0.75, a third.
        while (h < m && !(m_keyTimes[h] > s))
            ++h;
        if (h == 0) {
            // The first key time lies after the simple progress: the first value shows.
        } else {
            const uint64_t l = h - 1;
            lo = m_keyTimes[l];
            const double hi = h < m ? m_keyTimes[h] : lo;
            index = int(l);
            // Equal keys would divide by zero. Past the last key hi equals lo as well, so that
            // case also ends up here.
            if (lo == hi || m_calcMode == Discrete) {
                progress = s == 1 ? 1 : 0;
            } else {
                progress = float((s - lo) / (hi - lo));
                if (m_calcMode == Spline && l < m_keySplines.size())
                    progress = m_keySplines[l].apply(progress);
            }
        }
    }

    if (returned) {
        const ClockValue& ib = run.m_intervalBegin;
        if (ib.kind == ClockValue::Indefinite || ib.kind == ClockValue::Unresolved) {
            *returned = ClockValue(ib.kind, ticks(0));
        } else if (ib.kind == ClockValue::Media) {
            *returned = ClockValue(ClockValue::Indefinite, ticks(0));
        } else if (atEnd) {
            *returned = ClockValue(ib.ticks + ticks(r));
        } else {
            // A discrete value has been constant since its key, so that key's time is reported.
            // With d = 1000, i = 2, key 0.25 and s = 0.5 the offset is 2250, where other modes
            // give 2500.
            const double x = m_calcMode == Discrete ? lo : s;
            *returned = ClockValue(ib.ticks + ticks(i * d + int64_t(std::trunc(x * double(d)))));
        }
    }
    return atEnd;
}

int32_t AnimateCommon::getStringTrait(int32_t, bool, const ClockValue&, std::string&)
{
    return NOT_SUPPORTED_ERR;
}

int32_t AnimateCommon::setStringTrait(int32_t, const char*, XMLDocument*)
{
    return NOT_SUPPORTED_ERR;
}

} // namespace svg
