// Plain ECMAScript through the document engine prints what the engine's own shell prints:
// local dates across daylight-saving changes in two zones, astral characters, JSON and regular
// expressions.
#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using scripttest::ScriptDocument;

std::string shell(const std::string& tz, const std::string& expression)
{
    svg::testing::ScratchDir dir("js102");
    const std::string file = dir.file("snippet.js");
    std::ofstream(file) << "print(String(" << expression << "));\n";
    std::string out = svg::testing::capture("TZ=" + tz + " js102 -f " + file);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class ZoneScope {
public:
    explicit ZoneScope(const char* tz)
    {
        const char* old = std::getenv("TZ");
        m_bHad = old != nullptr;
        if (old)
            m_strOld = old;
        setenv("TZ", tz, 1);
    }
    ~ZoneScope()
    {
        if (m_bHad)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
    }

private:
    bool m_bHad = false;
    std::string m_strOld;
};

const char* const kSnippets[] = {
    // The night of the spring change, the hour that does not exist, and the autumn hour twice.
    "new Date(2024, 2, 31, 2, 30).toString()",
    "new Date(2024, 2, 10, 2, 30).getHours()",
    "new Date(2024, 9, 27, 1, 30).getTimezoneOffset() + ' ' + new Date(2024, 9, 27, 3, 30).getTimezoneOffset()",
    "new Date(Date.UTC(2024, 9, 27, 0, 30)).toString()",
    "new Date(Date.UTC(2024, 10, 3, 5, 30)).getHours()",
    "new Date(1700000000000).toLocaleString('en-US')",
    "new Date(2024, 0, 1).toISOString()",
    "new Date(-1).getSeconds() + ':' + new Date(-1).getMilliseconds()",
    // Astral characters and their code units.
    "'\\u{1F600}x'.length + ' ' + '\\u{1F600}'.codePointAt(0) + ' ' + [...'a\\u{1F600}b'].length",
    "String.fromCodePoint(0x1D11E).charCodeAt(1)",
    "encodeURIComponent('\\u{1F600}')",
    // JSON.
    "JSON.stringify({b: [1, 'two', null, {c: true}], a: 1.5e-7, u: '\\u2028\\ud800'})",
    "JSON.stringify(JSON.parse('{\"x\": [1e400, -0, 0.1]}'))",
    // Regular expressions.
    "'2024-03-31T02:30'.replace(/(\\d+)-(\\d+)-(\\d+)/, '$3.$2.$1')",
    "/\\p{Lu}+/u.exec('abcÄÖÜdef')[0]",
    "'aBc'.match(/(?<first>a)(?<rest>.*)/i).groups.rest",
    "'x'.padStart(5, 'ab') + [1, 2, 3].includes(2) + Object.entries({k: 1}).join()",
};

TEST(Js102Compare, SnippetsPrintAsInTheShell)
{
    ASSERT_NE(shell("UTC", "1 + 1"), "") << "js102 is missing";
    for (const char* tz : {"Europe/Berlin", "America/New_York"}) {
        ZoneScope zone(tz);
        ScriptDocument d;
        ASSERT_TRUE(d.opened());
        for (const char* snippet : kSnippets)
            EXPECT_EQ(d.eval(std::string("String(") + snippet + ")"), shell(tz, snippet)) << tz << ": " << snippet;
        // The player's own local offset agrees with the engine's on both sides of both changes.
        for (int64_t ms : {1704067200000LL, 1711846800000LL, 1711850400000LL, 1719792000000LL, 1729990800000LL,
                           1729994400000LL, 1730613600000LL, -86400000LL}) {
            const std::string engine = d.eval("String(-new Date(" + std::to_string(ms) + ").getTimezoneOffset())");
            EXPECT_EQ(std::to_string(svg::QOV_DSTOffset(ms * 1000) / 60000000), engine) << tz << " at " << ms;
        }
    }
}

} // namespace
