/*
 * Exercises a TextEditable on its own, without loading a document. Its editable property is
 * written either as a parsed attribute or as string trait 0, then read back as the stored base
 * value or, through animated(), as the value at kTime. The two ways in treat bad keywords
 * differently, and the tests pin that down. The hook that applyAnimationAfter calls is static, so
 * the test that replaces it has to put the installed one back.
 */
#include "device/svglib/text/TextEditable.h"

#include "device/svglib/dom/SVG.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

namespace {

using namespace svg;

const ClockValue kTime(svg::ticks(1000));
// Made after start-up has interned the names.
XMLName editableName()
{
    return XMLName(SVG::EDITABLE, XMLNamespaces::SVG);
}

// The hook is a plain function pointer and can carry no state, so what it receives lands in these
// globals. A test that counts calls has to zero g_nFlags first.
Document* g_pFlagged = nullptr;
int g_nFlags = 0;

void recordInteractive(Document* d)
{
    g_pFlagged = d;
    ++g_nFlags;
}

std::string animated(const TextEditable& e)
{
    std::string v;
    EXPECT_EQ(e.getStringTrait(0, true, kTime, v), 0);
    return v;
}

TEST(TextEditableTest, startsNotEditableWithoutFocusOrPreferredX)
{
    TextEditable e(SVG_TEXT_AREA);
    EXPECT_EQ(e.editable.m_oSpecified, TextEditable::EditableNone);
    EXPECT_FALSE(e.focused);
    EXPECT_FALSE(e.dragging);
    EXPECT_FALSE(e.startActive);
    EXPECT_EQ(e.preferredX, -1);
    EXPECT_EQ(e.elementKind, SVG_TEXT_AREA);
    EXPECT_EQ(e.caretMark, -1);
}

TEST(TextEditableTest, theAttributeTakesKeywordsInheritAndFallsBackToNone)
{
    TextEditable e(SVG_TEXT);
    EXPECT_FALSE(e.parseAttribute(XMLName(SVG::WIDTH, XMLNamespaces::SVG), "simple", nullptr));
    // The right local name in another namespace is refused too; a match needs both.
    EXPECT_FALSE(e.parseAttribute(XMLName(SVG::EDITABLE, XMLNamespaces::XLINK), "simple", nullptr));
    EXPECT_TRUE(e.parseAttribute(editableName(), "simple", nullptr));
    EXPECT_EQ(e.editable.m_oSpecified, TextEditable::EditableSimple);
    EXPECT_EQ(animated(e), "simple");
    EXPECT_TRUE(e.parseAttribute(editableName(), "inherit", nullptr));
    EXPECT_TRUE(e.editable.m_bSpecifiedInherit);
    EXPECT_EQ(e.editable.m_oSpecified, TextEditable::EditableSimple); // the base value stays
    // An unknown keyword still counts as handled: the call returns true, resets the base value to
    // none and clears the inherit flag set above.
    EXPECT_TRUE(e.parseAttribute(editableName(), "always", nullptr));
    EXPECT_EQ(e.editable.m_oSpecified, TextEditable::EditableNone);
    EXPECT_FALSE(e.editable.m_bSpecifiedInherit);
    EXPECT_EQ(animated(e), "none");
}

TEST(TextEditableTest, theTraitRefusesUnknownKeywordsAndOtherIds)
{
    TextEditable e(SVG_TEXT);
    EXPECT_EQ(e.setStringTrait(0, "simple", nullptr), 0);
    EXPECT_EQ(animated(e), "simple");
    // Unlike the attribute parser, the trait setter rejects an unknown keyword with 15 and keeps
    // the value it had.
    EXPECT_EQ(e.setStringTrait(0, "always", nullptr), 15);
    EXPECT_EQ(animated(e), "simple");
    EXPECT_EQ(e.setStringTrait(1, "none", nullptr), 9);
    std::string v;
    EXPECT_EQ(e.getStringTrait(1, false, kTime, v), 9);
    EXPECT_EQ(e.setStringTrait(0, "inherit", nullptr), 0);
    EXPECT_TRUE(e.editable.m_bSpecifiedInherit);
}

TEST(TextEditableTest, traitLookupHandsOutTheSharedProxy)
{
    TextEditable a(SVG_TEXT), b(SVG_TEXT_AREA);
    TraitAccess::TraitInfo ia, ib, none;
    ASSERT_TRUE(a.lookupTrait(editableName(), ia));
    ASSERT_TRUE(b.lookupTrait(editableName(), ib));
    EXPECT_FALSE(a.lookupTrait(XMLName(SVG::WIDTH, XMLNamespaces::SVG), none));
    // Both elements hand out one proxy, so the object stored in the TraitInfo is what tells it
    // which element to act on.
    EXPECT_EQ(ia.proxy, ib.proxy);
    EXPECT_EQ(ia.id, 0);
    EXPECT_EQ(ia.flags, TraitAccess::STRING | TraitAccess::CHOICE | TraitAccess::ANIMATABLE);
    EXPECT_EQ(ia.proxy->setStringTrait(ia.object, 0, "simple", nullptr), 0);
    std::string v;
    EXPECT_EQ(ia.proxy->getStringTrait(ia.object, 0, false, kTime, v), 0);
    EXPECT_EQ(v, "simple");
    float number = 0;
    EXPECT_EQ(ia.proxy->getNumberTrait(ia.object, 0, false, kTime, number), 9);
}

TEST(TextEditableTest, anEditableTextFlagsItsDocumentInteractiveAtEveryPass)
{
    // The checks below are EXPECT, not ASSERT, so a failed one still reaches the line that
    // restores this pointer.
    auto* const installed = TextEditable::ms_pfnSetInteractiveContent;
    TextEditable::ms_pfnSetInteractiveContent = recordInteractive;
    g_nFlags = 0;
    TextEditable e(SVG_TEXT);
    auto* doc = reinterpret_cast<Document*>(&e); // any distinct pointer: the hook only records it
    e.applyAnimationAfter(kTime, doc);
    EXPECT_EQ(g_nFlags, 0);
    e.parseAttribute(editableName(), "simple", nullptr);
    e.applyAnimationAfter(kTime, doc);
    e.applyAnimationAfter(kTime, doc);
    // Three passes but two calls: the first ran while the value was still none, and each later
    // pass raises the flag again.
    EXPECT_EQ(g_nFlags, 2);
    EXPECT_EQ(g_pFlagged, doc);
    TextEditable::ms_pfnSetInteractiveContent = installed;
}

TEST(TextEditableTest, aCopyStartsEmptyWithTheSourcesBaseValue)
{
    TextEditable e(SVG_TEXT_AREA);
    e.parseAttribute(editableName(), "simple", nullptr);
    e.text = "abc";
    // The marks, focus and preferred x get values unlike their defaults, so the checks can tell a
    // reset from a copy.
    e.setMarks(1, 2);
    e.focused = true;
    e.preferredX = 12;
    TextEditable copy(e);
    EXPECT_TRUE(copy.text.empty());
    EXPECT_EQ(copy.caretMark, -1);
    EXPECT_FALSE(copy.focused);
    EXPECT_EQ(copy.preferredX, -1);
    EXPECT_EQ(copy.elementKind, SVG_TEXT_AREA);
    EXPECT_EQ(copy.editable.m_oSpecified, TextEditable::EditableSimple);
    EXPECT_EQ(animated(copy), "simple");
}

} // namespace
