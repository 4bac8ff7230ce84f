/*
 * Turns short texts into offscreen contexts just large enough to hold them: the text is shaped,
 * its box is rounded out to whole pixels, a context of that box is made, and the text is rendered
 * and flushed. printLine and printLine2 do this in one call; lines in pieces need startLine,
 * addText and finishLine in that order, and areas startArea, addText or addBreak, then finishArea.
 * These share m_pLayout, so a print call between start and finish discards the pieces gathered so
 * far. With no font database or an empty box the result is null.
 */
#include "device/svglib/paint/LabelFactory.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/PaintCtx.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace svg {

namespace {

// One lookup serves all factories of the process; each passes its own container to it.
std::atomic<LabelFactory::FontLookup> s_fontLookup{nullptr};

} // namespace

LabelFactory::LabelFactory(Container* container, PaintCtx* ctx, const std::string& cssFont,
                           const std::string& cssColor, SurfaceType type, Properties* properties)
    : m_pContainer(container), m_pCtx(ctx), m_eType(type), m_pProperties(properties),
      m_pLayout(std::make_unique<TextLayout>())
{
    // The default fill is set before the texts are parsed, so a colour text that does not parse
    // leaves opaque black.
    m_oFill.fill = PaintServer(ColorSpec::black);
    m_oFill.fillOpacity = 1;
    if (!cssFont.empty())
        setFont(cssFont);
    if (!cssColor.empty())
        setColor(cssColor);
}

LabelFactory::LabelFactory(Container* container, PaintCtx* ctx, const FontParams& font, const ColorSpec& color,
                           SurfaceType type, Properties* properties)
    : m_pContainer(container), m_pCtx(ctx), m_oFont(font), m_eType(type), m_pProperties(properties),
      m_pLayout(std::make_unique<TextLayout>())
{
    m_oFill.fill = PaintServer(color);
    m_oFill.fillOpacity = 1;
}

LabelFactory::~LabelFactory() = default;

void LabelFactory::setFontLookup(FontLookup lookup)
{
    s_fontLookup.store(lookup);
}

FontDB* LabelFactory::fonts() const
{
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // lookup is installed in between.
    FontLookup lookup = s_fontLookup.load();
    return lookup ? lookup(m_pContainer) : nullptr;
}

void LabelFactory::setFont(const std::string& cssFont)
{
    // All or nothing: a text that is no shorthand leaves the font as it was; one without a
    // family keeps the present families.
    Properties::FontParams font = m_oFont;
    // Emptied first so that an empty set after parsing means the text named no family. Parsing
    // works on a copy, and m_oFont changes only at the end.
    font.family = FontSet();
    if (!parse_css_font(cssFont, font))
        return;
    if (font.family.isEmpty())
        font.family = m_oFont.family;
    m_oFont = font;
}

void LabelFactory::setColor(const std::string& cssColor)
{
    ColorSpec c;
    // Stays 1 for a colour text whose parsing sets no alpha.
    float alpha = 1;
    if (!c.parse(cssColor.c_str(), &alpha))
        return;
    setColor(c, alpha);
}

void LabelFactory::setColor(const ColorSpec& color, float opacity)
{
    m_oFill.fill = PaintServer(color);
    m_oFill.fillOpacity = opacity;
}

// The result is multiplied by the font size. At size 20 and y = 100, top puts the alphabetic
// baseline at 100 + 0.8 * 20 = 116 and bottom puts it at 96; values without a case leave it at y.
float LabelFactory::baselineOffset(BaseLine baseline)
{
    switch (baseline) {
    case 1:
        return 0.8f;
    case 2:
        return 0.7f;
    case 3:
        return 0.3f;
    case 5:
        return -0.2f;
    default:
        return 0.0f;
    }
}

