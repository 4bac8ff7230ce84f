// The node bindings, row by row: nodes, elements, documents, text nodes, the Node constants,
// wrapper identity, and attribute removal reaching use-tree copies.
#include "ScriptTestSupport.h"

#include "device/svglib/dom/XMLDocument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using scripttest::ScriptDocument;

const char* const kBody = "<g id='g' class='c'><rect id='r' width='10' height='10'/>text<circle id='c' r='1'/></g>"
                          "<f:x xmlns:f='urn:f' id='x' f:a='1'/>";

TEST(Bindings, Rows)
{
    ScriptDocument d(kBody);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"var g = document.getElementById('g'); g.nodeType + ' ' + g.localName + ' ' + g.namespaceURI",
         "1 g http://www.w3.org/2000/svg"},
        {"g === document.getElementById('g')", "true"},
        {"document.documentElement.parentNode === document", "true"},
        {"g.ownerDocument === document", "true"},
        {"g.firstChild.getAttribute('id') + ' ' + g.firstChild.nextSibling.nodeType + ' ' "
         "+ g.lastChild.previousSibling.data",
         "r 3 text"},
        {"g.childElementCount + ' ' + g.firstElementChild.getAttribute('id') + ' ' "
         "+ g.lastElementChild.getAttribute('id')",
         "2 r c"},
        {"g.textContent", "text"},
        {"g.getAttribute('class') + ' ' + g.hasAttribute('class') + ' ' + g.hasAttribute('nope')", "c true false"},
        {"g.getAttribute('nope') === ''", "true"},
        // Elements the engine does not model are found by name, not by id.
        {"var x = document.getElementsByTagNameNS('urn:f', 'x').item(0); x.getAttributeNS('urn:f', 'a') + ' ' + "
         "x.localName + ' ' "
         "+ x.namespaceURI",
         "1 x urn:f"},
        {"var n = document.createElementNS('http://www.w3.org/2000/svg', 'rect'); n.parentNode", "null"},
        {"g.appendChild(n) === n && n.parentNode === g && g.lastChild === n", "true"},
        {"g.removeChild(n) === n && n.parentNode === null", "true"},
        {"g.insertBefore(n, g.firstChild); g.firstChild === n", "true"},
        {"var t = document.createTextNode('abc'); t.nodeType + ' ' + t.data + ' ' + t.nodeValue", "3 abc abc"},
        {"var k = g.cloneNode(true); k.parentNode + ' ' + k.childElementCount", "null 3"},
        {"g.setAttributeNS(null, 'data-a', 'v'); g.getAttribute('data-a')", "v"},
        {"g.removeAttribute('data-a'); g.hasAttribute('data-a')", "false"},
        // The part before a colon is dropped; the same name asked again, and forty names in
        // turn (more than are remembered at once), give each its own value every time.
        {"g.getAttribute('svg:class') + g.getAttribute('x:class') + g.getAttribute(':class')", "ccc"},
        {"var bad = 0; for (var k = 0; k < 40; ++k) g.setAttributeNS(null, 'n' + k, 'v' + k);"
         " for (var r = 0; r < 3; ++r) for (var k = 0; k < 40; ++k)"
         " if (g.getAttribute('n' + k) !== 'v' + k || !g.hasAttribute('n' + k)) ++bad; bad",
         "0"},
        {"g.setAttributeNS(null, 'caf\\u00e9', 'x'); g.getAttribute('caf\\u00e9') + g.getAttribute('p:caf\\u00e9') +"
         " g.getAttribute('caf\\u00e9\\u20ac') + g.hasAttribute('caf')",
         "xxfalse"},
        {"g.setAttributeNS(null, 'data-t', 'caf\\u00e9 \\u20ac a\\u0000b'); var t = g.getAttribute('data-t');"
         " t.length + ' ' + t.charCodeAt(3) + ' ' + t.charCodeAt(5)",
         "8 233 8364"},
        {"try { document.appendChild(n) } catch (e) { e.code }", "3"},
        {"try { document.cloneNode(true) } catch (e) { e.code }", "9"},
        {"try { g.appendChild(g) } catch (e) { e.code }", "3"},
        {"try { g.setAttributeNS('urn:x', 'a b', '1') } catch (e) { e.code }", "14"},
        {"[Node.ELEMENT_NODE, Node.TEXT_NODE, Node.DOCUMENT_NODE].join()", "1,3,9"},
        {"document.nodeType + ' ' + document.implementation", "9 null"},
        {"document.global === window", "true"},
        {"String(document.getElementById('none'))", "null"},
        {"document.createElementNS('http://www.w3.org/2000/svg', 'g').outerHTML",
         "<g xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"document.getElementById('c').parentNode.innerHTML.indexOf('text') >= 0", "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.expected) << c.script;
}

