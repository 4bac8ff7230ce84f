/*
 * Checks the composer that turns key sequences, such as Compose followed by an apostrophe and e,
 * into single characters. A composer holds the sequence typed so far, and lookup takes one key at
 * a time, giving 0 while it waits or drops keys and a character when one is ready. Further tests
 * check the sequence comparisons, the order and layout of the static table that holds the
 * sequences, and, where xkbcommon is available, that the table matches the system's Compose file
 * and behaves as xkbcommon does.
 */
#include "device/svgrender/InputKeyComposer.h"

#include "device/svglib/dom/KeyIdentifier.h"

#include <gtest/gtest.h>

#include <glib.h>

#if QOV_HAVE_XKBCOMMON
#include "device/svgrender/tools/ComposeSource.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#endif

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCompose = svg::kNamedKeyBase + 18;
constexpr int kNumLock = svg::kNamedKeyBase + 82;
constexpr int kShift = svg::kNamedKeyBase + 97;
constexpr int kEnter = svg::KEY_ENTER;
const char* const kComposeFile = "/usr/share/X11/locale/en_US.UTF-8/Compose";

// keys and out run in parallel, so out also fixes what the composer gives in the middle of a
// sequence, not just at its end.
struct ComposeCase {
    const char* what;
    std::vector<int> keys;
    std::vector<int> out; // what each key gives
};

class InputKeyComposerCases : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(InputKeyComposerCases, givesTheTextOfEachKey)
{
    // One composer serves the whole row, because the state kept between keys is what is being
    // tested.
    InputKeyComposer c;
    const ComposeCase& p = GetParam();
    // Stops before the loop, which would otherwise read past the end of out when the lists differ
    // in length.
    ASSERT_EQ(p.keys.size(), p.out.size());
    for (size_t i = 0; i < p.keys.size(); ++i)
        EXPECT_EQ(c.lookup(p.keys[i]), p.out[i]) << p.what << ", key " << i;
}

// A key that no row continues with is swallowed along with the pending sequence: after Compose and
// q, the z starts afresh and passes. Ignored keys such as Shift give 0 but leave the sequence
// standing, while Enter gives 0 and clears it, so the e after it is plain. A starter that is a
// whole row by itself gives its result at once.
INSTANTIATE_TEST_SUITE_P(
    Part, InputKeyComposerCases,
    ::testing::Values(ComposeCase{"plain keys pass", {'a', 'Z', ' '}, {'a', 'Z', ' '}},
                      ComposeCase{"compose ' e", {kCompose, '\'', 'e'}, {0, 0, 0xE9}},
                      ComposeCase{
                          "ignored keys do not break", {kCompose, kNumLock, '\'', kShift, 'e'}, {0, 0, 0, 0, 0xE9}},
                      ComposeCase{"no row continues with q", {kCompose, 'q', 'z'}, {0, 0, 'z'}},
                      ComposeCase{"dead acute e", {0x301, 'e'}, {0, 0xE9}},
                      ComposeCase{"dead acute space", {0x301, ' '}, {0, '\''}},
                      ComposeCase{"dead grave space", {0x300, ' '}, {0, '`'}},
                      ComposeCase{"dead acute twice", {0x301, 0x301}, {0, 0xB4}},
                      ComposeCase{"dead diaeresis u", {0x308, 'u'}, {0, 0xFC}},
                      ComposeCase{"compose space space", {kCompose, ' ', ' '}, {0, 0, 0xA0}},
                      ComposeCase{"compose o c", {kCompose, 'o', 'c'}, {0, 0, 0xA9}},
                      ComposeCase{"compose = e", {kCompose, '=', 'e'}, {0, 0, 0x20AC}},
                      ComposeCase{"compose e =", {kCompose, 'e', '='}, {0, 0, 0x20AC}},
                      ComposeCase{"compose s s", {kCompose, 's', 's'}, {0, 0, 0xDF}},
                      ComposeCase{"compose 1 2", {kCompose, '1', '2'}, {0, 0, 0xBD}},
                      ComposeCase{"compose - - -", {kCompose, '-', '-', '-'}, {0, 0, 0, 0x2014}},
                      ComposeCase{"one-key rows", {0x17FB, 0x17FF}, {0x17BB, 0x17B6}},
                      ComposeCase{"enter drops a composition", {kCompose, '\'', kEnter, 'e'}, {0, 0, 0, 'e'}},
                      ComposeCase{"control keys give nothing", {kEnter, 0x1B, 0x08, 0x09, 0x7F}, {0, 0, 0, 0, 0}},
                      ComposeCase{"a lone starter then a stranger drops both", {0x301, 'q', 'x'}, {0, 0, 'x'}}));