// Shapes the text into layout, ready for render, and gives its box relative to the anchor point. A
// line that is too wide is shaped a second time at a proportionally smaller size: 200 wide at size
// 20 with maxWidth 100 becomes size 10. A maxWidth of zero or less sets no limit. False means
// there is no font database, and layout is then untouched.
bool LabelFactory::shapeLine(TextLayout& layout, const std::string& text, float size, TextAnchor anchor, int maxWidth,
                             Line& out)
{
    FontDB* db = fonts();
    if (!db)
        return false;
    const vector<float> none;
    // Clearing first makes the second call replace the text rather than append it. The size goes
    // into a copy, so m_oFont keeps its own.
    auto shape = [&](float s) {
        FontParams f = m_oFont;
        f.size = s;
        layout.clear();
        layout.addText(text, f, m_oFill, m_fLineIncrement, Properties::TextDecorationNone, Properties::PaintParams());
        layout.analyseAndShapeLine(*db, Matrix::identity, anchor, m_eDirection, none, none, none);
    };
    shape(size);
    const float width = layout.logicalBox.maxX - layout.logicalBox.minX;
    // floor forgives a fraction of a pixel: a width of 100.6 still fits a maxWidth of 100.
    if (maxWidth > 0 && width > 0 && maxWidth < std::floor(width))
        shape(size * maxWidth / width);
    out = Line{layout.logicalBox.minX, layout.logicalBox.minY, layout.logicalBox.maxX, layout.logicalBox.maxY};
    return true;
}

// The context takes the box's size and has the box's left and top as its origin. Callers render
// with the same x and y that went into the box, so the text lands inside it. Text without extent
// gives null.
PaintCtx* LabelFactory::makeContext(int left, int top, int right, int bottom)
{
    if (!m_pCtx || right <= left || bottom <= top)
        return nullptr;
    return m_pCtx->createSimilar(PaintCtx::UsageRaster, right - left, bottom - top, m_eType, left, top);
}

namespace {

struct Box {
    int left, top, right, bottom;
};

// Rounds outward so that partly covered edge pixels are kept. With minX -0.3, maxX 40.2 and x =
// 10, left is floor(9.7) = 9 and right is ceil(50.2) = 51, a width of 42.
Box boxOf(float minX, float minY, float maxX, float maxY, float x, float y)
{
    return Box{static_cast<int>(std::floor(minX + x)), static_cast<int>(std::floor(minY + y)),
               static_cast<int>(std::ceil(maxX + x)), static_cast<int>(std::ceil(maxY + y))};
}

} // namespace

PaintCtx* LabelFactory::printLine(int x, int y, BaseLine baseline, TextAnchor anchor, const std::string& text,
                                  int maxWidth)
{
    Line line;
    if (!shapeLine(*m_pLayout, text, m_oFont.size, anchor, maxWidth, line))
        return nullptr;
    // The offset follows the font size that was set, also when maxWidth made shapeLine use a
    // smaller one.
    const float by = y + baselineOffset(baseline) * m_oFont.size;
    const Box b = boxOf(line.minX, line.minY, line.maxX, line.maxY, static_cast<float>(x), by);
    PaintCtx* ctx = makeContext(b.left, b.top, b.right, b.bottom);
    if (!ctx)
        return nullptr;
    m_pLayout->render(*ctx, *fonts(), false, Matrix::identity, 1.0f, TextLayout::ClipRegion(), static_cast<float>(x),
                      by);
    ctx->flushSimple();
    return ctx;
}

