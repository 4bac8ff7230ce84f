// svg::Canvas2D: the 2D rendering context of a canvas element: the drawing state and its stack,
// the current path (each segment keeps the transform it was added under: the path holds
// `setCTM` records where the transform changed), the drawing operations not yet drawn (the
// pending mark) and the bitmap paint context, a similar context of a paint context made on first
// need with the canvas's size: at the first drawing within a frame, else at the canvas's next
// paint. Drawing operations are recorded as callables and drawn into the bitmap at the next
// flush, so a drawing made outside a frame (a load script, a timer between frames) shows at the
// next paint. drawImage draws at once and needs a bitmap or a frame's context. Player thread.
//
// The setters follow the HTML canvas rules: a value that is refused (a non-finite or
// out-of-range number, an unknown keyword, a colour that does not parse) leaves the state as it
// was. Shapes (not images) cast the state's shadow: the shape's coverage drawn alone, blurred
// and painted in the shadow colour under the shape. Text is laid out by the context's own text
// layout with the state's font, alignment and baseline. Patterns are not offered.
#pragma once

#include "device/svglib/dom/Matrix.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/style/Properties.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace svg {

class Canvas;
class PaintCtx;
class ScriptRef;
class Surface;
class TextLayout;
class VideoSurface;

class Canvas2D {
public:
    using Operation = std::function<void(PaintCtx& bitmap)>;

    // A CanvasGradient: its geometry (in the user space of the drawing that uses it) and its
    // stops, shared by the script object and every state that paints with it (so stops added
    // later show in later drawings, and nothing is left dangling when either goes).
    struct Gradient {
        bool radial = false;
        double g[6] = {}; // linear: x0 y0 x1 y1; radial: x0 y0 r0 x1 y1 r1
        std::vector<PaintServer::Stop> stops;
        ScriptRef* scriptObject = nullptr; // held, weak: the script object while it lives

        ~Gradient();
        // Offset in [0, 1] and a CSS colour; false (nothing added) otherwise: the script's
        // IndexSizeError (bad offset, `offsetOk` false) or SyntaxError (bad colour).
        bool addColorStop(double offset, const std::string& color, bool& offsetOk);
        // The paint server of the gradient (NONE without stops: nothing painted).
        PaintServer server() const;
    };
    // A linear gradient; null for a non-finite argument.
    static std::shared_ptr<Gradient> LinearGradient(double x0, double y0, double x1, double y1);
    // A radial gradient; null for a non-finite argument, and `negative` set (null too) for a
    // negative radius.
    static std::shared_ptr<Gradient> RadialGradient(double x0, double y0, double r0, double x1, double y1, double r1,
                                                    bool& negative);

    struct State {
        Matrix transform;
        PaintServer fill{ColorSpec::black};
        PaintServer stroke{ColorSpec::black};
        float fillAlpha = 1, strokeAlpha = 1; // the colours' own alpha
        std::string fillStyle = "#000000", strokeStyle = "#000000"; // the colour forms
        std::shared_ptr<Gradient> fillGradient, strokeGradient;      // set: paints with these
        float lineWidth = 1;
        float miterLimit = 10;
        float globalAlpha = 1;
        float lineDashOffset = 0;
        int32_t lineCap = 0;  // 0 butt, 1 round, 2 square
        int32_t lineJoin = 0; // 0 miter, 1 round, 2 bevel
        std::vector<float> lineDash;
        Properties::CompositeOperation composite = Properties::SrcOver;
        std::vector<Region> clips; // device rectangles every drawing stays inside (all of them)
        Properties::FontParams font{10, "sans-serif", Properties::FontStyleNormal, 400};
        int32_t textAlign = 0;    // 0 start, 1 center, 2 end, 3 left, 4 right
        int32_t textBaseline = 0; // 0 alphabetic, 1 top, 2 hanging, 3 middle, 4 ideographic, 5 bottom
        bool imageSmoothing = true; // stored and reported only
        float shadowOffsetX = 0, shadowOffsetY = 0;
        float shadowBlur = 0;
        ColorSpec shadowColor = ColorSpec::black;
        float shadowAlpha = 0; // transparent black: no shadow
    };

