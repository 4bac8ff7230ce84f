// What the rest of the engine reaches through the text elements' seams: labels find the fonts of
// the runtime root that plays their container, focus asks whether text is editable, character
// data reads the elements' decorations.
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Focusable.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/LabelFactory.h"
#include "device/svglib/text/tests/TextDocument.h"

#include <memory>

using namespace svg;
using namespace svg::texttest;

namespace {

class TextSeamsTest : public TextDocumentTest {};

TEST_F(TextSeamsTest, labelsUseTheFontsOfTheRuntimeRootPlayingTheirContainer)
{
    ASSERT_TRUE(open("<text id='t'>x</text>"));
    CairoRasterDevice device(sRGB, 320, 240, nullptr);
    CairoPaintCtx frame(&device, SurfaceARGB, 320, 240, 0, 0);
    LabelFactory f(rt.doc(), &frame, "20px DejaVu Sans", "black", SurfaceARGB, nullptr);
    std::unique_ptr<PaintCtx> label(f.printLine(10, 40, 0, TextRunParams::AnchorStart, "Label", 0));
    ASSERT_NE(label, nullptr);
    EXPECT_GT(label->getWidth(), 40);
    // Without fonts on the root, and without a container, no label is made.
    rt.root.setFontDB(nullptr);
    EXPECT_EQ(f.printLine(10, 40, 0, TextRunParams::AnchorStart, "Label", 0), nullptr);
    LabelFactory lonely(nullptr, &frame, "20px DejaVu Sans", "black", SurfaceARGB, nullptr);
    EXPECT_EQ(lonely.printLine(10, 40, 0, TextRunParams::AnchorStart, "Label", 0), nullptr);
}

TEST_F(TextSeamsTest, focusAndCharacterDataSeeTheTextElementsOwnValues)
{
    ASSERT_TRUE(open("<text id='t' editable='simple' text-decoration='underline'>a<tspan id='s' "
                     "text-decoration='line-through'>b</tspan></text><textArea id='n'>c</textArea>"));
    ASSERT_NE(Focusable::ms_pfnEditableSimple, nullptr);
    EXPECT_TRUE(Focusable::ms_pfnEditableSimple(el("t"), at(0)));
    EXPECT_FALSE(Focusable::ms_pfnEditableSimple(el("n"), at(0)));
    auto* direct = static_cast<CharacterData*>(el("t")->firstChild());
    auto* inSpan = static_cast<CharacterData*>(static_cast<XMLElement*>(el("s"))->firstChild());
    EXPECT_EQ(direct->textDecoration(at(0)), Properties::TextDecorationUnderline);
    EXPECT_EQ(inSpan->textDecoration(at(0)), Properties::TextDecorationLineThrough);
    // An animation of the attribute reaches the nodes through the element's value object.
    text()->textDecoration.setDefault(Properties::TextDecorationOverline);
    EXPECT_EQ(direct->textDecoration(at(1)), Properties::TextDecorationOverline);
}

} // namespace
