// Buffer objects: constructor forms, the encodings through write and toString, shared slices,
// copying, filling, typed reads and writes in both byte orders, concat and the memory limit.
#include "device/svglib/script/internal/Buffers.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

struct Case {
    const char* script;
    const char* result;
};

void expectAll(ScriptDocument& d, const Case* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(d.eval(cases[i].script), cases[i].result) << cases[i].script;
}

// The bytes of a buffer as hex, for the tables below.
const char kHex[] = "function hex(b) { return b.toString('hex'); }";

TEST(Buffer, ConstructorFormsAndStatics)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kHex);
    const Case cases[] = {
        {"new Buffer().length", "0"},
        {"hex(new Buffer(3))", "000000"},
        {"hex(new Buffer([1, 255, 256, -1, 'x']))", "01FF00FF00"},
        {"hex(new Buffer('h\\u00e9'))", "68C3A9"},
        {"hex(new Buffer('h\\u00e9', 'binary'))", "68E9"},
        {"hex(new Buffer('h\\u00e9', 'ascii'))", "6869"},
        {"hex(new Buffer('ab', 'ucs2'))", "61006200"},
        {"hex(new Buffer('0aFfz1', 'hex'))", "0AFF"}, // invalid hex ends the data
        {"hex(new Buffer('AQID', 'base64'))", "010203"},
        {"hex(new Buffer('AQ==', 'base64'))", "01"},
        {"hex(new Buffer('AQI=AQID', 'base64'))", "0102"}, // padding ends the data
        {"hex(new Buffer('AQIDB', 'base64'))", "010203"},  // a short last group is dropped
        {"hex(new Buffer('AQ*DBA', 'base64'))", ""},
        {"try { new Buffer(-1); 'made' } catch (e) { e.message }", "size out of range"},
        {"try { new Buffer('x', 'latin9'); 'made' } catch (e) { e.message }", "Invalid encoding"},
        {"Buffer.isBuffer(new Buffer(1)) + ',' + Buffer.isBuffer(new Uint8Array(1)) + ',' + Buffer.isBuffer({})",
         "true,false,false"},
        {"new Buffer(2) instanceof Buffer", "true"},
        {"Buffer.byteLength('h\\u00e9') + ',' + Buffer.byteLength('h\\u00e9', 'ucs2') + ',' + "
         "Buffer.byteLength('AQ==', 'base64') + ',' + Buffer.byteLength('abc', 'hex')",
         "3,4,1,1"},
        {"['utf8','utf-8','ucs2','utf16le','utf-16','ascii','base64','binary','hex','UTF8','','x']"
         ".map(Buffer.isEncoding).join()",
         "true,true,true,true,true,true,true,true,true,false,false,false"},
        // Indexed access is the typed array's: reads are bytes, writes store the value modulo 256.
        {"var b = new Buffer(2); b[0] = 300; b[1] = -1; b[0] + ',' + b[1] + ',' + b[5]", "44,255,undefined"},
        // Only 0 <= i < length is an index to write: others neither store nor make a property.
        {"b[-1] = 5; b[2] = 5; b[1.5] = 5; [b[-1], b[2], b[1.5], Object.keys(b).join(' '), b.length].join()",
         ",,,0 1,2"},
    };
    expectAll(d, cases, std::size(cases));
}

TEST(Buffer, WriteAndToString)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kHex);
    const Case cases[] = {
        {"var b = new Buffer(4); b.fill(0); b.write('abcdef') + ',' + Buffer._charsWritten + ',' + hex(b)",
         "4,4,61626364"},
        {"b.fill(0); b.write('xy', 1) + ',' + hex(b)", "2,00787900"},
        {"b.fill(0); b.write('xyz', 1, 1) + ',' + Buffer._charsWritten + ',' + hex(b)", "1,1,00780000"},
        // A character is never split: two bytes of room do not take the three of U+20AC.
        {"b.fill(0); b.write('a\\u20ac', 2) + ',' + Buffer._charsWritten", "1,1"},
        // Nor a surrogate pair in UCS-2.
        {"b.fill(0); b.write('a\\ud83d\\ude00', 0, 4, 'ucs2') + ',' + Buffer._charsWritten + ',' + hex(b)",
         "2,1,61000000"},
        {"b.write('0102', 0, 4, 'hex') + ',' + Buffer._charsWritten", "2,4"},
        {"try { b.write('x', 4); 'written' } catch (e) { e.name }", "RangeError"},
        {"try { b.write('x', 1, 4); 'written' } catch (e) { e.name }", "RangeError"},
        {"try { b.write('x', 0, 1, 'nope'); 'written' } catch (e) { e.message }", "Invalid encoding"},
        // ascii keeps seven bits and shows zero bytes as spaces.
        {"var t = new Buffer([104, 0xc3, 0xa9, 0, 0xff]);"
         "[escape(t.toString()), escape(t.toString('ascii')), t.toString('hex', 1, 3), t.toString('base64'),"
         " t.toString('utf8', 3, 99).length, t.toString('binary', 4).charCodeAt(0)].join('|')",
         "h%E9%00|hC%29%20%7F|C3A9|aMOpAP8=|1|255"},
        // A sequence cut by the end of the bytes is left out.
        {"new Buffer([0x61, 0xe2, 0x82]).toString()", "a"},
        {"new Buffer('01', 'hex').toString('base64') + new Buffer([1, 2]).toString('base64')", "AQ==AQI="},
        {"new Buffer([0x61, 0, 0x3d, 0xd8]).toString('ucs2').length", "1"}, // a lone high half waits
        {"try { t.toString('x'); 'ok' } catch (e) { e.message }", "Invalid encoding"},
    };
    expectAll(d, cases, std::size(cases));
}

