// Buffer beside node: the same expressions (valid input only, where both agree by design) give
// the same bytes and numbers: hex, utf8, ucs2, binary and strict base64 both ways, every typed
// reader and writer in both byte orders, slice sharing, overlapping copy and fill. Hex is
// compared in lower case (ours writes upper case). A missing `node` on PATH fails the test.
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { svg::init(false); }
    void TearDown() override { svg::fini(); }
};

[[maybe_unused]] ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Helpers both sides define: h gives the bytes in lower-case hex, r the readers' results.
const char kPrelude[] =
    "function h(b) { return b.toString('hex').toLowerCase(); }\n"
    "var P = [0x01, 0x82, 0x7f, 0xff, 0x00, 0x80, 0x3f, 0xc0, 0x55, 0xaa];\n"
    "function readAll(b, at) { var out = []; ['readUInt8', 'readInt8', 'readUInt16LE', 'readUInt16BE',"
    " 'readInt16LE', 'readInt16BE', 'readUInt32LE', 'readUInt32BE', 'readInt32LE', 'readInt32BE',"
    " 'readFloatLE', 'readFloatBE', 'readDoubleLE', 'readDoubleBE'].forEach(function (m) {"
    " out.push(m + '=' + b[m](at)); }); return out.join(' '); }\n"
    "function w(m, v, n) { var b = new Buffer(n + 2); b.fill(0xee); b[m](v, 1); return h(b); }\n";

const char* const kCases[] = {
    "h(new Buffer('68c3a9FF00', 'hex'))",
    "h(new Buffer('h\\u00e9\\u20ac\\ud83d\\ude00 x'))",
    "h(new Buffer('a\\u00e9\\u20ac\\ud83d\\ude00', 'ucs2'))",
    "h(new Buffer('a\\u00e9\\u00ff', 'binary'))",
    "h(new Buffer('AQIDBA==', 'base64')) + '|' + h(new Buffer('AQID', 'base64')) + '|' + "
    "h(new Buffer('AQ==', 'base64')) + '|' + h(new Buffer('/+8=', 'base64'))",
    "[0, 1, 2, 3, 4, 5, 6].map(function (n) { return new Buffer(P.slice(0, n)).toString('base64'); }).join()",
    "escape(new Buffer([0x68, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80]).toString())",
    "escape(new Buffer([0x61, 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde]).toString('ucs2'))",
    "escape(new Buffer(P).toString('binary'))",
    "new Buffer(P).toString('hex', 2, 5).toLowerCase() + '|' + new Buffer(P).toString('base64', 1, 4)",
    "Buffer.byteLength('h\\u00e9\\u20ac') + ',' + Buffer.byteLength('abcd', 'ucs2') + ',' + "
    "Buffer.byteLength('AQIDBA==', 'base64') + ',' + Buffer.byteLength('00ff', 'hex')",
    "var b = new Buffer(8); b.fill(0); [b.write('h\\u00e9'), b.write('zz', 4), b.write('0aff', 5, 2, 'hex'),"
    " h(b)].join()",
    "readAll(new Buffer(P), 0)",
    "readAll(new Buffer(P), 1)",
    "readAll(new Buffer(P), 2)",
    "[w('writeUInt8', 200, 1), w('writeInt8', -100, 1), w('writeUInt16LE', 0xbeef, 2),"
    " w('writeUInt16BE', 0xbeef, 2), w('writeInt16LE', -2, 2), w('writeInt16BE', -300, 2)].join()",
    "[w('writeUInt32LE', 0xdeadbeef, 4), w('writeUInt32BE', 0xdeadbeef, 4), w('writeInt32LE', -2, 4),"
    " w('writeInt32BE', -123456789, 4)].join()",
    "[w('writeFloatLE', 1.5, 4), w('writeFloatBE', -0.1, 4), w('writeDoubleLE', Math.PI, 8),"
    " w('writeDoubleBE', -1e300, 8), w('writeFloatBE', Infinity, 4), w('writeDoubleLE', -0, 8)].join()",
    "var s = new Buffer(P); var t = s.slice(2, 6); t[0] = 9; s[3] = 8; h(s) + '|' + h(t) + '|' + "
    "h(s.slice(-3)) + '|' + h(s.slice(7, 2))",
    "var c = new Buffer(P); c.copy(c, 2, 0, 6); h(c)",
    "var c2 = new Buffer(P); c2.copy(c2, 0, 3); h(c2)",
    "var d = new Buffer(4); d.fill(0); new Buffer(P).copy(d, 1, 5); h(d)",
    "var f = new Buffer(6); f.fill(7); f.fill(0x41, 2); f.fill(9, 1, 3); h(f)",
    "h(Buffer.concat([new Buffer([1, 2]), new Buffer(P).slice(8), new Buffer(0)]))",
    "Buffer.isBuffer(new Buffer(1)) + ',' + Buffer.isBuffer(new Uint8Array(1)) + ',' + Buffer.isEncoding('hex')",
};

// A case as a script string literal.
std::string quoted(const char* text)
{
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' || *p == '"')
            out += '\\';
        out += *p;
    }
    return out + "\"";
}

// The script that gives a case's value as the JSON of its text (or "threw <name>").
std::string valueOf(const char* text)
{
    return "(function () { var v; try { v = String((0, eval)(" + quoted(text) +
           ")); } catch (e) { v = 'threw ' + e.name; } return JSON.stringify(v); })()";
}

TEST(BufferNode, SameBytesAndNumbers)
{
    if (svg::testing::capture("command -v node").empty())
        FAIL() << "no node on PATH";
    svg::testing::ScratchDir dir("buffer-node");
    // The cases run as a classic script in node's global scope, as they do here.
    const std::string program = dir.file("run.js");
    {
        std::ofstream out(dir.file("cases.js"));
        out << kPrelude;
        for (const char* c : kCases)
            out << "console.log(" << valueOf(c) << ");\n";
        std::ofstream(program) << "require('vm').runInThisContext(require('fs').readFileSync(__dirname + "
                                  "'/cases.js', 'utf8'));\n";
    }
    const std::string nodeOut = svg::testing::capture("node --no-deprecation '" + program + "' 2>/dev/null");
    std::vector<std::string> peer;
    std::istringstream lines(nodeOut);
    for (std::string line; std::getline(lines, line);)
        peer.push_back(line);
    ASSERT_EQ(peer.size(), std::size(kCases)) << nodeOut;

    scripttest::ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval(kPrelude);
    for (size_t i = 0; i < std::size(kCases); ++i)
        EXPECT_EQ(d.eval(valueOf(kCases[i])), peer[i]) << kCases[i];
}

} // namespace
