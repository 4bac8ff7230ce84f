/*
 * Parses small SVG fragments and checks what the font elements keep of their attributes: values as
 * written, fallbacks for bad ones, and copies made by cloning. Each test calls parse, then finds
 * an element by its kind and reads its getters. The fixture owns the document, and the element
 * pointers are borrowed from it.
 */
#include "device/svglib/graphics/Font.h"

#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/graphics/Glyph.h"
#include "device/svglib/graphics/HKern.h"
#include "device/svglib/graphics/MissingGlyph.h"
#include "utils/XMLInput.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class FontElementsTest : public ::testing::Test {
protected:
    // The elements of <svg><defs>...</defs></svg>, in order.
    svg::XMLElement* parse(const std::string& inner)
    {
        int line = -1, column = -1;
        unsigned elements = 0;
        const std::string text = "<svg xmlns='http://www.w3.org/2000/svg'>" + inner + "</svg>";
        // The previous document is destroyed here, so pointers from an earlier parse are dead and
        // the tests look their elements up again.
        m_pDoc = std::make_unique<svg::XMLDocument>();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(m_pDoc->parse(std::make_unique<XMLStringInput>(text), line, column, elements, true));
        return m_pDoc->documentElement();
    }
    // Looks only at direct children of the root and returns null if none has this kind. The cast
    // is unchecked, so the caller must pair C with the matching kind, such as Font with SVG_FONT.
    template <class C> C* first(svg::SVGElement kind)
    {
        for (svg::XMLNode* n = m_pDoc->documentElement()->firstChild(); n; n = n->rawNextSibling())
            if (n->isElement() && static_cast<svg::XMLElement*>(n)->kind() == kind)
                return static_cast<C*>(n);
        return nullptr;
    }

    std::unique_ptr<svg::XMLDocument> m_pDoc;
};

} // namespace

TEST_F(FontElementsTest, fontKeepsOriginAndAdvance)
{
    // The leading space and the unit do not spoil the number: ' 3' gives 3 and '500px' gives 500.
    // Text that is no number, as in the second parse, gives 0.
    parse("<font horiz-origin-x=' 3' horiz-adv-x='500px'/>");
    auto* f = first<svg::Font>(svg::SVG_FONT);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->horizOriginX(), 3.0f);
    EXPECT_EQ(f->horizAdvX(), 500.0f);
    parse("<font horiz-adv-x='wide'/>");
    EXPECT_EQ(first<svg::Font>(svg::SVG_FONT)->horizAdvX(), 0.0f);
}

TEST_F(FontElementsTest, glyphKeepsItsFieldsAsWritten)
{
    parse("<glyph unicode='ab' glyph-name='a, b' d='M0 0L10 10' arabic-form='medial' lang='ar'"
          " horiz-adv-x='12em'/>");
    auto* g = first<svg::Glyph>(svg::SVG_GLYPH);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->unicode(), "ab");
    EXPECT_EQ(g->glyphName(), "a, b");
    EXPECT_FALSE(g->outline().isEmpty());
    EXPECT_EQ(g->arabicForm(), svg::Glyph::Medial);
    EXPECT_EQ(g->lang(), "ar");
    // The unit is dropped and not applied: '12em' stays 12.
    EXPECT_EQ(g->horizAdvX(), 12.0f);
}

TEST_F(FontElementsTest, glyphFallsBackFieldByField)
{
    // A bad attribute falls back alone and leaves the others as they are: the broken path in "d='M
    // 0 0 Q'" gives an empty outline, not a partial one, while the advance of 7 beside it is kept.
    // An absent or unreadable advance is -1. Form names match by exact case, so 'Medial' falls
    // back to Isolated.
    struct {
        const char* attrs;
        svg::Glyph::ArabicForm form;
        float advance;
        bool emptyPath;
    } cases[] = {
        {"arabic-form='Medial'", svg::Glyph::Isolated, -1, true},
        {"arabic-form='final'", svg::Glyph::Isolated, -1, true},
        {"arabic-form='terminal' horiz-adv-x='wide'", svg::Glyph::Terminal, -1, true},
        {"d='M 0 0 Q' horiz-adv-x='7'", svg::Glyph::Isolated, 7, true},
        {"d='M 0 0 L 1 1'", svg::Glyph::Isolated, -1, false},
    };
    for (const auto& c : cases) {
        parse(std::string("<glyph ") + c.attrs + "/>");
        auto* g = first<svg::Glyph>(svg::SVG_GLYPH);
        ASSERT_TRUE(g) << c.attrs;
        EXPECT_EQ(g->arabicForm(), c.form) << c.attrs;
        EXPECT_EQ(g->horizAdvX(), c.advance) << c.attrs;
        EXPECT_EQ(g->outline().isEmpty(), c.emptyPath) << c.attrs;
    }
}