// Base64 of every length up to a few of the encoder's widest blocks and of large buffers: the
// characters decode back to the bytes, the length is four for every started group of three with
// the padding the last group needs, and a range that starts at an odd byte encodes as its slice.
// (The alphabet test leaves out the largest: a regular expression over a million characters
// runs out of the engine's stack.)
TEST(Buffer, Base64OfEveryLengthDecodesBack)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    const std::string check =
        "var lengths = []; for (var n = 0; n <= 200; ++n) lengths.push(n);"
        "lengths.push(4095, 4096, 4097, 65536, 1 << 20);"
        "var bad = []; lengths.forEach(function (n) {"
        "  var b = new Buffer(n); for (var k = 0; k < n; ++k) b[k] = (k * 97 + 13 + (k >> 8)) & 255;"
        "  var s = b.toString('base64'), pad = n % 3 == 0 ? '' : n % 3 == 1 ? '==' : '=';"
        "  if (s.length != 4 * Math.ceil(n / 3) || (pad && s.slice(-pad.length) != pad) ||"
        "      (n < 65536 && /[^A-Za-z0-9+\\/=]/.test(s)) ||"
        "      (s.indexOf('=') >= 0 && s.indexOf('=') < s.length - pad.length) ||"
        "      new Buffer(s, 'base64').toString('hex') != b.toString('hex') ||"
        "      (n > 1 && b.toString('base64', 1, n) != b.slice(1).toString('base64'))) bad.push(n); });"
        "bad.join() || 'all'";
    EXPECT_EQ(d.eval(check), "all");
    const Case cases[] = {
        {"new Buffer(0).toString('base64')", ""},
        {"new Buffer([0xfb, 0xff]).toString('base64')", "+/8="},
        {"new Buffer([0, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f, 0x41, 0x14, 0x93, 0x51,"
         " 0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f, 0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a, 0xab, 0xb2,"
         " 0xdb, 0xaf, 0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf]).toString('base64')",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    };
    expectAll(d, cases, std::size(cases));
}

TEST(Buffer, SlicesShareCopiesOverlapAndFillChecks)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kHex);
    const Case cases[] = {
        {"var b = new Buffer([1, 2, 3, 4, 5]); var s = b.slice(1, -1); s[0] = 9; hex(b) + ',' + s.length",
         "0109030405,3"},
        {"hex(b.slice(-2)) + ',' + b.slice(4, 2).length + ',' + hex(s.slice(1))", "0405,0,0304"},
        {"Buffer.isBuffer(s) && s instanceof Buffer", "true"},
        {"b.copy(b, 1, 0, 3); hex(b)", "0101090305"}, // overlapping: as if through a copy
        {"var c = new Buffer(3); c.fill(0); b.copy(c, 2); hex(c)", "000001"},
        {"b.copy(c, 0, 9); hex(c)", "000001"},
        {"try { b.copy({}); 'copied' } catch (e) { e.name }", "TypeError"},
        {"c.fill('AB'); hex(c)", "414141"},
        {"c.fill(7, 1); hex(c)", "410707"},
        {"c.fill(8, 1, 2); hex(c)", "410807"},
        {"['x', 256, -1, NaN, '\\u0100'].map(function (v) { try { c.fill(v); return 'filled' }"
         " catch (e) { return e.name } }).join()",
         "filled,RangeError,RangeError,RangeError,RangeError"},
        {"try { c.fill(1, 3); 'filled' } catch (e) { e.message }", "offset out of range"},
        {"try { c.fill(1, 2, 1); 'filled' } catch (e) { e.message }", "end before offset"},
        {"try { c.fill(1, 0, 4); 'filled' } catch (e) { e.message }", "end out of range"},
        {"hex(Buffer.concat([new Buffer([1]), b.slice(3), new Buffer(0)]))", "010305"},
        {"var one = new Buffer(1); Buffer.concat([one]) === one", "true"},
        {"Buffer.concat([]).length", "0"},
        {"try { Buffer.concat([1]); 'joined' } catch (e) { e.message }", "Invalid buffer list"},
    };
    expectAll(d, cases, std::size(cases));
}

