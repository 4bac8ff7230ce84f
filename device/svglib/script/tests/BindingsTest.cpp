// The node bindings, row by row: nodes, elements, documents, text nodes, the Node constants,
// wrapper identity, and attribute removal reaching use-tree copies.
#include "ScriptTestSupport.h"

#include "device/svglib/dom/XMLDocument.h"

#include <gtest/gtest.h>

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

} // namespace
