// svg::LabelFactory: short texts (one- and two-line labels, lines built from pieces, wrapped
// text areas) laid out with the text layout and rendered into offscreen contexts exactly as
// large as the text, made similar to a paint context. Each returned context is new, flushed
// and owned by the caller. One thread, like the context it draws for.
#pragma once

#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/Properties.h"
#include "device/svglib/paint/CssFontShorthand.h"
#include "device/svglib/paint/PaintTypes.h"
#include "device/svglib/text/TextLayout.h"

#include <memory>
#include <string>

namespace svg {

class Container;
class FontDB;
class PaintCtx;

class LabelFactory {
public:
    using FontParams = TextLayout::FontParams;
    using BaseLine = int32_t;   // 0 alphabetic, 1 top, 2 hanging, 3 middle, 4 ideographic, 5 bottom
    using TextAnchor = TextLayout::TextAnchor;
    using TextAlign = TextLayout::TextAlign;
    using DisplayAlign = TextLayout::DisplayAlign;
    using Direction = TextLayout::Direction;

    // An empty font text keeps the default font; an empty colour text gives opaque black.
    LabelFactory(Container* container, PaintCtx* ctx, const std::string& cssFont, const std::string& cssColor,
                 SurfaceType type, Properties* properties);
    LabelFactory(Container* container, PaintCtx* ctx, const FontParams& font, const ColorSpec& color, SurfaceType type,
                 Properties* properties);
    ~LabelFactory();
    LabelFactory(const LabelFactory&) = delete;
    LabelFactory& operator=(const LabelFactory&) = delete;

    // The shorthand's style, weight, size and family list; parts it does not give stay.
    void setFont(const std::string& cssFont);
    void setFont(const FontParams& font) { m_oFont = font; }
    // A colour text that does not parse changes nothing.
    void setColor(const std::string& cssColor);
    void setColor(const ColorSpec& color, float opacity);
    void setDirection(Direction direction) { m_eDirection = direction; }
    // A positive value fixes the distance between lines.
    void setLineIncrement(float increment) { m_fLineIncrement = increment; }

    PaintCtx* printLine(int x, int y, BaseLine baseline, TextAnchor anchor, const std::string& text, int maxWidth);
    PaintCtx* printLine2(int x, int y, BaseLine baseline, TextAnchor anchor, const std::string& text,
                         const std::string& secondText, float secondScale, int maxWidth);
    void startLine();
    void addText(const std::string& text);
    PaintCtx* finishLine(int x, int y, BaseLine baseline, TextAnchor anchor);
    void startArea();
    void addBreak();
    PaintCtx* finishArea(int x, int y, int width, int height, TextAlign align, DisplayAlign displayAlign);

    const FontParams& font() const { return m_oFont; }
    const Properties::PaintParams& fill() const { return m_oFill; }
    Direction direction() const { return m_eDirection; }

    // Where labels find the font database of a container; until documents provide one the
    // owner of the fonts installs this. Null or a null answer: labels are not made.
    using FontLookup = FontDB* (*)(Container* container);
    static void setFontLookup(FontLookup lookup);

    // Font-size units the baseline moves the text down by.
    static float baselineOffset(BaseLine baseline);

private:
    struct Line {
        float minX = 0, minY = 0, maxX = 0, maxY = 0;
    };
    FontDB* fonts() const;
    bool shapeLine(TextLayout& layout, const std::string& text, float size, TextAnchor anchor, int maxWidth,
                   Line& out);
    PaintCtx* makeContext(int left, int top, int right, int bottom);

    Container* m_pContainer;
    PaintCtx* m_pCtx;
    FontParams m_oFont;
    Properties::PaintParams m_oFill;
    SurfaceType m_eType;
    Properties* m_pProperties;
    std::unique_ptr<TextLayout> m_pLayout;
    Direction m_eDirection = TextRunParams::DirectionLTR;
    float m_fLineIncrement = -1.0f;
};

} // namespace svg