TEST(Buffer, TypedReadsAndWrites)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kHex);
    const Case cases[] = {
        {"var b = new Buffer([0x01, 0x02, 0x03, 0x84, 0, 0, 0x80, 0x3f]);"
         "[b.readUInt8(3), b.readInt8(3), b.readUInt16LE(0), b.readUInt16BE(0), b.readInt16BE(3),"
         " b.readUInt32LE(0), b.readUInt32BE(0), b.readInt32LE(0), b.readFloatLE(4), b.readFloatBE(4)].join()",
         "132,-124,513,258,-31744,2214789633,16909188,-2080177663,1,4.600602988224807e-41"},
        {"var f = new Buffer(8); f.writeDoubleBE(-2.5, 0); hex(f) + ',' + f.readDoubleBE(0)", "C004000000000000,-2.5"},
        {"f.writeDoubleLE(1 / 3, 0); f.readDoubleLE(0) === 1 / 3", "true"},
        {"f.fill(0); f.writeUInt16BE(0xABCD, 1); f.writeInt16LE(-2, 3); f.writeInt8(-128, 5); hex(f)",
         "00ABCDFEFF800000"},
        {"f.writeUInt32LE(4294967295, 4); f.writeInt32BE(-2, 0); hex(f)", "FFFFFFFEFFFFFFFF"},
        {"f.writeFloatBE(1.5, 0); hex(f.slice(0, 4))", "3FC00000"},
        {"[[256, 'writeUInt8'], [-129, 'writeInt8'], [65536, 'writeUInt16LE'], [4294967296, 'writeUInt32BE'],"
         " [2147483648, 'writeInt32LE'], [Infinity, 'writeInt8'], [1e39, 'writeFloatLE'], [NaN, 'writeUInt8']]"
         ".map(function (c) { try { f[c[1]](c[0], 0); return 'ok' } catch (e) { return e.name } }).join()",
         "RangeError,RangeError,RangeError,RangeError,RangeError,RangeError,RangeError,RangeError"},
        {"f.writeFloatLE(NaN, 0); f.writeDoubleLE(Infinity, 0); f.readDoubleLE(0)", "Infinity"},
        {"['readUInt8', 'readUInt16LE', 'readUInt32BE', 'readDoubleLE'].map(function (m) {"
         " try { return f[m](8 - (m == 'readUInt8' ? 0 : 1)) } catch (e) { return e.name } }).join()",
         "RangeError,RangeError,RangeError,RangeError"},
        {"try { f.readUInt8(-1); 'read' } catch (e) { e.message }", "offset out of range"},
        {"try { f.writeUInt8(1, 8); 'written' } catch (e) { e.message }", "offset out of range"},
        {"try { f.readUInt8(); 'read' } catch (e) { e.name }", "RangeError"},
    };
    expectAll(d, cases, std::size(cases));
}

