// svg::PathSpec: the engine's one path geometry value (absolute commands over float
// coordinates), its path-data text form, shape builders and measurement. Plain value; copies
// are independent; any thread on paths the caller owns.
#pragma once

#include "device/svglib/dom/Vector.h"

#include <cstdint>
#include <map>
#include <string>

namespace svg {

struct Matrix;

class PathSpec {
public:
    enum Command : int32_t {
        MOVE_TO = 77,  // x y
        LINE_TO = 76,  // x y
        CURVE_TO = 67, // x y x1 y1 x2 y2 (end point first)
        QUAD_TO = 81,  // x y x1 y1 (end point first)
        ARC_TO = 65,   // rx ry rotation largeArc sweep x y
        CLOSE = 90,
        SET_CTM = 100,                      // a b c d e f: later coordinates are in this space
        ARC_TANGENT = 101,                  // x1 y1 x2 y2 radius (canvas arcTo)
        CANVAS_ARC = 102,                   // cx cy r start end, radians, increasing angle
        CANVAS_ARC_ANTICLOCKWISE = 103,     // the same, decreasing angle
        CANVAS_ELLIPSE = 104,               // cx cy rx ry rotation start end, radians
        CANVAS_ELLIPSE_ANTICLOCKWISE = 105, // the same, decreasing angle
        CANVAS_RECT = 106,                  // x y width height
    };

    // One piece of a distance table: start and end points with the path's direction there.
    struct QSeg {
        float startX = 0, startY = 0, startDX = 0, startDY = 0;
        float endX = 0, endY = 0, endDX = 0, endDY = 0;
    };
    // Distance from the start (or, for key splines, x) to the piece that begins there.
    using Table = std::map<float, QSeg>;

    // Numbers a command takes from the coordinate list; 0 for an unknown code.
    static int coordinateCount(Command command);

    static const PathSpec empty;

    // Replaces the path by the path data of `text`. False at the first error; the commands
    // completed before it stay.
    bool parse(const char* text);
    // Path-data text ("M 0 0 C 1 2 3 4 5 6 Z"), numbers as printf's %g in the C locale. Canvas
    // commands have no text form and are left out.
    std::string unparse() const;

    bool operator==(const PathSpec& other) const;
    // Same commands: adds the other's coordinates one by one; else becomes a copy of it.
    PathSpec& operator+=(const PathSpec& other);

    bool isEmpty() const { return m_aCommands.empty() && m_aCoordinates.empty(); }
    void clear();
    // Keeps the first `commands` commands and their coordinates; nothing for a longer count.
    void truncate(size_t commands);

    const vector<Command>& commands() const { return m_aCommands; }
    const vector<float>& coordinates() const { return m_aCoordinates; }
    // In-place access for path animation, which rewrites the numbers under a fixed command list.
    vector<float>& mutableCoordinates() { return m_aCoordinates; }
    void setCommands(const vector<Command>& commands) { m_aCommands = commands; }

    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void quadTo(float x, float y, float x1, float y1);
    void curveTo(float x, float y, float x1, float y1, float x2, float y2);
    void arcTangent(float x1, float y1, float x2, float y2, float radius);
    void rect(float x, float y, float width, float height);
    void arc(float cx, float cy, float r, float startAngle, float endAngle, bool anticlockwise);
    void ellipse(float cx, float cy, float rx, float ry, float rotation, float startAngle, float endAngle,
                 bool anticlockwise);
    void closePath();
    void setCTM(const Matrix& m);

    static PathSpec Circle(float cx, float cy, float r);
    static PathSpec Ellipse(float cx, float cy, float rx, float ry);
    static PathSpec Line(float x1, float y1, float x2, float y2);
    static PathSpec Rect(float x, float y, float width, float height);
    static PathSpec RoundRect(float x, float y, float width, float height, float rx, float ry);
    // From numbers read as x, y pairs; an odd last number is ignored.
    static PathSpec Polyline(const vector_base<float>& numbers);
    static PathSpec Polygon(const vector_base<float>& numbers);

    // The start (degrees in [0, 360)) and sweep (degrees) with which a canvas arc or ellipse
    // arc from startAngle to endAngle (radians) is drawn: the difference is reduced modulo a
    // full turn in the drawing direction; an arc whose end lies a full turn or more away is a
    // full turn. A zero reduced sweep is a full turn for arcs and stays 0 for ellipses.
    static void canvasArcSweep(float startAngle, float endAngle, bool anticlockwise, bool ellipse, float& startDeg,
                               float& sweepDeg);

    // Box of the path under m (canvas transform records replace m). False, outputs unchanged,
    // when the path has no point.
    bool getBoundingBox(const Matrix& m, float& xmin, float& ymin, float& xmax, float& ymax) const;
    // True for exactly one canvas rectangle, giving its numbers.
    bool isRect(float& x, float& y, float& width, float& height) const;
    // What a closing command adds to a measure: nothing (the script's total length), or the line
    // back to the subpath's start with its own entry (a motion travels the whole outline).
    enum class Closing { Skipped, Travelled };
    // Total length of the path-data commands; fills the distance table and the per-command
    // lengths when given. 0 for a path that does not start with a move.
    float computeLength(float tolerance, Table* table, vector<float>* lengths,
                        Closing closing = Closing::Skipped) const;
    // Point and unit direction at `distance`; nothing written for an empty table.
    static void getPointOnPath(float distance, const Table& table, float& x, float& y, float& dx, float& dy);
    // y at x for a table keyed by x; nothing written for an empty table.
    static void getYforX(float x, const Table& table, float& y);

private:
    void append(Command command, std::initializer_list<float> numbers);

    vector<float> m_aCoordinates;
    vector<Command> m_aCommands;
};

} // namespace svg
