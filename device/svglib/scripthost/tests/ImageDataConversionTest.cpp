// ImageData against a 32-bit premultiplied raster (bytes B, G, R, A): unpremultiplied reads of a
// region (outside the raster transparent), premultiplied writes with a dirty rectangle and
// clipping at the raster's edges, and the factor tables' edge values.
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using scripttest::ScriptDocument;

// Runs `body` with the document's script call set up and its realm entered.
template <typename F> void inScript(ScriptDocument& d, F body)
{
    JSContext* cx = d.cx();
    ASSERT_NE(cx, nullptr);
    JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
    svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
    JSAutoRealm realm(cx, global);
    body(cx, global);
}

TEST(ImageDataConversion, RasterRegionsReadUnpremultiplied)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // 3 x 2 raster, stride 16 (4 bytes of padding a row).
    std::vector<uint8_t> raster(32, 0);
    auto put = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
        uint8_t* p = &raster[y * 16 + x * 4];
        p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    };
    put(0, 0, 64, 64, 64, 128);
    put(1, 0, 0, 0, 255, 255);
    put(2, 1, 10, 20, 30, 0); // alpha 0: colour dropped
    put(0, 1, 0, 128, 0, 128);
    inScript(d, [&](JSContext* cx, JS::HandleObject global) {
        JS::RootedObject whole(cx, svg::newImageData(cx, 0, 0, 3, 2, raster.data(), 16, 3, 2));
        JS::RootedObject shifted(cx, svg::newImageData(cx, -1, 1, 2, 2, raster.data(), 16, 3, 2));
        ASSERT_TRUE(whole && shifted);
        ASSERT_TRUE(JS_DefineProperty(cx, global, "whole", whole, 0));
        ASSERT_TRUE(JS_DefineProperty(cx, global, "shifted", shifted, 0));
    });
    EXPECT_EQ(d.eval("Array.from(whole.data).join(',')"), "127,127,127,128,255,0,0,255,0,0,0,0,0,255,0,128,0,0,0,0,0,0,0,0");
    // At (-1, 1): only the raster's pixel (0, 1) lands, at (1, 0); the rest stays transparent.
    EXPECT_EQ(d.eval("Array.from(shifted.data).join(',')"), "0,0,0,0,0,255,0,128,0,0,0,0,0,0,0,0");
}

TEST(ImageDataConversion, WritesPremultipliedWithDirtyRectanglesAndClipping)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("var im = new ImageData(2, 2); var p = im.data;"
           "p.set([255, 0, 0, 128,  0, 255, 0, 255,  1, 2, 3, 0,  255, 255, 255, 255]);");
    struct Case {
        int dx, dy;
        bool dirty;
        int rx, ry, rw, rh;
        bool written;
        int ox, oy, ow, oh;
        const char* bytes; // raster row 0 then row 1 (2 x 2 raster, stride 8), B G R A
    } const cases[] = {
        {0, 0, false, 0, 0, 0, 0, true, 0, 0, 2, 2, "0,0,127,128,0,255,0,255|3,2,1,0,255,255,255,255"},
        // Moved left by one: the image's first column falls off.
        {-1, 0, false, 0, 0, 0, 0, true, 0, 0, 1, 2, "0,255,0,255,9,9,9,9|255,255,255,255,9,9,9,9"},
        // Dirty rectangle (1, 1, -1, -1) turned round to (0, 0, 1, 1).
        {1, 1, true, 1, 1, -1, -1, true, 1, 1, 1, 1, "9,9,9,9,9,9,9,9|9,9,9,9,0,0,127,128"},
        {5, 0, false, 0, 0, 0, 0, false, 0, 0, 0, 0, "9,9,9,9,9,9,9,9|9,9,9,9,9,9,9,9"},
        {0, 0, true, 2, 2, 3, 3, false, 0, 0, 0, 0, "9,9,9,9,9,9,9,9|9,9,9,9,9,9,9,9"},
        {INT32_MIN, INT32_MAX, false, 0, 0, 0, 0, false, 0, 0, 0, 0, "9,9,9,9,9,9,9,9|9,9,9,9,9,9,9,9"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raster(16, 9);
        int ox = -1, oy = -1, ow = -1, oh = -1;
        bool written = false;
        inScript(d, [&](JSContext* cx, JS::HandleObject global) {
            JS::RootedValue v(cx);
            ASSERT_TRUE(JS_GetProperty(cx, global, "im", &v) && v.isObject());
            written = svg::putImageData(&v.toObject(), c.dx, c.dy, c.dirty, c.rx, c.ry, c.rw, c.rh, raster.data(), 8, 2,
                                        2, ox, oy, ow, oh);
        });
        EXPECT_EQ(written, c.written) << c.dx << "," << c.dy;
        if (c.written) {
            EXPECT_EQ(ox, c.ox);
            EXPECT_EQ(oy, c.oy);
            EXPECT_EQ(ow, c.ow);
            EXPECT_EQ(oh, c.oh);
        }
        std::string bytes;
        for (size_t i = 0; i < raster.size(); ++i)
            bytes += (i == 0 ? "" : i == 8 ? "|" : ",") + std::to_string(raster[i]);
        EXPECT_EQ(bytes, c.bytes) << c.dx << "," << c.dy;
    }
    // Not an ImageData: nothing.
    int ox, oy, ow, oh;
    std::vector<uint8_t> raster(16, 9);
    EXPECT_FALSE(svg::putImageData(nullptr, 0, 0, false, 0, 0, 0, 0, raster.data(), 8, 2, 2, ox, oy, ow, oh));
}

} // namespace