// Sequences end at a 0. testMatch gives 1 when both are equal, 0 when the first is a proper
// beginning of the second, and -1 otherwise, so the order of the arguments matters: {1} against
// {1, 2} gives 0, but {1, 2} against {1} gives -1.
TEST(InputKeyComposerTest, comparesSequences)
{
    struct {
        std::vector<unsigned> a, b;
        bool less;
        int match;
    } cases[] = {
        {{1, 2, 0}, {1, 2, 0}, false, 1},        {{1, 0}, {1, 2, 0}, true, 0},     {{1, 2, 0}, {1, 0}, false, -1},
        {{1, 3, 0}, {1, 2, 0}, false, -1},       {{1, 2, 0}, {1, 3, 0}, true, -1}, {{0}, {0}, false, 1},
        {{0x110012u, 0}, {0x300, 0}, false, -1}, // unsigned order
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputKeyComposer::seqLess(c.a.data(), c.b.data()), c.less);
        EXPECT_EQ(InputKeyComposer::testMatch(c.a.data(), c.b.data()), c.match);
    }
}

// Control characters, including 0x7F and 0x9F from the upper control range, give 0, and so does
// anything above the last Unicode code point, 0x10FFFF.
TEST(InputKeyComposerTest, textSymbolIsAPrintableCharacter)
{
    EXPECT_EQ(InputKeyComposer::getTextSymbol('a'), 'a');
    EXPECT_EQ(InputKeyComposer::getTextSymbol(0x10FFFF), 0x10FFFF);
    for (int k : {0, -1, 0x1B, 0x7F, 0x9F, 0x110000, kEnter})
        EXPECT_EQ(InputKeyComposer::getTextSymbol(k), 0) << k;
}

TEST(InputKeyComposerTest, tableIsSortedUniqueAndStartsOnlyWithStarters)
{
    const auto* rows = InputKeyComposer::s_aiComposeTable;
    const size_t n = InputKeyComposer::s_nComposeRows;
    ASSERT_GT(n, 4000u);
    const auto* st = InputKeyComposer::s_aiComposeStarters;
    const size_t ns = InputKeyComposer::s_nComposeStarters;
    ASSERT_EQ(ns, 38u);
    // The starters have to be in ascending order for the binary search on each row's first key
    // below.
    EXPECT_TRUE(std::is_sorted(st, st + ns));
    EXPECT_EQ(st[ns - 1], static_cast<unsigned>(kCompose));
    EXPECT_TRUE(std::is_sorted(InputKeyComposer::s_aiComposeIgnored,
                               InputKeyComposer::s_aiComposeIgnored + InputKeyComposer::s_nComposeIgnored));
    std::vector<unsigned> firsts;
    for (size_t i = 0; i < n; ++i) {
        const auto& r = rows[i];
        // A row holds its keys from index 0, ended by a 0, and its result at index 6. Index 5 is
        // always 0, so a sequence has at most five keys.
        EXPECT_EQ(r[5], 0u) << i;
        EXPECT_NE(r[6], 0u) << i;
        EXPECT_NE(r[0], 0u) << i;
        EXPECT_TRUE(std::binary_search(st, st + ns, r[0])) << "row " << i << " starts with " << r[0];
        firsts.push_back(r[0]);
        if (i > 0) {
            // Strictly less than its successor means both sorted and free of duplicates. Comparing
            // neighbours is also enough for the next check, because a sequence sorts directly
            // before the first one that extends it.
            EXPECT_TRUE(InputKeyComposer::seqLess(rows[i - 1], r)) << i;
            // A row continuing the previous one could never be reached.
            EXPECT_NE(InputKeyComposer::testMatch(rows[i - 1], r), 0) << i;
        }
    }
    // Every starter but the dead perispomeni (written as dead tilde in this revision of the
    // definitions) begins at least one row.
    for (size_t s = 0; s < ns; ++s) {
        if (st[s] != 0x342) {
            // firsts can be searched this way because it was filled in row order, and sorted rows
            // have ascending first keys.
            EXPECT_TRUE(std::binary_search(firsts.begin(), firsts.end(), st[s])) << std::hex << st[s];
        }
    }
}

