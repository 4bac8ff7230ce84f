/*
 * Holds a path as two parallel lists, command codes and a flat run of floats, and converts it to
 * and from path-data text. parse resolves relative, shorthand and repeated letters while reading,
 * so what it stores is absolute moves, lines, curves, arcs and closes. unparse writes those back,
 * which keeps the geometry but not the original letters: an "h 5" returns as an "L". The drawing
 * methods and shape builders fill the same lists through append, partly with canvas commands that
 * parse never produces. The lists carry no links to one another; coordinateCount alone tells which
 * numbers belong to which command.
 */
#include "device/svglib/graphics/PathSpec.h"

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/style/internal/CNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace svg {

const PathSpec PathSpec::empty;

namespace {

// Radians at the quarter turns. In RoundRect 0 points right, kHalfPi down, kPi left and
// kThreeHalfPi up, since y grows downwards.
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kThreeHalfPi = 4.712389f;

bool isWsp(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

void skipWsp(const char*& p)
{
    while (isWsp(*p))
        ++p;
}

// Whitespace, at most one comma, whitespace: nothing is required.
void skipSeparator(const char*& p)
{
    skipWsp(p);
    if (*p == ',') {
        ++p;
        skipWsp(p);
    }
}

// A number in strtod's syntax (C locale), narrowed to float; no whitespace skipped after it.
bool readNumber(const char*& p, float& out)
{
    char* end = nullptr;
    const double v = svg::internal::strtodC(p, &end);
    // An unmoved end pointer means no digits were found; p and out are then left as they were.
    if (end == p)
        return false;
    out = static_cast<float>(v);
    p = end;
    return true;
}

bool readPair(const char*& p, float& x, float& y)
{
    // On failure p may already stand past x and x may be written. parse gives up at that point, so
    // nothing is rolled back.
    if (!readNumber(p, x))
        return false;
    skipSeparator(p);
    return readNumber(p, y);
}

bool startsRepetition(char ch)
{
    // '+' counts like '-': "M 10 20 +30 +40" is valid path data.
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.';
}

// The number groups of a command letter: 'P' a coordinate pair, 'N' a single number.
const char* groupsOf(char letter)
{
    switch (letter) {
    case 'M':
    case 'm':
    case 'L':
    case 'l':
    case 'T':
    case 't':
        return "P";
    case 'H':
    case 'h':
    case 'V':
    case 'v':
        return "N";
    case 'C':
    case 'c':
        return "PPP";
    case 'S':
    case 's':
    case 'Q':
    case 'q':
        return "PP";
    case 'A':
    case 'a':
        // Radii, rotation, the two flags, end point: 2 + 1 + 2 + 2 = 7 numbers, the longest group
        // and the reason parse reads into an array of seven.
        return "PNPP";
    case 'Z':
    case 'z':
        // Empty rather than null: a close is valid but takes no numbers, while null makes parse
        // fail.
        return "";
    default:
        return nullptr;
    }
}

void appendG(std::string& out, float v)
{
    char buf[48];
    // Six significant digits without a locale's decimal comma: 0.1f gives "0.1" and 1234567 gives
    // "1.23457e+06", so larger or finer values are rounded in the text. to_chars writes no
    // terminator; r.ptr marks the end.
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

} // namespace

// truncate, unparse and segmentsOf step through the coordinates by these counts. A count that
// differs from what append is given for the command would shift all later commands onto the wrong
// numbers.
int PathSpec::coordinateCount(Command command)
{
    switch (command) {
    case MOVE_TO:
    case LINE_TO:
        return 2;
    case CURVE_TO:
    case SET_CTM:
        return 6;
    case QUAD_TO:
    case CANVAS_RECT:
        return 4;
    case ARC_TO:
    case CANVAS_ELLIPSE:
    case CANVAS_ELLIPSE_ANTICLOCKWISE:
        return 7;
    case ARC_TANGENT:
    case CANVAS_ARC:
    case CANVAS_ARC_ANTICLOCKWISE:
        return 5;
    case CLOSE:
    default:
        return 0;
    }
}

// The number count is not checked here; callers must pass exactly coordinateCount(command) values.
void PathSpec::append(Command command, std::initializer_list<float> numbers)
{
    for (float v : numbers)
        m_aCoordinates.append(v);
    m_aCommands.append(command);
}

void PathSpec::clear()
{
    m_aCoordinates.release();
    m_aCommands.release();
}

void PathSpec::truncate(size_t commands)
{
    if (commands >= m_aCommands.size())
        return;
    // The cut in the coordinate list has to be summed from the kept commands: keeping two of move,
    // line, curve keeps 2 + 2 = 4 numbers.
    uint64_t numbers = 0;
    for (size_t i = 0; i < commands; ++i)
        numbers += static_cast<uint64_t>(coordinateCount(m_aCommands[i]));
    m_aCommands.truncate(commands);
    // setCommands and mutableCoordinates can change one list without the other, so the sum may
    // exceed the numbers present.
    m_aCoordinates.truncate(std::min<uint64_t>(numbers, m_aCoordinates.size()));
}

bool PathSpec::parse(const char* text)
{
    clear();
    // Null text, like empty or blank text, is a valid empty path and not an error.
    if (!text)
        return true;
    const char* p = text;
    float cx = 0, cy = 0;   // current point
    float sx = 0, sy = 0;   // start of the current subpath
    float lcx = 0, lcy = 0; // last cubic control point
    float lqx = 0, lqy = 0; // last quadratic control point
    // Letter of the last completed command, after repetition is resolved; 0 until there is one. It
    // decides what a bare number repeats and whether S and T may reflect.
    char prev = 0;
    while (true) {
        skipWsp(p);
        if (*p == '\0')
            return true;
        // Clearing bit 0x20 folds 'm' to 'M'. A leading 'm' works as absolute because the current
        // point is still 0, 0.
        if (prev == 0 && (*p & ~0x20) != 'M')
            return false;
        char letter;
        if (startsRepetition(*p) || *p == ',') {
            // A comma may stand before a repeated group only: "M 0 0, 5 5" parses, "M 0 0," fails.
            if (*p == ',') {
                ++p;
                skipWsp(p);
                if (!startsRepetition(*p))
                    return false;
            }
            // Repeating a close would consume no input, and the loop would never advance past the
            // number.
            if (prev == 'Z' || prev == 'z')
                return false;
            // Further pairs after a move are lines: "M 1 1 2 2" stores a move to 1 1 and a line to
            // 2 2.
            letter = prev == 'M' ? 'L' : prev == 'm' ? 'l' : prev;
        } else {
            letter = *p++;
        }
        const char* groups = groupsOf(letter);
        if (!groups)
            return false;
        float n[7];
        int count = 0;
        for (const char* g = groups; *g; ++g) {
            // Separators are skipped between groups only, so a comma straight after the letter is
            // an error.
            if (g != groups)
                skipSeparator(p);
            if (*g == 'P') {
                if (!readPair(p, n[count], n[count + 1]))
                    return false;
                count += 2;
            } else {
                if (!readNumber(p, n[count]))
                    return false;
                ++count;
            }
        }
        const bool rel = letter >= 'a';
        // Taken before the current point moves, so all points of one relative curve are offset
        // from the curve's start, not from one another.
        const float ox = rel ? cx : 0, oy = rel ? cy : 0;
        switch (letter) {
        case 'M':
        case 'm':
            cx = sx = n[0] + ox;
            cy = sy = n[1] + oy;
            append(MOVE_TO, {cx, cy});
            break;
        case 'L':
        case 'l':
            cx = n[0] + ox;
            cy = n[1] + oy;
            append(LINE_TO, {cx, cy});
            break;
        case 'H':
        case 'h':
            cx = n[0] + ox;
            append(LINE_TO, {cx, cy});
            break;
        case 'V':
        case 'v':
            cy = n[0] + oy;
            append(LINE_TO, {cx, cy});
            break;
        case 'C':
        case 'c':
            lcx = n[2] + ox;
            lcy = n[3] + oy;
            cx = n[4] + ox;
            cy = n[5] + oy;
            // The record holds the end point first, unlike the text, which gives it last.
            append(CURVE_TO, {cx, cy, n[0] + ox, n[1] + oy, lcx, lcy});
            break;
        case 'S':
        case 's': {
            float x1 = cx, y1 = cy;
            // Mirrors the previous cubic's second control point about the current point: current
            // 10 0 with control 8 3 gives 12 -3. After any other command lcx and lcy are stale, so
            // the current point serves instead. This must run before either point is overwritten.
            if (prev == 'C' || prev == 'S' || prev == 'c' || prev == 's') {
                x1 = 2 * cx - lcx;
                y1 = 2 * cy - lcy;
            }
            lcx = n[0] + ox;
            lcy = n[1] + oy;
            cx = n[2] + ox;
            cy = n[3] + oy;
            append(CURVE_TO, {cx, cy, x1, y1, lcx, lcy});
            break;
        }
        case 'Q':
        case 'q':
            lqx = n[0] + ox;
            lqy = n[1] + oy;
            cx = n[2] + ox;
            cy = n[3] + oy;
            append(QUAD_TO, {cx, cy, lqx, lqy});
            break;
        case 'T':
        case 't': {
            float x1 = cx, y1 = cy;
            if (prev == 'Q' || prev == 'T' || prev == 'q' || prev == 't') {
                x1 = 2 * cx - lqx;
                y1 = 2 * cy - lqy;
            }
            // The derived control point is remembered so that a chain of T commands keeps
            // reflecting: "M 0 0 T 10 0 T 20 0" uses controls 0 0 and then 20 0.
            lqx = x1;
            lqy = y1;
            cx = n[0] + ox;
            cy = n[1] + oy;
            append(QUAD_TO, {cx, cy, x1, y1});
            break;
        }
        case 'A':
        case 'a':
            // Only the end point is offset in the relative form; radii, rotation and flags are
            // stored as read.
            cx = n[5] + ox;
            cy = n[6] + oy;
            append(ARC_TO, {n[0], n[1], n[2], n[3], n[4], cx, cy});
            break;
        default: // Z, z
            // Drawing resumes from the subpath's start: after "M 10 10 l 5 0 z", "m 1 1" moves to
            // 11 11.
            cx = sx;
            cy = sy;
            append(CLOSE, {});
            break;
        }
        prev = letter;
    }
}

std::string PathSpec::unparse() const
{
    std::string out;
    const float* c = m_aCoordinates.data();
    uint64_t at = 0;
    auto item = [&out](const char* letter, std::initializer_list<float> numbers) {
        if (!out.empty())
            out += ' ';
        out += letter;
        for (float v : numbers) {
            out += ' ';
            appendG(out, v);
        }
    };
    for (Command cmd : m_aCommands) {
        const int n = coordinateCount(cmd);
        // Stops when the coordinates run out before the commands do, instead of reading past the
        // list.
        if (at + n > m_aCoordinates.count())
            break;
        const float* v = c + at;
        switch (cmd) {
        case MOVE_TO:
            item("M", {v[0], v[1]});
            break;
        case LINE_TO:
            item("L", {v[0], v[1]});
            break;
        case CURVE_TO:
            // Reorders the stored end-first record to the text's order, control points and then
            // end point.
            item("C", {v[2], v[3], v[4], v[5], v[0], v[1]});
            break;
        case QUAD_TO:
            item("Q", {v[2], v[3], v[0], v[1]});
            break;
        case ARC_TO:
            item("A", {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
            break;
        case CLOSE:
            item("Z", {});
            break;
        default: // canvas commands have no text form
            break;
        }
        // Also reached for the canvas commands left out above, whose numbers must still be stepped
        // over.
        at += n;
    }
    return out;
}

bool PathSpec::operator==(const PathSpec& other) const
{
    if (m_aCommands.count() != other.m_aCommands.count() || m_aCoordinates.count() != other.m_aCoordinates.count())
        return false;
    for (uint64_t i = 0; i < m_aCommands.count(); ++i)
        if (m_aCommands[i] != other.m_aCommands[i])
            return false;
    for (uint64_t i = 0; i < m_aCoordinates.count(); ++i)
        if (!(m_aCoordinates[i] == other.m_aCoordinates[i]))
            return false;
    return true;
}

PathSpec& PathSpec::operator+=(const PathSpec& other)
{
    bool same =
        m_aCommands.count() == other.m_aCommands.count() && m_aCoordinates.count() == other.m_aCoordinates.count();
    for (uint64_t i = 0; same && i < m_aCommands.count(); ++i)
        same = m_aCommands[i] == other.m_aCommands[i];
    // An empty path therefore takes over the other's value, and adding an empty path to a filled
    // one empties it.
    if (!same) {
        m_aCoordinates.assign(other.m_aCoordinates);
        m_aCommands.assign(other.m_aCommands);
        return *this;
    }
    for (uint64_t i = 0; i < m_aCoordinates.count(); ++i)
        m_aCoordinates[i] += other.m_aCoordinates[i];
    return *this;
}

void PathSpec::moveTo(float x, float y)
{
    append(MOVE_TO, {x, y});
}

void PathSpec::lineTo(float x, float y)
{
    append(LINE_TO, {x, y});
}

// The end point comes before the control point, as in the record; swapping them still compiles but
// bends the curve wrongly. curveTo follows the same order.
void PathSpec::quadTo(float x, float y, float x1, float y1)
{
    append(QUAD_TO, {x, y, x1, y1});
}

void PathSpec::curveTo(float x, float y, float x1, float y1, float x2, float y2)
{
    append(CURVE_TO, {x, y, x1, y1, x2, y2});
}

void PathSpec::arcTangent(float x1, float y1, float x2, float y2, float radius)
{
    append(ARC_TANGENT, {x1, y1, x2, y2, radius});
}

void PathSpec::rect(float x, float y, float width, float height)
{
    append(CANVAS_RECT, {x, y, width, height});
}

void PathSpec::arc(float cx, float cy, float r, float startAngle, float endAngle, bool anticlockwise)
{
    // The direction lives in the command code, not in a number, so both forms take five
    // coordinates.
    append(anticlockwise ? CANVAS_ARC_ANTICLOCKWISE : CANVAS_ARC, {cx, cy, r, startAngle, endAngle});
}

void PathSpec::ellipse(float cx, float cy, float rx, float ry, float rotation, float startAngle, float endAngle,
                       bool anticlockwise)
{
    append(anticlockwise ? CANVAS_ELLIPSE_ANTICLOCKWISE : CANVAS_ELLIPSE,
           {cx, cy, rx, ry, rotation, startAngle, endAngle});
}

void PathSpec::closePath()
{
    append(CLOSE, {});
}

void PathSpec::setCTM(const Matrix& m)
{
    append(SET_CTM, {m.a, m.b, m.c, m.d, m.e, m.f});
}

// The shape builders reserve room for 8 commands at once (grow on an empty list).
PathSpec PathSpec::Circle(float cx, float cy, float r)
{
    PathSpec p;
    p.m_aCommands.grow();
    // A full turn as one canvas command, which means unparse returns an empty string for a circle.
    p.arc(cx, cy, r, 0, kTwoPi, false);
    return p;
}

PathSpec PathSpec::Ellipse(float cx, float cy, float rx, float ry)
{
    PathSpec p;
    p.m_aCommands.grow();
    p.ellipse(cx, cy, rx, ry, 0, 0, kTwoPi, false);
    return p;
}

PathSpec PathSpec::Line(float x1, float y1, float x2, float y2)
{
    PathSpec p;
    p.m_aCommands.grow();
    p.moveTo(x1, y1);
    p.lineTo(x2, y2);
    return p;
}

PathSpec PathSpec::Rect(float x, float y, float width, float height)
{
    PathSpec p;
    p.m_aCommands.grow();
    p.rect(x, y, width, height);
    return p;
}

PathSpec PathSpec::RoundRect(float x, float y, float width, float height, float rx, float ry)
{
    const float hw = width * 0.5f;
    // Written as a negation so that a NaN width takes this branch along with zero and negative
    // ones.
    if (!(hw > 0))
        return Rect(x, y, width, height);
    if (hw < rx)
        rx = hw;
    // A radius below a ten-thousandth of the half side, zero and negative included, gives square
    // corners: at width 200 an rx of 0.005 fails, as 100 > 50. Either radius being too small
    // squares all four corners.
    if (hw > rx * 10000)
        return Rect(x, y, width, height);
    const float hh = height * 0.5f;
    if (!(hh > 0))
        return Rect(x, y, width, height);
    if (hh < ry)
        ry = hh;
    if (hh > ry * 10000)
        return Rect(x, y, width, height);
    PathSpec p;
    p.m_aCommands.grow();
    // Quarter ellipses clockwise from the top right. The straight sides have no commands of their
    // own: they join one arc's end to the next one's start, and the close adds the top edge, so
    // the order matters. For a 100 by 50 box at 0 0 with radii 10, the first arc runs from 90 0 to
    // 100 10 and the second starts at 100 40.
    p.ellipse(x + width - rx, y + ry, rx, ry, 0, kThreeHalfPi, kTwoPi, false);
    p.ellipse(x + width - rx, y + height - ry, rx, ry, 0, 0, kHalfPi, false);
    p.ellipse(x + rx, y + height - ry, rx, ry, 0, kHalfPi, kPi, false);
    p.ellipse(x + rx, y + ry, rx, ry, 0, kPi, kThreeHalfPi, false);
    p.closePath();
    return p;
}

PathSpec PathSpec::Polyline(const vector_base<float>& numbers)
{
    PathSpec p;
    const uint64_t n = numbers.count();
    if (n < 2)
        return p;
    p.m_aCommands.grow();
    p.moveTo(numbers[0], numbers[1]);
    // Testing i + 1 drops an unpaired last number: five numbers give a move and one line.
    for (uint64_t i = 2; i + 1 < n; i += 2)
        p.lineTo(numbers[i], numbers[i + 1]);
    return p;
}

PathSpec PathSpec::Polygon(const vector_base<float>& numbers)
{
    PathSpec p = Polyline(numbers);
    // Two numbers stay a lone move without a close; three give a move and a close, as the third
    // number is dropped.
    if (numbers.count() > 2)
        p.closePath();
    return p;
}

} // namespace svg
