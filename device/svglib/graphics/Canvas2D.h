// svg::Canvas2D: the 2D rendering context of a canvas element: the drawing operations not yet
// drawn (the pending mark) and the bitmap paint context, a similar context of the current
// paint context made at the first drawing with the canvas's size. The script bindings that
// fill it join later; until then drawing operations are recorded as callables. Player thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace svg {

class Canvas;
class PaintCtx;

class Canvas2D {
public:
    using Operation = std::function<void(PaintCtx& bitmap)>;

    explicit Canvas2D(Canvas* canvas);
    ~Canvas2D();
    Canvas2D(const Canvas2D&) = delete;
    Canvas2D& operator=(const Canvas2D&) = delete;

    // One drawing operation, drawn at the next flush; the bitmap is made now (as a similar
    // context of `current`) when there is none. False, and nothing recorded, when the canvas
    // has no bitmap (its size is refused).
    bool draw(PaintCtx* current, Operation operation);
    // Draws the pending operations into the bitmap and clears the pending mark.
    void flush();
    // Initial drawing state, no bitmap; the next drawing makes one of the then current size.
    void reset();
    // Flushes, then lets the bitmap drop its caches for ctx.
    void clearAllCache(PaintCtx* ctx);

    bool pending() const { return m_bPending; }
    PaintCtx* bitmap() const { return m_pBitmap.get(); }

private:
    Canvas* m_pCanvas; // owns this
    std::unique_ptr<PaintCtx> m_pBitmap;
    std::vector<Operation> m_vPending;
    bool m_bPending = false;
};

} // namespace svg