// getAttributeNS with the namespaces a document declares: on the root, on the element itself,
// on a subtree of foreign elements, and in a document made by parseXML. The unprefixed names of
// an element are in its own namespace, so null and that namespace find them; getAttribute drops
// a prefix and looks in the element's namespace, so it does not reach another namespace.
TEST(Bindings, AttributesInDeclaredNamespaces)
{
    ScriptDocument d("<rect id='r' width='1' height='1' foo:bar='B' xmlns:q='urn:q' q:local='L'/>"
                     "<g xmlns='urn:o' xmlns:o='urn:o'><item a='1' o:b='2' foo:c='3'/></g>",
                     " xmlns:foo='urn:foo' foo:top='T'");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"var root = document.documentElement, r = document.getElementById('r');"
         "[root.getAttributeNS('urn:foo', 'top'), root.hasAttributeNS('urn:foo', 'top')].join()",
         "T,true"},
        {"[r.getAttributeNS('urn:foo', 'bar'), r.getAttributeNS('urn:q', 'local'), r.hasAttributeNS('urn:q', 'x')]"
         ".join()",
         "B,L,false"},
        {"[r.getAttributeNS(null, 'width'), r.getAttributeNS('http://www.w3.org/2000/svg', 'width')].join()", "1,1"},
        {"r.getAttribute('foo:bar') === '' && r.getAttributeNS('urn:foo', 'foo:bar') === ''", "true"},
        {"root.getAttributeNS('http://www.w3.org/2000/xmlns/', 'foo')", "urn:foo"},
        {"var it = document.getElementsByTagNameNS('urn:o', 'item').item(0);"
         "[it.getAttributeNS(null, 'a'), it.getAttributeNS('urn:o', 'b'), it.getAttributeNS('urn:foo', 'c')].join()",
         "1,2,3"},
        {"var x = parseXML(\"<a xmlns='urn:d' xmlns:x='urn:x' x:b='1' c='2'><x:k x:m='3'/></a>\", null);"
         "var a = x.documentElement;"
         "[a.getAttributeNS('urn:x', 'b'), a.getAttributeNS(null, 'c'), a.firstElementChild.getAttributeNS('urn:x', "
         "'m')].join()",
         "1,2,3"},
        {"r.setAttributeNS('urn:foo', 'foo:made', 'M'); [r.getAttributeNS('urn:foo', 'made'), "
         "r.hasAttributeNS('urn:foo', 'made')].join()",
         "M,true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.expected) << c.script;
}

