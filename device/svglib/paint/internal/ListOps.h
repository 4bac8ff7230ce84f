// The recorded operations of svg::ListPaintCtx besides the surface composite: paths, glyph runs,
// stock pixbuf frames and solid rectangles. Each keeps full copies of what the call passed, so
// the caller may change its objects at once. Immutable once recorded.
#pragma once

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/ListPaintCtx.h"

#include <vector>

namespace svg {

class ListShapeOp : public ListPaintCtx::Op {
public:
    ListShapeOp(Action a, std::string text, const Matrix& ctm, const Properties::PaintParams& params, float opacity,
                const PaintCtx::GradientBox& box, const Region& clip)
        : Op(a, std::move(text)), transform(ctm), params(params), opacity(opacity), gradientBox(box), clip(clip)
    {
    }

    const Matrix transform;
    const Properties::PaintParams params;
    const float opacity;
    const PaintCtx::GradientBox gradientBox;
    const Region clip;

protected:
    void applyGradientBox(PaintCtx* target) const;
};

class ListPathOp : public ListShapeOp {
public:
    ListPathOp(Action a, std::string text, const Matrix& ctm, const PathSpec& path,
               const Properties::PaintParams& params, float opacity, const PaintCtx::GradientBox& box,
               const Region& clip)
        : ListShapeOp(a, std::move(text), ctm, params, opacity, box, clip), path(path)
    {
    }
    void run(PaintCtx* target) const override;

    const PathSpec path;
};

class ListGlyphOp : public ListShapeOp {
public:
    ListGlyphOp(std::string text, const Matrix& ctm, const Properties::PaintParams& params,
                const PaintCtx::Glyph* glyphs, int count, float spacing, float opacity,
                const PaintCtx::GradientBox& box, const Region& clip, const ListPaintCtx::FontInfo& font,
                FT_LibraryRec_* library)
        : ListShapeOp(ActionGlyphs, std::move(text), ctm, params, opacity, box, clip), glyphs(glyphs, glyphs + count),
          spacing(spacing), font(font), library(library)
    {
    }
    void run(PaintCtx* target) const override;

    const std::vector<PaintCtx::Glyph> glyphs;
    const float spacing;
    const ListPaintCtx::FontInfo font;
    FT_LibraryRec_* const library; // not owned
};

class ListPixFrameOp : public ListPaintCtx::Op {
public:
    ListPixFrameOp(int x1, int y1, int x2, int y2, float phase, float scale, PixbufFactory* factory, int stock)
        : Op(ActionPixFrame, std::string()), x1(x1), y1(y1), x2(x2), y2(y2), phase(phase), scale(scale),
          factory(factory), stock(stock)
    {
    }
    void run(PaintCtx* target) const override;

    const int x1, y1, x2, y2;
    const float phase, scale;
    PixbufFactory* const factory; // not owned
    const int stock;
};

class ListFillSolidRectOp : public ListPaintCtx::Op {
public:
    ListFillSolidRectOp(std::string text, int x1, int y1, int x2, int y2, const PaintServer& server, float opacity,
                        const PaintCtx::GradientBox& box, PaintCtx::CompositeOperation op)
        : Op(ActionFillSolidRect, std::move(text)), x1(x1), y1(y1), x2(x2), y2(y2), server(server),
          opacity(opacity), gradientBox(box), compositeOperation(op)
    {
    }
    void run(PaintCtx* target) const override;
    // What run leaves in the target's state besides pixels (the gradient box), for a fill that
    // is not drawn because a later picture hides it.
    void runHidden(PaintCtx* target) const;

    const int x1, y1, x2, y2;
    const PaintServer server;
    const float opacity;
    const PaintCtx::GradientBox gradientBox;
    const PaintCtx::CompositeOperation compositeOperation;
};

} // namespace svg