TEST(Buffer, NativeViewsAndTheLimit)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kHex);
    // A Buffer object made by the bindings outside any call, and the bytes of script-made ones.
    JSContext* cx = d.cx();
    {
        JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
        JSAutoRealm realm(cx, global);
        const uint8_t bytes[] = {7, 8, 9};
        JS::RootedObject made(cx, svg::getBuffer(d.doc(), cx, bytes, 3));
        ASSERT_NE(made, nullptr);
        ASSERT_TRUE(JS_DefineProperty(cx, global, "made", made, 0));
    }
    EXPECT_EQ(d.eval("Buffer.isBuffer(made) + hex(made)"), "true070809");
    EXPECT_EQ(d.eval("var fromScript = new Buffer([1, 2, 3, 4]).slice(1, 3); var plain = new Uint8Array(2); 'ok'"),
              "ok");
    {
        JS::RootedObject global(cx, svg::jsa::documentGlobal(d.doc()));
        JSAutoRealm realm(cx, global);
        JS::RootedValue v(cx);
        uint8_t* data = nullptr;
        int32_t length = -1;
        ASSERT_TRUE(JS_GetProperty(cx, global, "fromScript", &v) && v.isObject());
        ASSERT_TRUE(svg::getBufferData(cx, &v.toObject(), data, length));
        ASSERT_EQ(length, 2);
        EXPECT_EQ(data[0], 2);
        EXPECT_EQ(data[1], 3);
        ASSERT_TRUE(JS_GetProperty(cx, global, "plain", &v) && v.isObject());
        EXPECT_FALSE(svg::getBufferData(cx, &v.toObject(), data, length));
        EXPECT_EQ(length, 2); // untouched
    }
    // Native views share a storage and the last one gives its bytes back.
    {
        const uint64_t before = d.root().scriptMemoryCharged();
        svg::ScriptCallScope scope(d.doc(), d.doc()->currentTime());
        const uint8_t bytes[] = {1, 2, 3, 4};
        svg::uBuffer whole(cx, bytes, 4);
        ASSERT_NE(whole.data, nullptr);
        EXPECT_EQ(d.root().scriptMemoryCharged(), before + 4);
        svg::uBuffer part(whole, 1, 3);
        svg::uBuffer clipped(whole, 9, -1); // from past the end: empty
        EXPECT_EQ(clipped.length, 0);
        clipped.finalize();
        whole.finalize();
        ASSERT_EQ(part.length, 2);
        EXPECT_EQ(part.data[0], 2);
        EXPECT_EQ(d.root().scriptMemoryCharged(), before + 4);
        part.finalize();
        EXPECT_EQ(d.root().scriptMemoryCharged(), before);
    }
    // Views of one large storage do not wrap a 32-bit sum: the total is refused above the limit.
    EXPECT_EQ(d.eval("var big = new Buffer(64 << 20); var parts = [big, big, big, big, big, big, big, big,"
                     " big, big, big, big, big, big, big, big, big, big, big, big, big, big, big, big, big,"
                     " big, big, big, big, big, big, big, big, big, big, big, big, big, big, big, big, big,"
                     " big, big, big, big, big, big, big, big, big, big, big, big, big, big, big, big, big,"
                     " big, big, big, big, big];"
                     "try { Buffer.concat(parts).length } catch (e) { e.name }"),
              "RangeError");
    // Unreachable buffers give their bytes back: a gigabyte of short-lived ones fits the limit.
    EXPECT_EQ(d.eval("for (var i = 0; i < 1024; ++i) new Buffer(1 << 20)[5] = i; 'all made'"), "all made");
    // Every Buffer counts against the limit: a script cannot hold more than it in buffers.
    EXPECT_EQ(d.eval("big = null; parts = null; var held = []; try { for (var i = 0; i < 100000; ++i)"
                     " held.push(new Buffer(1 << 20)); 'all made' } catch (e) { e.name + (held.length < 10000) }"),
              "RangeErrortrue");
    d.eval("held = null;");
}

} // namespace

namespace {

// The integer readers run in script with the native behind them: every offset of every reader
// on a buffer of all byte patterns, hot (so the compiled form runs), gives what the native
// gives, and the odd receivers and offsets still raise the native's errors.
TEST(Buffer, ScriptReadersAnswerAsTheNatives)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    const std::string compare =
        "var names = ['readUInt8', 'readInt8', 'readUInt16LE', 'readUInt16BE', 'readInt16LE', 'readInt16BE',"
        " 'readUInt32LE', 'readUInt32BE', 'readInt32LE', 'readInt32BE'];"
        "var b = new Buffer(259); for (var i = 0; i < 259; ++i) b[i] = (i * 97 + 13) & 255;"
        "function native(name, o) { var bytes = [];"
        "  var w = name.indexOf('8') > 0 ? 1 : name.indexOf('16') > 0 ? 2 : 4, le = name.indexOf('BE') < 0;"
        "  var v = 0; for (var k = 0; k < w; ++k) v = v * 256 + b[o + (le ? w - 1 - k : k)];"
        "  if (name.indexOf('UInt') < 0 && v >= Math.pow(2, 8 * w - 1)) v -= Math.pow(2, 8 * w); return v; }"
        "var bad = 0; for (var round = 0; round < 30; ++round) names.forEach(function (n) {"
        "  for (var o = 0; o + 4 <= 259; ++o) if (b[n](o) !== native(n, o)) ++bad; });"
        "String(bad)";
    EXPECT_EQ(d.eval(compare), "0");
    const Case cases[] = {
        {"try { b.readUInt32LE(256); 'read' } catch (e) { e.message }", "offset out of range"},
        {"try { b.readUInt16BE(1.5); 'read' } catch (e) { e.message }", "offset out of range"},
        {"try { b.readInt8(-1); 'read' } catch (e) { e.message }", "offset out of range"},
        {"try { b.readInt8(); 'read' } catch (e) { e.message }", "offset out of range"},
        {"String(b.readUInt8('3') === b[3])", "true"},
        {"try { Buffer.prototype.readUInt8.call(new Uint8Array(4), 0); 'read' } catch (e) { e.message }",
         "offset out of range"},
        {"try { Buffer.prototype.readUInt8.call(Object.create(Buffer.prototype), 0); 'read' } "
         "catch (e) { e.message }",
         "offset out of range"},
        {"[Buffer.prototype.readUInt32LE.name, Buffer.prototype.readUInt32LE.length, "
         "Object.keys(Buffer.prototype).indexOf('readUInt8')].join()",
         "readUInt32LE,1,-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
}

} // namespace