TEST(Bindings, RemovingAnAttributeReachesUseCopiesAndMarksTheDocument)
{
    ScriptDocument d("<defs><rect id='r' width='100' height='100' fill='red'/></defs>"
                     "<use id='u' xlink:href='#r'/>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    EXPECT_EQ(d.driver().pixel(50, 50), 0xFFFF0000u);
    d.doc()->setModified(false);
    EXPECT_EQ(d.eval("document.getElementById('r').removeAttribute('fill'); 'ok'"), "ok");
    EXPECT_TRUE(d.doc()->modified());
    d.frame(40);
    // The copy shown by `use` lost its fill too: the initial black.
    EXPECT_EQ(d.driver().pixel(50, 50), 0xFF000000u);
}

// A removed presentation attribute leaves its property to the element's parent, as if never
// written (not to the initial value): on the element itself, on a copy that `use` shows, for a
// colour that currentColor reads, for visibility and an opacity of the paint.
TEST(Bindings, RemovingAPropertyAttributeInheritsWhatTheAncestorSets)
{
    struct Case {
        const char* markup;
        const char* name;
        uint32_t before, after;
    } cases[] = {
        {"<g fill='#0000ff'><rect id='e' width='100' height='100' fill='#00ff00'/></g>", "fill", 0xFF00FF00u,
         0xFF0000FFu},
        {"<defs><rect id='e' width='100' height='100' fill='#00ff00'/></defs>"
         "<g fill='#0000ff'><use xlink:href='#e'/></g>",
         "fill", 0xFF00FF00u, 0xFF0000FFu},
        {"<g color='#0000ff'><rect id='e' width='100' height='100' fill='currentColor' color='#00ff00'/></g>", "color",
         0xFF00FF00u, 0xFF0000FFu},
        {"<g visibility='hidden'><rect id='e' width='100' height='100' fill='#00ff00' visibility='visible'/></g>",
         "visibility", 0xFF00FF00u, 0xFFFFFFFFu},
        {"<g fill-opacity='0'><rect id='e' width='100' height='100' fill='#00ff00' fill-opacity='1'/></g>",
         "fill-opacity", 0xFF00FF00u, 0xFFFFFFFFu},
        {"<g stroke='#0000ff'><rect id='e' x='-50' width='100' height='100' fill='none' stroke='#00ff00' "
         "stroke-width='120'/></g>",
         "stroke", 0xFF00FF00u, 0xFF0000FFu},
    };
    for (const Case& c : cases) {
        ScriptDocument d(std::string("<rect width='100' height='100' fill='#ffffff'/>") + c.markup);
        ASSERT_TRUE(d.opened()) << c.markup;
        d.frame(0);
        EXPECT_EQ(d.driver().pixel(50, 50), c.before) << c.markup;
        EXPECT_EQ(d.eval(std::string("document.getElementById('e').removeAttribute('") + c.name + "'); 'ok'"), "ok");
        d.frame(40);
        EXPECT_EQ(d.driver().pixel(50, 50), c.after) << c.markup;
    }
}

// A value a trait setter wrote (the attribute map untouched) is taken back by removeAttribute as
// an attribute's is: to the inherited or the initial value; a clip path goes.
TEST(Bindings, RemovingAnAttributeTakesBackWhatATraitSetterWrote)
{
    struct Case {
        const char* markup;
        const char* trait;
        const char* value;
        uint32_t set, removed;
    } cases[] = {
        {"<rect id='e' width='100' height='100'/>", "fill", "#ff0000", 0xFFFF0000u, 0xFF000000u},
        {"<rect id='e' width='100' height='100' fill='#00ff00'/>", "fill", "#ff0000", 0xFFFF0000u, 0xFF000000u},
        {"<g fill='#0000ff'><rect id='e' width='100' height='100'/></g>", "fill", "#ff0000", 0xFFFF0000u, 0xFF0000FFu},
        {"<defs><clipPath id='c'><rect width='10' height='100'/></clipPath></defs>"
         "<rect id='e' width='100' height='100' fill='#00ff00'/>",
         "clip-path", "url(#c)", 0xFFFFFFFFu, 0xFF00FF00u},
    };
    for (const Case& c : cases) {
        ScriptDocument d(std::string("<rect width='100' height='100' fill='#ffffff'/>") + c.markup);
        ASSERT_TRUE(d.opened()) << c.markup;
        d.frame(0);
        EXPECT_EQ(d.eval(std::string("document.getElementById('e').setTrait('") + c.trait + "', '" + c.value +
                         "'); 'ok'"),
                  "ok");
        d.frame(40);
        EXPECT_EQ(d.driver().pixel(50, 50), c.set) << c.markup;
        EXPECT_EQ(d.eval(std::string("document.getElementById('e').removeAttribute('") + c.trait + "'); 'ok'"), "ok");
        d.frame(80);
        EXPECT_EQ(d.driver().pixel(50, 50), c.removed) << c.markup;
    }
}

// The root without a preserveAspectRatio of its own takes the embedder's fit until a script
// writes one as a trait, which then holds over the embedder's on every later frame.
TEST(Bindings, ARootPreserveAspectRatioTraitHoldsOverTheEmbeddersFit)
{
    ScriptDocument d("<rect width='50' height='100' fill='#00ff00'/>", " viewBox='0 0 50 100'");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    EXPECT_NE(d.driver().pixel(10, 50), 0xFF00FF00u); // letterboxed: 25 to 75 across
    EXPECT_EQ(d.eval("document.documentElement.setTrait('preserveAspectRatio', 'none'); "
                     "document.documentElement.getTrait('preserveAspectRatio')"),
              "none");
    d.frame(40);
    d.frame(80);
    EXPECT_EQ(d.driver().pixel(10, 50), 0xFF00FF00u);
}

// A property that is not inherited keeps its initial value: an element's own opacity removed
// under a half-transparent group is 1, not the group's 0.5 once more.
TEST(Bindings, RemovingAnOpacityAttributeGivesTheInitialValue)
{
    ScriptDocument d("<rect width='100' height='100' fill='#ffffff'/>"
                     "<g opacity='0.5'><rect id='e' width='100' height='100' fill='#000000' opacity='0.5'/></g>");
    ASSERT_TRUE(d.opened());
    d.frame(0);
    EXPECT_EQ(d.eval("document.getElementById('e').removeAttribute('opacity'); 'ok'"), "ok");
    d.frame(40);
    const uint32_t red = (d.driver().pixel(50, 50) >> 16) & 0xFF;
    EXPECT_NEAR(static_cast<int>(red), 128, 3);
}

} // namespace
