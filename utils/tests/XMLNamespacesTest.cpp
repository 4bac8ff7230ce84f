/*
 * Pins down which strings count as XML names, which text the namespace quarks hold, how a registry
 * hands out prefixes and how XMLName compares. Name checks run from one table through the string,
 * pointer and pointer-with-length forms, so the forms cannot drift apart. The registry test is one
 * sequence in which each generated prefix depends on the calls before it.
 */
#include "utils/XMLNamespaces.h"

#include "utils/XMLName.h"
#include "utils/XMLUtils.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// gtest runs SetUpTestSuite once before a suite's first test; the parameterised suite derived from
// this fixture is a suite of its own and runs it again.
class XMLNamespacesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XMLUtils::init(); }
};

// One text with the verdict for both kinds of name. An NCName has no colon; a QName is one NCName
// or two joined by a single colon, so a row with ncname true has qname true as well.
struct NameCase {
    const char* text;
    bool ncname;
    bool qname;
};

class XMLNameCheckTest : public XMLNamespacesTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(XMLNameCheckTest, agreesInEveryForm)
{
    const NameCase& c = GetParam();
    std::string s = c.text;
    EXPECT_EQ(XMLNamespaces::validateNCName(s), c.ncname);
    EXPECT_EQ(XMLNamespaces::validateNCName(c.text), c.ncname);
    EXPECT_EQ(XMLNamespaces::validateNCName(c.text, s.size()), c.ncname);
    EXPECT_EQ(XMLNamespaces::validateQName(s), c.qname);
    EXPECT_EQ(XMLNamespaces::validateQName(c.text), c.qname);
}

// The colon rows separate the two checks: "a:b" passes only as a QName, ":rect" and "svg:" lack
// one half, "a:b:c" has a colon too many, and "x:1" fails because the part after the colon must
// also start like a name.
INSTANTIATE_TEST_SUITE_P(
    Names, XMLNameCheckTest,
    ::testing::Values(NameCase{"", false, false}, NameCase{"_a-1.b", true, true}, NameCase{"1a", false, false},
                      NameCase{"a:b", false, true}, NameCase{"svg:rect", false, true}, NameCase{":rect", false, false},
                      NameCase{"svg:", false, false}, NameCase{"a:b:c", false, false}, NameCase{"-a", false, false},
                      NameCase{".a", false, false}, NameCase{"a b", false, false},
                      NameCase{"\xc3\xa9t\xc3\xa9", true, true}, // bytes of 128 and more are accepted
                      NameCase{"x:1", false, false}, NameCase{"A_Z", true, true}));

TEST_F(XMLNamespacesTest, lengthFormStopsAtTheLengthOrAZeroByte)
{
    EXPECT_TRUE(XMLNamespaces::validateNCName("ab cd", 2));
    // Three characters take in the blank, two do not.
    EXPECT_FALSE(XMLNamespaces::validateNCName("ab cd", 3));
    // The zero byte at index 2 ends the name although the length says 6, whereas the string form
    // further down sees the zero byte and the blank as content and rejects them.
    EXPECT_TRUE(XMLNamespaces::validateNCName("ab\0 cd", 6));
    EXPECT_FALSE(XMLNamespaces::validateNCName("ab", 0));
    EXPECT_FALSE(XMLNamespaces::validateNCName(std::string("ab\0 cd", 6))); // the whole string counts
    EXPECT_FALSE(XMLNamespaces::validateNCName(static_cast<const char*>(nullptr)));
}

