// Text elements frame by frame: a document of 1,000 short text labels and one 20,000-character
// textArea wrapped at 1,000 px, each frame the per-frame pass of every element and painting
// into a 1280 x 720 Cairo raster context. Beside it the same frames with every layout thrown
// away first (what a frame costs when the kept layouts did not exist), and a frame that only
// moves the document. Compare the ratios; the machine is shared, absolute times wander.
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/text/Text.h"
#include "device/svglib/text/TextArea.h"
#include "utils/XMLInput.h"

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace svg;

// Supplies the document root that the elements need and nothing more: animateAt and renderAt stay
// empty, because Fixture::frame walks the elements and drives them itself.
class BenchContainer : public Container {
public:
    explicit BenchContainer(TopLevel* root) : Container(TYPE_DOCUMENT, root, nullptr, nullptr) {}
    ~BenchContainer() override
    {
        // Undoes the enterRenderingTreeRecursive of load and has to come before
        // Container::close(). The test skips a missing root and one that never entered the
        // rendering tree.
        if (Element* root = getRootElement(); root && root->inRenderingTree())
            root->leaveRenderingTreeRecursive(this, m_oCurrentTime);
        Container::close();
    }
    bool load(const std::string& text)
    {
        int line = -1, column = -1;
        unsigned elements = 0;
        // On a failed parse or an empty document nothing enters the rendering tree.
        if (!parse(std::make_unique<XMLStringInput>(text), line, column, elements, true) || !getRootElement())
            return false;
        getRootElement()->enterRenderingTreeRecursive(this, m_oCurrentTime);
        return true;
    }
    bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
    void notifyConditionalChange() override {}
    void animateAt(const ClockValue&, PaintCtx*, const Matrix&, const Matrix&, Container*, float, SoundAlign) override {}
    void renderAt(const ClockValue&, PaintCtx*, const Matrix&, const Matrix&, float, const vector<Region>&, Container*,
                  float, SoundAlign) override
    {
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    void getSuggestedViewPortSize(float& w, float& h, float dw, float dh, bool) override
    {
        w = dw;
        h = dh;
    }
    bool hasRootElement() override { return getRootElement() != nullptr; }
    void clearAllCache(PaintCtx*) override {}
};

// Steps through the words by 7, which shares no factor with 16, so all sixteen are used before the
// sequence repeats: signage, with, over, of, and so on.
std::string paragraph()
{
    static const char* words[] = {"signage", "player", "shows", "the", "schedule", "of", "today", "with",
                                  "text", "wrapped", "inside", "areas", "and", "labels", "over", "video"};
    std::string s;
    for (int i = 0; s.size() < 20000; ++i) {
        s += words[(i * 7) % 16];
        s += ' ';
    }
    // One round of the words with their spaces is 96 characters. 208 rounds make 19,968, the loop
    // runs on to 20,004, and the cut leaves the text ending in "ins".
    s.resize(20000);
    return s;
}

std::string document()
{
    std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='1280' height='720'><g id='all'>";
    // Ten labels to a row: label 123 lands at x = 10 + 3 * 125 = 385, y = 20 + 12 * 7 = 104. The
    // last one, 999, is at 1135, 713, still inside the 1280 x 720 page.
    for (int i = 0; i < 1000; ++i)
        s += "<text x='" + std::to_string(10 + (i % 10) * 125) + "' y='" + std::to_string(20 + (i / 10) * 7) +
             "' font-family='DejaVu Sans' font-size='12'>Label " + std::to_string(i) + "</text>";
    s += "<textArea x='0' y='0' width='1000' font-family='DejaVu Sans' font-size='20'>" + paragraph() +
         "</textArea></g></svg>";
    return s;
}

// Walks the tree in document order without recursion and calls f on each element that is its own
// graphic. A null root does nothing.
void forEachGraphic(XMLElement* root, const std::function<void(Locatable&)>& f)
{
    for (XMLNode* n = root; n;) {
        bool enter = true;
        if (n->isElement() && static_cast<XMLElement*>(n)->isEngineElement()) {
            auto* e = static_cast<Element*>(n);
            if (Locatable* g = e->graphic(); g == e) {
                f(*g);
                // Text elements are handed over whole: the walk does not go down into their
                // children.
                enter = e->kind() != SVG_TEXT && e->kind() != SVG_TEXT_AREA;
            }
        }
        XMLNode* next = enter && n->isElement() ? static_cast<XMLElement*>(n)->firstChild() : nullptr;
        // With no child to enter, climbs until some ancestor has a next sibling. Stopping at root
        // keeps the walk from leaving the subtree.
        while (!next && n && n != root) {
            next = n->rawNextSibling();
            if (!next)
                n = n->parent();
        }
        if (!next)
            break;
        n = next;
    }
}

struct Fixture {
    Fixture()
    {
        // Every benchmark run builds its own Fixture, but the engine is initialised once per
        // process.
        static bool started = [] {
            svg::init(false);
            return true;
        }();
        (void)started;
        FT_Init_FreeType(&library);
        fonts = std::make_unique<FontDB>(library);
        root.setFontDB(fonts.get());
        container.load(document());
    }
    ~Fixture()
    {
        fonts.reset();
        FT_Done_FreeType(library);
    }
    // One frame at time t; `move` shifts every text by a translation, `discard` drops the layouts.
    void frame(int64_t t, float move, bool discard)
    {
        const ClockValue time{svg::ticks(t)};
        forEachGraphic(container.getRootElement(), [&](Locatable& g) {
            // The matrix is set, not accumulated: a move of 3 puts the element 3 px from its
            // place, whatever the last frame did. A move of 0 leaves the transform as it was.
            if (move != 0)
                g.transformProperty.m_oSpecified = g.transformProperty.m_oAnimated =
                    ReffedMatrix(Matrix(1, 0, 0, 1, move, 0));
            // Done in every mode, so that the frames differ only by the move or the discard.
            g.transformProperty.markStale();
            if (discard) {
                // The same clear() as in the "Unchanged" rows of BenchTextLayout.cpp, not
                // clearAndForget().
                if (auto* t = dynamic_cast<Text*>(&g))
                    t->TextLayout::clear();
                else if (auto* a = dynamic_cast<TextArea*>(&g))
                    a->TextLayout::clear();
            }
            // Comes after the new transform and the discard, so that this pass works on both.
            g.applyAnimationAfter(time, nullptr);
        });
        forEachGraphic(container.getRootElement(), [&](Locatable& g) { g.paintWithOpacity(&ctx, nullptr, time, 1); });
    }