PaintCtx* LabelFactory::printLine2(int x, int y, BaseLine baseline, TextAnchor anchor, const std::string& text,
                                   const std::string& secondText, float secondScale, int maxWidth)
{
    Line first, second;
    // Both lines must be shaped before the size of the common context is known, so the second
    // needs a layout of its own beside m_pLayout.
    TextLayout other;
    // Each line is fitted to maxWidth on its own, so one may shrink while the other keeps its
    // size.
    if (!shapeLine(*m_pLayout, text, m_oFont.size, anchor, maxWidth, first) ||
        !shapeLine(other, secondText, m_oFont.size * secondScale, anchor, maxWidth, second))
        return nullptr;
    const float by = y + baselineOffset(baseline) * m_oFont.size;
    // Without a fixed increment the lines are 1.1 font sizes apart, 22 at size 20; secondScale
    // does not enter into it.
    const float by2 = by + (m_fLineIncrement > 0 ? m_fLineIncrement : 1.1f * m_oFont.size);
    const Box a = boxOf(first.minX, first.minY, first.maxX, first.maxY, static_cast<float>(x), by);
    const Box b = boxOf(second.minX, second.minY, second.maxX, second.maxY, static_cast<float>(x), by2);
    // The union of both boxes, since either line may be the wider one.
    PaintCtx* ctx = makeContext(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                                std::max(a.bottom, b.bottom));
    if (!ctx)
        return nullptr;
    m_pLayout->render(*ctx, *fonts(), false, Matrix::identity, 1.0f, TextLayout::ClipRegion(), static_cast<float>(x),
                      by);
    other.render(*ctx, *fonts(), false, Matrix::identity, 1.0f, TextLayout::ClipRegion(), static_cast<float>(x), by2);
    ctx->flushSimple();
    return ctx;
}

void LabelFactory::startLine()
{
    m_pLayout->clear();
}

void LabelFactory::addText(const std::string& text)
{
    // Font, fill and line increment are passed as they stand now, so setFont and setColor must be
    // called before the piece they are meant for.
    m_pLayout->addText(text, m_oFont, m_oFill, m_fLineIncrement, Properties::TextDecorationNone,
                       Properties::PaintParams());
}

PaintCtx* LabelFactory::finishLine(int x, int y, BaseLine baseline, TextAnchor anchor)
{
    FontDB* db = fonts();
    if (!db)
        return nullptr;
    const vector<float> none;
    // Unlike printLine there is no maxWidth here, so the line keeps the sizes of its pieces.
    m_pLayout->analyseAndShapeLine(*db, Matrix::identity, anchor, m_eDirection, none, none, none);
    const TextLayout::Rect& r = m_pLayout->logicalBox;
    // The baseline offset uses the font set at this moment, which is that of the last piece unless
    // it was changed since.
    const float by = y + baselineOffset(baseline) * m_oFont.size;
    const Box b = boxOf(r.minX, r.minY, r.maxX, r.maxY, static_cast<float>(x), by);
    PaintCtx* ctx = makeContext(b.left, b.top, b.right, b.bottom);
    if (!ctx)
        return nullptr;
    m_pLayout->render(*ctx, *db, false, Matrix::identity, 1.0f, TextLayout::ClipRegion(), static_cast<float>(x), by);
    ctx->flushSimple();
    return ctx;
}

void LabelFactory::startArea()
{
    m_pLayout->clear();
}

void LabelFactory::addBreak()
{
    m_pLayout->addBreak(m_oFont, m_fLineIncrement);
}

PaintCtx* LabelFactory::finishArea(int x, int y, int width, int height, TextAlign align, DisplayAlign displayAlign)
{
    FontDB* db = fonts();
    if (!db)
        return nullptr;
    m_pLayout->analyseAndShapeArea(*db, Matrix::identity, static_cast<float>(width), static_cast<float>(height), align,
                                   displayAlign, m_eDirection);
    const TextLayout::Rect& r = m_pLayout->logicalBox;
    // The context covers the laid-out text, not the full width × height of the area. y goes in
    // without a baseline offset.
    const Box b = boxOf(r.minX, r.minY, r.maxX, r.maxY, static_cast<float>(x), static_cast<float>(y));
    PaintCtx* ctx = makeContext(b.left, b.top, b.right, b.bottom);
    if (!ctx)
        return nullptr;
    m_pLayout->render(*ctx, *db, false, Matrix::identity, 1.0f, TextLayout::ClipRegion(), static_cast<float>(x),
                      static_cast<float>(y));
    ctx->flushSimple();
    return ctx;
}

} // namespace svg
