// parseCSV2's array rows beside python's csv module (default dialect) on real-world-shaped
// texts where the rules agree: quoted separators, line breaks inside quotes, doubled quotes,
// CRLF line ends, blank lines (python's empty rows left out), UTF-8 cells. Cells without
// surrounding spaces and lines without a trailing separator (there the rules differ by design:
// ours trims spaces around unquoted cells and adds no empty last cell). A missing python3 fails.
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The engine is started by the slow binary's environment (BufferNodeSlowTest.cpp).

const char* const kTexts[] = {
    "id,name,price\n1,apple,1.50\n2,\"pear, green\",2\n3,\"6\"\" screen\",300\n",
    "title,body\r\n\"Opening\",\"Doors open at 9\r\nLast entry 17:00\"\r\nClosed,\"\"\r\n",
    "a,b\n\n\n1,2\n\"x\ny\",3\n",
    "city,note\nK\xc3\xb6ln,\"caf\xc3\xa9, bar\"\nZ\xc3\xbcrich,\xe2\x82\xac 5\n",
    "q\n\"\"\"quoted\"\"\"\n\"a\"\"b\"\"c\"\n",
};

TEST(CSVPython, ArrayRowsAgreeWithPythonsReader)
{
    if (svg::testing::capture("command -v python3").empty())
        FAIL() << "no python3 on PATH";
    svg::testing::ScratchDir dir("csv-python");
    scripttest::ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    int i = 0;
    for (const char* text : kTexts) {
        const std::string file = dir.file("t" + std::to_string(i++) + ".csv");
        std::ofstream(file, std::ios::binary) << text;
        const std::string peer = svg::testing::capture(
            "python3 -c 'import csv, json, sys; f = open(sys.argv[1], newline=\"\", encoding=\"utf-8\"); "
            "print(json.dumps([r for r in csv.reader(f) if r], ensure_ascii=False, separators=(\",\", \":\")))' '" +
            file + "'");
        // The same text handed to the script as a string literal.
        const std::string literal = scripttest::scriptLiteral(text);
        EXPECT_EQ(d.eval("JSON.stringify(parseCSV2(" + literal + ", ',', 'json'))") + "\n", peer) << text;
    }
}

} // namespace