TEST_F(XMLNamespacesTest, quarksHoldTheNamespaceNames)
{
    EXPECT_STREQ(XMLNamespaces::GLOBAL.c_str(), "");
    EXPECT_STREQ(XMLNamespaces::SVG.c_str(), "http://www.w3.org/2000/svg");
    EXPECT_STREQ(XMLNamespaces::XLINK.c_str(), "http://www.w3.org/1999/xlink");
    EXPECT_STREQ(XMLNamespaces::XML.c_str(), "http://www.w3.org/XML/1998/namespace");
    EXPECT_STREQ(XMLNamespaces::XMLNS.c_str(), "http://www.w3.org/2000/xmlns/");
    EXPECT_STREQ(XMLNamespaces::WEBDAV.c_str(), "DAV:");
    EXPECT_STREQ(XMLNamespaces::MSDAV.c_str(), "urn:schemas-microsoft-com:");
    EXPECT_STREQ(XMLNamespaces::JOKER.c_str(), "*");
    // A quark made at run time from a string equals the constant, so equality follows the text and
    // not where the quark was made.
    EXPECT_EQ(XMLNamespaces::SVG, Quark(std::string("http://www.w3.org/2000/svg")));
    // The player's own three namespaces are distinct.
    EXPECT_NE(XMLNamespaces::MORVANEL, XMLNamespaces::QOVCONFIG);
    EXPECT_NE(XMLNamespaces::QOVCONFIG, XMLNamespaces::QOVPROJECT);
    EXPECT_NE(XMLNamespaces::MORVANEL, XMLNamespaces::QOVPROJECT);
    EXPECT_STREQ(XML::ID.c_str(), "id");
    EXPECT_STREQ(XML::SPACE.c_str(), "space");
    EXPECT_STREQ(XML::BASE.c_str(), "base");
    EXPECT_STREQ(XML::JOKER.c_str(), "*");
}

TEST_F(XMLNamespacesTest, registryKnowsTheWellKnownPrefixesAndGeneratesTheRest)
{
    // The order of calls matters, as the counter moves only when a prefix is generated: urn:one
    // takes 0, urn:two 1, urn:three 2 because its wish is empty, urn:four uses its own "f" and no
    // number, and SMIL gets 3.
    XMLNamespaces::Registry r;
    EXPECT_EQ(r.prefixForNS(XMLNamespaces::SVG), "svg");
    EXPECT_EQ(r.prefixForNS(XMLNamespaces::GLOBAL), "");
    EXPECT_EQ(r.prefixForNS(XMLNamespaces::XMLEVENTS), "ev");
    EXPECT_EQ(r.prefixForNS(XMLNamespaces::MORVANEL), "qov");
    EXPECT_EQ(r.prefixForNS(XMLNamespaces::APPACHEDAV), "adav");
    EXPECT_EQ(r.prefixForNS(Quark("urn:one")), "ns0");
    EXPECT_EQ(r.prefixForNS(Quark("urn:two")), "ns1");
    EXPECT_EQ(r.prefixForNS(Quark("urn:one")), "ns0"); // stays
    EXPECT_EQ(r.addPrefixForNS(Quark("urn:three"), ""), "ns2");
    EXPECT_EQ(r.addPrefixForNS(XMLNamespaces::SVG, "s"), "svg"); // a registered prefix is kept
    EXPECT_EQ(r.addPrefixForNS(Quark("urn:four"), "f"), "f");
    EXPECT_EQ(r.prefixForNS(XMLNamespaces::SMIL), "ns3"); // no prefix of its own
    XMLNamespaces::Registry other;
    EXPECT_EQ(other.prefixForNS(Quark("urn:two")), "ns0"); // one counter per registry
}

TEST_F(XMLNamespacesTest, namesCompareByBothQuarks)
{
    XMLName a(Quark("rect"), XMLNamespaces::SVG);
    XMLName b(Quark(std::string("rect")), XMLNamespaces::SVG);
    XMLName c(Quark("rect"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(c.ns, XMLNamespaces::GLOBAL);
    // The map must treat a and b as one key, so ordering has to look at both quarks just as
    // equality does.
    std::map<XMLName, int> m{{a, 1}, {c, 2}};
    EXPECT_EQ(m.at(b), 1);
    EXPECT_EQ(m.size(), 2u);
}

} // namespace