    FT_Library library = nullptr;
    std::unique_ptr<FontDB> fonts;
    // The order of these members matters: root takes the address of lock, container that of root,
    // ctx that of device, and destruction runs in reverse.
    RenderLock lock;
    TopLevel root{&lock};
    BenchContainer container{&root};
    CairoRasterDevice device{sRGB, 1280, 720, nullptr};
    CairoPaintCtx ctx{&device, SurfaceARGB, 1280, 720, 0, 0};
};

void BM_TextElementsKeptLayouts(benchmark::State& state)
{
    Fixture f;
    int64_t t = 0;
    // The first frame lays everything out and stays outside the timed loop.
    f.frame(t, 0, false);
    for (auto _ : state)
        f.frame(t += 16000000, 0, false);
}

void BM_TextElementsEveryLayoutAgain(benchmark::State& state)
{
    Fixture f;
    int64_t t = 0;
    f.frame(t, 0, false);
    for (auto _ : state)
        f.frame(t += 16000000, 0, true);
}

void BM_TextElementsTranslationOnlyFrame(benchmark::State& state)
{
    Fixture f;
    int64_t t = 0;
    f.frame(t, 0, false);
    float dx = 0;
    for (auto _ : state) {
        // Runs 1 to 8 and back to 1. It skips 0, which frame() takes as no move, and each step
        // differs from the one before.
        dx = dx >= 8 ? 1 : dx + 1;
        f.frame(t += 16000000, dx, false);
    }
}

} // namespace

BENCHMARK(BM_TextElementsKeptLayouts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextElementsEveryLayoutAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextElementsTranslationOnlyFrame)->Unit(benchmark::kMillisecond);