    // The compositing operator clearRect draws with (cleared to transparent black).
    static constexpr int32_t kClearOperator = 15;

    explicit Canvas2D(Canvas* canvas);
    ~Canvas2D();
    Canvas2D(const Canvas2D&) = delete;
    Canvas2D& operator=(const Canvas2D&) = delete;

    // Pending operations kept before the oldest are drawn (into an existing bitmap) or the
    // newest refused (no bitmap yet): a script drawing in a loop outside frames stays bounded.
    static constexpr size_t kMaxPendingOperations = 65536;

    // One drawing operation, drawn at the next flush. With a current context (a frame's) the
    // bitmap is made now as a similar context of it when there is none; without one the
    // operation waits for the paint (paintPending). False, and nothing recorded, when the
    // bitmap cannot be made (its size is refused) or the pending operations are at their bound
    // without a bitmap.
    bool draw(PaintCtx* current, Operation operation);
    // Draws the pending operations into the bitmap and clears the pending mark.
    void flush();
    // The canvas's paint into `ctx`: makes the bitmap (similar to ctx) when operations wait for
    // one, then flushes. False when there is no bitmap to show.
    bool paintPending(PaintCtx* ctx);
    // Initial drawing state (empty stack and path), no bitmap; the next drawing makes one of the
    // then current size.
    void reset();
    // Flushes, then lets the bitmap drop its caches for ctx.
    void clearAllCache(PaintCtx* ctx);

    // The script object of this context (the script host's CanvasRenderingContext2D), held
    // weakly: the same object while scripts keep it.
    ScriptRef* scriptObject() const { return m_pScriptObject; }
    void setScriptObject(ScriptRef* ref);

    bool pending() const { return m_bPending; }
    PaintCtx* bitmap() const { return m_pBitmap.get(); }

    // --- State and its stack. restore with an empty stack does nothing.
    const State& state() const { return m_state; }
    void save();
    void restore();
    size_t stackDepth() const { return m_vStack.size(); }

    // --- Transforms: any non-finite argument makes the call do nothing.
    void scale(double x, double y);
    void rotate(double radians);
    void translate(double x, double y);
    void transform(double a, double b, double c, double d, double e, double f);
    void setTransform(double a, double b, double c, double d, double e, double f);
    void resetTransform();

    // --- Properties: false (state unchanged) for a refused value.
    bool setLineWidth(double value);   // finite and > 0
    bool setMiterLimit(double value);  // finite and > 0
    bool setGlobalAlpha(double value); // finite, within [0, 1]
    bool setLineDashOffset(double value);
    bool setLineCap(const std::string& value);  // butt, round, square
    bool setLineJoin(const std::string& value); // miter, round, bevel
    bool setGlobalCompositeOperation(const std::string& value); // one of the eleven names
    // Any negative or non-finite entry refuses the list; an odd-length list is repeated once.
    bool setLineDash(const std::vector<double>& segments);
    // A CSS colour (alpha forms and "transparent" accepted); the getter then answers
    // ColorSpec::unparse of it ("#rrggbb", or "rgba(r, g, b, a)" with three decimals).
    bool setFillStyle(const std::string& color);
    bool setStrokeStyle(const std::string& color);
    // A gradient as the fill or stroke style (null: nothing changes).
    void setFillGradient(std::shared_ptr<Gradient> gradient);
    void setStrokeGradient(std::shared_ptr<Gradient> gradient);
    std::string globalCompositeOperation() const;
    // The CSS font shorthand (parse_css_font; relative sizes and weights against `properties`,
    // the canvas element's, at `time`): all or nothing. The getter serializes the state's font.
    bool setFont(const std::string& text, Properties* properties, const ClockValue& time);
    std::string font() const;
    bool setTextAlign(const std::string& value);
    bool setTextBaseline(const std::string& value);
    void setImageSmoothing(bool on) { m_state.imageSmoothing = on; }
    bool setShadowOffsetX(double value); // finite
    bool setShadowOffsetY(double value); // finite
    bool setShadowBlur(double value);    // finite and >= 0
    bool setShadowColor(const std::string& color);
    // ColorSpec::unparse of the shadow colour with its alpha.
    std::string shadowColor() const;
    // A shadow shows: some alpha, and a blur or an offset.
    bool shadowIsDrawn() const;
    // The shadow of a shape whose device box is (x0, y0)-(x1, y1), drawn into `target`: the
    // alpha-only context to draw the shape into at full opacity, its region moved by the
    // offset in `region`; null when no context could be made (no shadow then).
    PaintCtx* shadowStart(PaintCtx& target, float x0, float y0, float x1, float y1, Region& region) const;
    // Blurs the shadow's coverage, paints it in the shadow colour through the state's clips and
    // deletes the shadow context (in every case).
    void shadowFinish(PaintCtx& target, PaintCtx* shadow, const Region& region) const;
    static const char* textAlignName(int32_t align);
    static const char* textBaselineName(int32_t baseline);
    static const char* lineCapName(int32_t cap);
    static const char* lineJoinName(int32_t join);