#if QOV_HAVE_XKBCOMMON
// A file that cannot be opened gives an empty string, so a comparison with real content fails.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(InputKeyComposerTest, committedTableEqualsAFreshGeneration)
{
    // The system file may be absent, and then there is nothing to compare with, so the test is
    // skipped rather than failed.
    if (!std::ifstream(kComposeFile))
        GTEST_SKIP() << "no " << kComposeFile << " (libx11-data)";
    auto rows = composegen::convert(composegen::parseComposeFile(kComposeFile));
    std::string fresh = composegen::writeTableSource(rows, "libX11's en_US.UTF-8 Compose file");
    std::string committed = readFile(std::string(QOV_SOURCE_DIR) + "/device/svgrender/InputComposeTable.cpp");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole source files.
    EXPECT_TRUE(fresh == committed) << "regenerate with compose-table-gen";
    EXPECT_EQ(rows.size(), InputKeyComposer::s_nComposeRows);
}

// Every kept row composes in xkbcommon, fed by the keysyms of its definition over the same
// file, to the row's result; our composer gives the same from the converted keys.
TEST(InputKeyComposerTest, everyRowComposesAsXkbcommonDoes)
{
    if (!std::ifstream(kComposeFile))
        GTEST_SKIP() << "no " << kComposeFile << " (libx11-data)";
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                   xkb_context_unref);
    FILE* f = std::fopen(kComposeFile, "r");
    ASSERT_TRUE(f);
    std::unique_ptr<xkb_compose_table, decltype(&xkb_compose_table_unref)> table(
        xkb_compose_table_new_from_file(ctx.get(), f, "en_US.UTF-8", XKB_COMPOSE_FORMAT_TEXT_V1,
                                        XKB_COMPOSE_COMPILE_NO_FLAGS),
        xkb_compose_table_unref);
    // The file is closed before the table is checked, so a failed parse does not leave it open.
    std::fclose(f);
    ASSERT_TRUE(table);
    std::unique_ptr<xkb_compose_state, decltype(&xkb_compose_state_unref)> state(
        xkb_compose_state_new(table.get(), XKB_COMPOSE_STATE_NO_FLAGS), xkb_compose_state_unref);

    auto rows = composegen::convert(composegen::parseComposeFile(kComposeFile));
    ASSERT_GT(rows.size(), 4000u);
    size_t mismatches = 0;
    for (const auto& row : rows) {
        // The state remembers earlier keys, so without a reset one row would run into the next.
        xkb_compose_state_reset(state.get());
        for (const auto& name : row.source.keysyms)
            xkb_compose_state_feed(state.get(), xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS));
        char utf8[64] = {};
        xkb_compose_state_get_utf8(state.get(), utf8, sizeof utf8);
        // An empty buffer means that nothing was composed and counts as 0; otherwise the first
        // character is decoded.
        gunichar want = utf8[0] ? g_utf8_get_char(utf8) : 0;
        if (xkb_compose_state_get_status(state.get()) != XKB_COMPOSE_COMPOSED || want != row.values[6]) {
            // Details are printed for the first nine mismatches only, while the count goes on for
            // the final check.
            if (++mismatches < 10)
                ADD_FAILURE() << "line " << row.source.line << ": xkbcommon gives U+" << std::hex << want
                              << ", the table U+" << row.values[6];
        }
        // A fresh composer for each row keeps a failed sequence from disturbing the rows after it.
        InputKeyComposer ours;
        int got = 0;
        // Feeds the keys up to the ending 0. got is overwritten by each key, so it ends up with
        // the last key's answer, where the composed character is due.
        for (size_t k = 0; k < 6 && row.values[k]; ++k)
            got = ours.lookup(static_cast<int>(row.values[k]));
        EXPECT_EQ(static_cast<unsigned>(got), row.values[6]) << "line " << row.source.line;
    }
    EXPECT_EQ(mismatches, 0u);
}
#endif

} // namespace
