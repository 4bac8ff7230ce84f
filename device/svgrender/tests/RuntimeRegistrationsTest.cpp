// What a played document leaves behind in the engine's process-wide state once it is gone: the
// typefaces its text loaded, and the timing registrations on an element that left the tree.
#include "RenderTestSupport.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/paint/internal/CairoTypeface.h"

#include <gtest/gtest.h>

using namespace svgrendertest;

namespace {

const std::string kHead = "<?xml version='1.0' encoding='UTF-8'?><svg xmlns='http://www.w3.org/2000/svg' "
                          "xmlns:xlink='http://www.w3.org/1999/xlink' width='160' height='90' "
                          "viewBox='0 0 160 90'>";

size_t timingArcs(const svg::Element& element)
{
    size_t n = 0;
    for (const svg::EventArc& arc : element.arcs())
        n += arc.kind == svg::EventArc::TIMING;
    return n;
}

} // namespace

// A long playlist of documents in different fonts: each document's typefaces go when it closes,
// instead of piling up in the raster back end's cache for the life of the player.
TEST(RuntimeRegistrationsTest, closingADocumentEmptiesTheTypefaceCache)
{
    RenderRig rig(3, FrameDuration(1, 50), 160, 90);
    for (const char* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}) {
        SCOPED_TRACE(family);
        ASSERT_EQ(rig.open(kHead + "<rect width='160' height='90' fill='white'/><text x='10' y='60' font-family='" +
                           family + "' font-size='40' fill='black'>Abc</text></svg>"),
                  0);
        ASSERT_TRUE(rig.frames(2));
        EXPECT_GT(svg::internal::cairoFontCacheSize(), 0u) << "the text was drawn with a cached typeface";
        // The next document of the playlist: opening it closes the runtime of this one.
        ASSERT_EQ(rig.open(filledDocument(160, 90, "white")), 0);
        EXPECT_EQ(svg::internal::cairoFontCacheSize(), 0u);
        ASSERT_TRUE(rig.frames(1));
    }
}

// An element waited for by a timing condition through the animation's target (begin="click" on
// the element that xlink:href names) leaves the rendering tree: the animation's registration on
// it goes with it, as the tree removal of a script makes it go.
TEST(RuntimeRegistrationsTest, anElementThatLeavesTheTreeKeepsNoTimingRegistration)
{
    RenderRig rig(3, FrameDuration(1, 50), 160, 90);
    ASSERT_EQ(rig.open(kHead + "<rect id='r' width='40' height='40' fill='red'/>"
                               "<rect id='plain' x='60' width='40' height='40' fill='red'/>"
                               "<set xlink:href='#r' attributeName='fill' to='green' begin='click'/>"
                               "<set attributeName='fill' to='blue' begin='plain.click'/></svg>"),
              0);
    ASSERT_TRUE(rig.frames(2));
    svg::Container* doc = rig.render->topLevel()->topContainer();
    ASSERT_NE(doc, nullptr);
    for (const char* id : {"r", "plain"}) {
        SCOPED_TRACE(id);
        auto* e = static_cast<svg::Element*>(doc->getElementById(id));
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(timingArcs(*e), 1u) << "the click waits on the element";
        // What a script's removeChild does first: the subtree leaves the rendering tree.
        e->leaveRenderingTreeRecursive(doc, doc->currentTime());
        EXPECT_EQ(timingArcs(*e), 0u);
    }
    ASSERT_TRUE(rig.frames(1));
}