TEST_F(FontElementsTest, missingGlyphIgnoresTheGlyphOnlyAttributes)
{
    parse("<missing-glyph unicode='a' glyph-name='n' arabic-form='medial' lang='ar' d='M0 0L1 1'"
          " horiz-adv-x='9'/>");
    auto* m = first<svg::MissingGlyph>(svg::SVG_MISSING_GLYPH);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->unicode(), "");
    EXPECT_EQ(m->glyphName(), "");
    EXPECT_EQ(m->arabicForm(), svg::Glyph::Isolated);
    EXPECT_EQ(m->lang(), "");
    EXPECT_FALSE(m->outline().isEmpty());
    EXPECT_EQ(m->horizAdvX(), 9.0f);
    // The attribute is still stored on the element; only the glyph field ignores it.
    EXPECT_STREQ(m->attributes().get(XMLName(Quark("unicode"), XMLNamespaces::SVG)), "a");
}

TEST_F(FontElementsTest, hkernKeepsCharacterSetsNamesAndKerning)
{
    parse("<hkern u1='U+41-43, U+61' g1='x' u2='U+62' g2='y' k='-20'/>");
    auto* h = first<svg::HKern>(svg::SVG_HKERN);
    ASSERT_TRUE(h);
    // A range is one entry: U+41-43 and U+61 give 2, not 4.
    EXPECT_EQ(h->u1().size(), 2u);
    EXPECT_EQ(h->u2().size(), 1u);
    EXPECT_EQ(h->g1(), "x");
    EXPECT_EQ(h->g2(), "y");
    EXPECT_EQ(h->k(), -20.0f);
    // One bad item empties the whole set, although U+41 before it is valid, and an unreadable k
    // becomes 0.
    parse("<hkern u1='U+41, bogus' k='much'/>");
    h = first<svg::HKern>(svg::SVG_HKERN);
    EXPECT_TRUE(h->u1().empty());
    EXPECT_EQ(h->k(), 0.0f);
}

TEST_F(FontElementsTest, clonesCopyEveryField)
{
    parse("<glyph unicode='z' d='M0 0L1 1' arabic-form='initial' horiz-adv-x='4'/>"
          "<hkern u1='U+41' g2='q' k='3'/><font horiz-adv-x='8'/><missing-glyph d='M0 0L2 2'/>");
    svg::XMLElement* root = m_pDoc->documentElement();
    auto* copy = static_cast<svg::XMLElement*>(root->clone(nullptr, true, m_pDoc.get(), nullptr));
    ASSERT_TRUE(copy);
    svg::XMLNode* n = copy->firstChild();
    // The copy's children are walked in the order written above: glyph, hkern, font,
    // missing-glyph. Each kind is asserted before any field is read, as the cast itself checks
    // nothing.
    auto* g = static_cast<svg::Glyph*>(n);
    ASSERT_EQ(g->kind(), svg::SVG_GLYPH);
    EXPECT_EQ(g->unicode(), "z");
    EXPECT_EQ(g->arabicForm(), svg::Glyph::Initial);
    EXPECT_FALSE(g->outline().isEmpty());
    EXPECT_EQ(g->horizAdvX(), 4.0f);
    auto* h = static_cast<svg::HKern*>(n->rawNextSibling());
    ASSERT_EQ(h->kind(), svg::SVG_HKERN);
    EXPECT_EQ(h->u1().size(), 1u);
    EXPECT_EQ(h->g2(), "q");
    EXPECT_EQ(h->k(), 3.0f);
    auto* f = static_cast<svg::Font*>(h->rawNextSibling());
    ASSERT_EQ(f->kind(), svg::SVG_FONT);
    EXPECT_EQ(f->horizAdvX(), 8.0f);
    auto* m = static_cast<svg::MissingGlyph*>(f->rawNextSibling());
    ASSERT_EQ(m->kind(), svg::SVG_MISSING_GLYPH);
    EXPECT_FALSE(m->outline().isEmpty());
    // The copy belongs to the test and is deleted while the document it was made for still exists.
    delete copy;
}

TEST_F(FontElementsTest, fontFaceStaysAPlainElement)
{
    parse("<font-face font-family='x'/>");
    svg::XMLNode* n = m_pDoc->documentElement()->firstChild();
    ASSERT_TRUE(n && n->isElement());
    // It is kept in the tree as an element but has no kind of its own, so it must not be cast to
    // one of the font classes.
    EXPECT_EQ(static_cast<svg::XMLElement*>(n)->kind(), svg::SVG_NONE);
}