    // --- Path. Non-finite arguments make the call do nothing; arc, arcTo and ellipse refuse
    // negative radii (false: the script's IndexSizeError).
    void beginPath();
    void closePath();
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void quadraticCurveTo(double cpx, double cpy, double x, double y);
    void bezierCurveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y);
    bool arcTo(double x1, double y1, double x2, double y2, double radius);
    void rect(double x, double y, double w, double h);
    bool arc(double x, double y, double radius, double startAngle, double endAngle, bool anticlockwise);
    bool ellipse(double x, double y, double radiusX, double radiusY, double rotation, double startAngle,
                 double endAngle, bool anticlockwise);
    // The current path ready for painting under ctm (its first segments' transform): ends with a
    // setCTM record of the current transform when that differs from the last segment's.
    PathSpec paintedPath(Matrix& ctm) const;
    const PathSpec& path() const { return m_path; }

    // --- Drawing (false when skipped: no current context or no bitmap). `evenOdd` picks the
    // fill rule. The rectangle operations leave the current path alone; non-finite arguments
    // draw nothing (true: nothing to do).
    bool fill(PaintCtx* current, bool evenOdd = false);
    bool stroke(PaintCtx* current);
    bool fillRect(PaintCtx* current, double x, double y, double w, double h);
    bool strokeRect(PaintCtx* current, double x, double y, double w, double h);
    bool clearRect(PaintCtx* current, double x, double y, double w, double h);
    // Whether the point (canvas pixels, not transformed) is inside the current path, asked of
    // `ctx` (the bitmap when there is one); false without a context.
    bool isPointInPath(PaintCtx* ctx, double x, double y, bool evenOdd = false);
    bool isPointInStroke(PaintCtx* ctx, double x, double y);
    // drawImage's source: a picture (its surface fetched for the bitmap when drawn) or another
    // canvas's bitmap context, and its size (natural size or bitmap size).
    struct ImageSource {
        float width = 0, height = 0;
        std::function<VideoSurface*(PaintCtx& bitmap)> picture; // set for a picture
        PaintCtx* canvas = nullptr;                             // else the canvas's bitmap (may be null)
    };
    // drawImage with `count` numbers (2: dx dy; 4: dx dy dw dh; 8: sx sy sw sh dx dy dw dh),
    // drawn at once into the bitmap (after the pending operations). Negative sizes are turned
    // round; false for a zero source width or height (the script's IndexSizeError). Nothing is
    // drawn for non-finite numbers, without a current context or without a picture.
    bool drawImage(PaintCtx* current, const ImageSource& source, int count, const double* numbers);

    // Rectangle-only clip: a path of one rectangle adds its device bounding box (rounded out to
    // whole pixels) to the state's clip regions; any other path changes nothing. The path stays.
    void clip();

    // --- Text. Lays `text` out in the context's layout (control characters as spaces, the paint
    // that must not show set to none, the canvas element's direction at `time`) and answers the
    // baseline's shift for the state's textBaseline; false without a font database.
    bool textPreparationAlgorithm(const std::string& text, float& shift, bool strokeIt, const ClockValue& time);
    // fillText / strokeText at (x, y); with maxWidth (null: none) a text wider than it is scaled
    // down as a whole, and a maxWidth that is not > 0 draws nothing. Non-finite positions draw
    // nothing.
    bool fillText(PaintCtx* current, const std::string& text, double x, double y, const double* maxWidth,
                  bool strokeIt, const ClockValue& time);
    // The layout of the last prepared text (measureText reads it).
    const TextLayout* layout() const { return m_pLayout.get(); }

    // The paint parameters of a fill or stroke in the current state.
    Properties::PaintParams fillParams(bool evenOdd) const;
    Properties::PaintParams strokeParams() const;

