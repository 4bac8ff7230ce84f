// Live element collections: selection, re-selection after tree changes, indices and ids.
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

// The rects lie at different depths, so document order r1, r2, r3 differs from a walk level by
// level, which would put r3 before r2. The foreign element has the prefix f and the local name x,
// and the lookups below use the local name.
const char* const kBody = "<g id='a'><rect id='r1' width='1' height='1'/><g id='inner'><rect id='r2' width='1' "
                          "height='1'/></g><f:x xmlns:f='urn:f' id='foreign'/></g><rect id='r3' width='1' "
                          "height='1'/><circle id='dup' r='1'/><circle id='dup2' r='1'/>";

TEST(HTMLCollection, SelectsInDocumentOrder)
{
    ScriptDocument d(kBody);
    ASSERT_TRUE(d.opened());
    EXPECT_EQ(d.eval("var c = document.getElementsByTagName('rect'); c.length"), "3");
    EXPECT_EQ(d.eval("[c.item(0).getAttribute('id'), c[1].getAttribute('id'), c.item(2).getAttribute('id')].join()"), "r1,r2,r3");
    // Out of range, item() gives null but an index gives undefined. A negative or missing argument
    // to item() also gives null.
    EXPECT_EQ(d.eval("String(c.item(-1)) + ' ' + c.item(3) + ' ' + c[3] + ' ' + c.item()"),
              "null null undefined null");
    // An id works as a property name too, as in c.r3. An empty name matches nothing.
    EXPECT_EQ(d.eval("c.namedItem('r2').getAttribute('id') + ' ' + c.r3.getAttribute('id') + ' ' + c.namedItem('nope') + ' ' + c.namedItem('')"),
              "r2 r3 null null");
    // The target element itself is never part of its collection; a document's root is.
    EXPECT_EQ(d.eval("document.getElementById('inner').getElementsByTagName('g').length"), "0");
    EXPECT_EQ(d.eval("document.getElementsByTagName('svg').length"), "1");
    // An empty tag name gives null in place of an empty collection, so a caller cannot read length
    // from it.
    EXPECT_EQ(d.eval("String(document.getElementsByTagName(''))"), "null");
    // "*" as name and namespace: every element, other namespaces included.
    EXPECT_EQ(d.eval("var all = document.getElementById('a').getElementsByTagNameNS('*', '*'); "
                     "var ids = []; for (var i = 0; i < all.length; ++i) ids.push(all[i].getAttribute('id')); ids.join()"),
              "r1,inner,r2,foreign");
    EXPECT_EQ(d.eval("document.getElementsByTagNameNS('urn:f', 'x').length"), "1");
    // A null namespace finds the element although it is in urn:f, so null does not restrict the
    // search to elements without a namespace.
    EXPECT_EQ(d.eval("document.getElementsByTagNameNS(null, 'x').length"), "1");
    EXPECT_EQ(d.eval("document.getElementsByTagNameNS('http://www.w3.org/2000/svg', 'x').length"), "0");
    // Enumeration yields the indices alone; ids and methods such as item do not appear.
    EXPECT_EQ(d.eval("var keys = []; for (var k in c) keys.push(k); keys.join()"), "0,1,2");
}

TEST(HTMLCollection, FollowsTreeChangesNotAttributeChanges)
{
    ScriptDocument d(kBody);
    ASSERT_TRUE(d.opened());
    EXPECT_EQ(d.eval("var c = document.getElementsByTagName('rect'); c.length"), "3");
    // The collection c was made before the insertion and must select again. The new rect is
    // appended inside inner after r2, so the order is r1, r2, new, r3 and it sits at index 2.
    EXPECT_EQ(d.eval("var n = document.createElementNS('http://www.w3.org/2000/svg', 'rect'); n.setAttribute('id', 'new');"
                     " document.getElementById('inner').appendChild(n); c.length + ' ' + c[2].getAttribute('id')"),
              "4 new");
    // The collection holds the elements themselves, so a changed id is visible through c[0]
    // without a new selection.
    EXPECT_EQ(d.eval("document.getElementById('r1').setAttribute('id', 'renamed'); c[0].getAttribute('id')"), "renamed");
    // Removing the group takes the renamed rect, r2 and the new one out of the document with it,
    // which leaves r3.
    EXPECT_EQ(d.eval("var g = document.getElementById('a'); g.parentNode.removeChild(g); c.length + ' ' + c[0].getAttribute('id')"),
              "1 r3");
    EXPECT_EQ(d.eval("var circles = document.getElementsByTagName('circle'); circles.namedItem('dup').getAttribute('id')"), "dup");
}

} // namespace
