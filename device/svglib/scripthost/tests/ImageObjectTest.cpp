// The script Image: its properties, the handler running before the listeners of its "load" or
// "error" event, and a loading image kept alive with no script reference to it.
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/tests/ScriptRows.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using scripttest::ScriptDocument;

// A 3 × 2 PNG.
const unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                              0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12,
                              0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
                              0xcf, 0xc0, 0x00, 0x41, 0x0c, 0x70, 0x16, 0x00, 0x41, 0xd2, 0x05, 0xfb, 0x87, 0xf0, 0xb9,
                              0x48, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(ImageObject, Properties)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    scripttest::expectScriptRows(d, {
        {"var i = new Image(); [i.src, i.width, i.height, i.complete, i.onload, i.onerror].join()", ",0,0,true,,"},
        {"var j = new Image(30, -4); j.width + ',' + j.height", "30,0"},
        {"j.height = 'x'; j.width = 12.5; j.width + ',' + j.height", "12.5,0"},
        {"var f = function () {}; j.onload = f; j.onerror = 3; (j.onload === f) + ',' + j.onerror", "true,null"},
        {"typeof j.addEventListener + (j instanceof Image)", "functiontrue"},
        {"Object.getOwnPropertyNames(Image.prototype).indexOf('naturalWidth') >= 0", "true"},
    });
}

TEST(ImageObject, TheHandlerRunsBeforeTheListeners)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    std::ofstream(d.file("pic.png"), std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    d.frame(0);
    ASSERT_TRUE(d.defineGC());
    d.eval("var logs = {};"
           "function watch(name, src) { var i = new Image(), got = logs[name] = [];"
           "  i.onload = function (e) { got.push('onload ' + e.type + ' ' + (this === i) + ' ' +"
           "    i.complete + ' ' + i.naturalWidth + 'x' + i.naturalHeight); };"
           "  i.onerror = function (e) { got.push('onerror ' + e.type + ' ' + (this === i)); };"
           "  i.addEventListener('load', function (e) { got.push('load listener'); }, false);"
           "  i.addEventListener('error', function (e) { got.push('error listener ' +"
           "    (e.target === i)); }, false);"
           "  i.src = src; }"
           // No script reference is left to either image: their loads keep them.
           "watch('missing', 'no-such.png'); watch('pic', 'pic.png'); gc(); 'ok'");
    for (int t = 1; t <= 5; ++t)
        d.frame(t * 40);
    // The two loads end in either order; each runs its handler, then its listeners.
    EXPECT_EQ(d.eval("logs.missing.join('|')"), "onerror error true|error listener true");
    EXPECT_EQ(d.eval("logs.pic.join('|')"), "onload load true true 3x2|load listener");
}

} // namespace