private:
    // The bitmap as a similar context of `like`, when there is none; false without `like` or
    // when the canvas's size is refused.
    bool makeBitmap(PaintCtx* like);
    // Marks the canvas's document modified (a drawing was made).
    void noteDrawn();
    // Makes the bitmap when there is none (from `current`, else it needs one already), draws
    // the pending operations, then `operation` straight into the bitmap, and marks the canvas
    // changed.
    bool drawNow(PaintCtx* current, const Operation& operation);
    // Before a segment: a setCTM record when the transform differs from the path's.
    void segmentTransform();
    PaintCtx* shadowStart(const State& state, PaintCtx& target, float x0, float y0, float x1, float y1,
                          Region& region) const;
    void shadowFinish(const State& state, PaintCtx& target, PaintCtx* shadow, const Region& region) const;
    // Where the shadow of a shape with that device box is drawn (r, before the offset) and lands
    // (region); false when nothing of it can reach the bitmap.
    bool shadowArea(const State& state, PaintCtx& target, float x0, float y0, float x1, float y1, Region& r,
                    Region& region) const;
    // Paints the blurred coverage (over `area`) in the shadow colour through the state's clips.
    void shadowComposite(const State& state, PaintCtx& target, const std::shared_ptr<Surface>& surface,
                         const Region& area) const;
    // The shadow of a filled path that is an opaque rectangle on whole device pixels, blurred
    // from its edges without a drawn mask, with the pixels of the general path; false, with
    // nothing drawn, for any other shape or when the target has no such blur. The state's clips
    // cut the shape as they cut its drawn mask.
    bool shadowOfRect(const State& state, PaintCtx& target, const PathSpec& path, const Matrix& ctm,
                      const Properties::PaintParams& params, const float box[4]) const;
    // `shadowBox` (device units, null: no shadow) is where the shape's shadow comes from. The
    // path is taken, not copied: every call is recorded with its own.
    bool drawPath(PaintCtx* current, PathSpec path, const Matrix& ctm, Properties::PaintParams params,
                  bool strokeIt, float opacity, const float* shadowBox = nullptr);
    // The device box of a shape for its shadow: the box of the path (false when it has none),
    // widened by the line width under the transform for strokes.
    bool shadowBoxOf(const PathSpec& path, const Matrix& ctm, bool strokeIt, float box[4]) const;

    Canvas* m_pCanvas; // owns this
    ScriptRef* m_pScriptObject = nullptr; // held
    std::unique_ptr<PaintCtx> m_pBitmap;
    std::vector<Operation> m_vPending;
    bool m_bPending = false;

    State m_state;
    std::vector<State> m_vStack;
    PathSpec m_path;
    Matrix m_pathStart;       // transform of the path's first segment
    Matrix m_pathLast;        // transform of the path's last segment
    bool m_bPathEmpty = true; // no segment since beginPath
    std::shared_ptr<TextLayout> m_pLayout; // the last prepared text; a pending drawing holds its own
    // What m_pLayout was prepared from: the same text in the same state is not shaped again
    // (a ticker or a clock draws one text in every frame).
    struct Prepared {
        std::string run;
        Properties::FontParams font;
        Properties::PaintParams paint;
        Matrix transform;
        int32_t textAlign = 0;
        int direction = 0;
    };
    std::unique_ptr<Prepared> m_pPrepared;
};

} // namespace svg
