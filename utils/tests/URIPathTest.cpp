/*
 * Checks URI::Path, a list of decoded segments with an absolute flag and a directory flag. Parsing
 * splits the text at '/' before it decodes, so an escaped slash stays inside its segment, and the
 * text forms differ in what they escape again. The tests then cover dot removal, resolving,
 * relative paths, comparison and cutting. The last ones cover file names, where a segment that
 * would read differently as part of a file name makes the result empty.
 */
#include "utils/URI.h"

#include <gtest/gtest.h>

namespace {

using Path = URI::Path;
using Segs = std::vector<std::string>;

// Builds a path from escaped URI path text (the parser is tested on its own below).
Path P(const char* text)
{
    Path p;
    // EXPECT and not ASSERT, since gtest's ASSERT can be used only in functions returning void.
    // After a failed parse the test goes on with whatever p holds.
    EXPECT_NE(p.parseFromURI(text, false), nullptr) << text;
    return p;
}

// Prints in the escaped form, which shows both flags and keeps an escaped slash apart from a
// separator, so one string comparison covers segments and flags together.
std::string S(const Path& p)
{
    return p.toEscapedURIPath();
}

TEST(URIPathTest, parsesEscapedTextIntoDecodedSegments)
{
    struct Case {
        const char* text;
        bool absolute;
        bool directory;
        Segs segments;
    };
    // Empty segments are kept: "a//b" has three segments and "//" has one empty segment besides
    // its flags. "/" has no segment at all. An unescaped '?' or '#' ends the path.
    const Case cases[] = {
        {"/a%2Fb/c/", true, true, {"a/b", "c"}},
        {"a//b", false, false, {"a", "", "b"}},
        {"/", true, true, {}},
        {"", false, false, {}},
        {"a/", false, true, {"a"}},
        {"//", true, true, {""}},
        {"/%00x", true, false, {std::string("\0x", 2)}},
        {"/a?b/c", true, false, {"a"}},
        {"a#b", false, false, {"a"}},
    };
    for (const Case& c : cases) {
        Path p;
        ASSERT_NE(p.parseFromURI(c.text, false), nullptr) << c.text;
        EXPECT_EQ(p.isAbsolute(), c.absolute) << c.text;
        EXPECT_EQ(p.isDirectory(), c.directory) << c.text;
        EXPECT_EQ(p.getSegments(), c.segments) << c.text;
    }
    Path bad;
    EXPECT_EQ(bad.parseFromURI("a%zz", false), nullptr);
    // This form has no null to return, so an invalid escape gives the Empty path, the same as
    // empty text does.
    EXPECT_EQ(Path::fromEscapedURIPath("/a/%4").compare(Path::Empty), 0);
    EXPECT_EQ(Path::fromEscapedURIPath("/").compare(Path::Root), 0);
    const char* text = "/x/y?q";
    // The returned pointer leads into the caller's text, at the first character not taken, and so
    // outlives the temporary Path.
    EXPECT_STREQ(Path().parseFromURI(text, false), "?q");
}

TEST(URIPathTest, bracketModeKeepsRunsWhole)
{
    Path p;
    // Inside the run '/', '?' and '#' are plain characters and split nothing, while "%41" behind
    // it is decoded. The path therefore ends at the second '?', not the first.
    const char* end = p.parseFromURI("/a[[b/c?d#e]]%41/f?g", true);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end, "?g");
    EXPECT_EQ(p.getSegments(), (Segs{"a[[b/c?d#e]]A", "f"}));
    EXPECT_EQ(p.toEscapedURIPath(true), "/a[[b/c?d#e]]A/f");
    Path q;
    EXPECT_NE(q.parseFromURI("[[%zz]]", true), nullptr);
    EXPECT_EQ(q.getSegments(), (Segs{"[[%zz]]"}));
}

TEST(URIPathTest, textFormsEscapeSegmentsByForm)
{
    Path p = P("/a%2Fb/c/");
    EXPECT_EQ(p.toEscapedURIPath(), "/a%2Fb/c/");
    // toString joins the decoded segments without escaping, so the segment "a/b" looks like two.
    // This form is for display; parsing it again could give another path.
    EXPECT_EQ(p.toString(), "/a/b/c/");
    EXPECT_EQ(p.toUserURIPath(), "/a%2Fb/c/");

    Path seg("a@b+c", false);
    EXPECT_EQ(seg.toEscapedURIPath(), "a%40b%2Bc");
    // The second flag leaves '+' raw but still escapes '@'.
    EXPECT_EQ(seg.toEscapedURIPath(false, true), "a%40b+c");
    // The canonical form escapes ':', '(' and ')' too, which toEscapedURIPath leaves raw in the
    // next check.
    EXPECT_EQ(Path("a:b(c)", false).toCanonicalURIPath(), "a%3Ab%28c%29");
    EXPECT_EQ(Path("!$&'()*,;=:~", false).toEscapedURIPath(), "!$&'()*,;=:~");
    EXPECT_EQ(Path("a b%\xC3\xA9?#\t", false).toEscapedURIPath(), "a%20b%25%C3%A9%3F%23%09");
    EXPECT_EQ(Path("a b%\xC3\xA9?#\t@:", false).toUserURIPath(), "a b%25\xC3\xA9%3F%23%09@:");

    EXPECT_EQ(Path::Root.toString(), "/");
    EXPECT_EQ(Path::Empty.toString(), "");
    // A relative directory without segments prints as "./", because "" already stands for Empty
    // and "/" for the root.
    Path relDir;
    relDir.setDirectory(true);
    EXPECT_EQ(relDir.toString(), "./");
    Path absNoDir;
    absNoDir.setAbsolute(true);
    EXPECT_EQ(absNoDir.toString(), "/");
}

TEST(URIPathTest, removeDotSegmentsByMode)
{
    struct Case {
        const char* path;
        // When true, a ".." with nothing left to remove is dropped and the result is absolute:
        // "a/../../b" becomes "/b". When false it is kept at the front, giving "../b".
        bool absoluteMode;
        const char* result;
    };
    // A final dot segment that is removed leaves a directory, so "a/.." gives "./". A final ".."
    // that is kept remains a plain last segment, so "../.." gets no slash.
    const Case cases[] = {
        {"a/../../b", false, "../b"},
        {"a/../../b", true, "/b"},
        {"a/.", false, "a/"},
        {"a/..", false, "./"},
        {"../..", false, "../.."},
        {"../../", false, "../../"},
        {"a/b/../../..", false, ".."},
        {"/../x", false, "/../x"}, // relative mode keeps leading ".." of an absolute path
        {"/../x", true, "/x"},
        {"/a/./b/../c/.", true, "/a/c/"},
        {"", true, "/"},
        {"./", false, "./"},
        {"a/.b/..c/...", false, "a/.b/..c/..."},
    };
    for (const Case& c : cases) {
        Path p = P(c.path);
        p.removeDotSegments(c.absoluteMode);
        EXPECT_EQ(S(p), c.result) << c.path << (c.absoluteMode ? " absolute" : " relative");
    }
}

TEST(URIPathTest, resolveAgainstBase)
{
    struct Case {
        const char* ref;
        const char* base;
        const char* result;
    };
    const Case cases[] = {
        {"c", "/a/b", "/a/c"},     {"c", "/a/b/", "/a/b/c"},     {"", "/a/b/", "/a/b/"}, {"", "/a/b", "/a/b"},
        {"/x/../y", "/a/b", "/y"}, {"../../../c", "/a/b", "/c"}, {"./", "/a/b", "/a/"},
    };
    for (const Case& c : cases) {
        Path p = P(c.ref);
        // The reference is changed in place. A base that is no directory loses its last segment
        // first: "c" on "/a/b" gives "/a/c", on "/a/b/" it gives "/a/b/c". An empty reference
        // takes the base whole, last segment included.
        p.resolve(P(c.base), true);
        EXPECT_EQ(S(p), c.result) << c.ref << " against " << c.base;
    }
    Path rel = P("../x");
    // With false the result may climb out of a relative base. "a/b" offers one directory, so
    // "../x" uses it up and gives "x", while "../../x" keeps one "..".
    rel.resolve(P("a/b"), false);
    EXPECT_EQ(S(rel), "x");
    Path climb = P("../../x");
    climb.resolve(P("a/b"), false);
    EXPECT_EQ(S(climb), "../x");
}

TEST(URIPathTest, makeRelativeCountsSharedSegments)
{
    struct Case {
        const char* path;
        const char* base;
        const char* result;
    };
    // One ".." is written for each directory of the base beyond the shared lead: "/a/b/c.svg" and
    // "/a/d/e.svg" share "a", the base adds "d", hence "../b/c.svg". The last segment of a base
    // that is no directory does not count, so a path relative to itself is its own name: "b".
    const Case cases[] = {
        {"/a/b/c.svg", "/a/d/e.svg", "../b/c.svg"},
        {"/a/b", "/a/b", "b"},
        {"/a/b/", "/a/b/", "./"},
        {"/", "/a/b/", "../../"},
        {"/x", "/a/b/", "../../x"},
        {"/a/b/c", "/a/", "b/c"},
        {"/a", "/", "a"},
        {"/", "/", "./"},
        {"/x/y", "/a", "x/y"},
        {"a/b", "/a", "a/b"}, // not absolute: unchanged
    };
    for (const Case& c : cases) {
        Path p = P(c.path);
        p.makeRelative(P(c.base));
        EXPECT_EQ(S(p), c.result) << c.path << " relative to " << c.base;
    }
    Path p = P("/a/b");
    // Built by hand because parsing "/" sets the directory flag as well.
    Path base;
    base.setAbsolute(true); // "/" without the directory flag: c is 0
    p.makeRelative(base);
    EXPECT_EQ(S(p), "a/b");
}

TEST(URIPathTest, commonBaseKeepsSharedLead)
{
    struct Case {
        const char* a;
        const char* b;
        const char* result;
    };
    // Two equal paths come back unchanged; otherwise the shared lead is a directory, even if one
    // path ends there: "/x/y" and "/x/y/z" give "/x/y/". An absolute and a relative path share
    // nothing and give Empty.
    const Case cases[] = {
        {"/x/y", "/x/y", "/x/y"},
        {"/x/y", "/x/z", "/x/"},
        {"/x/y", "/x/y/z", "/x/y/"},
        {"/x/y/z", "/x/y", "/x/y/"},
        {"/x/y/", "/x/y", "/x/y/"},
        {"/x/y", "/x/y/", "/x/y/"},
        {"/x", "y", ""},
        {"/", "/a", "/"},
        {"a/b", "a/c", "a/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(Path::commonBase(P(c.a), P(c.b))), c.result) << c.a << " & " << c.b;
}

TEST(URIPathTest, compareAndBeginsWith)
{
    // Absolute paths sort before relative ones, and a path without the directory flag before the
    // same path with it.
    EXPECT_LT(P("/a").compare(P("a")), 0);
    EXPECT_LT(P("/a").compare(P("/a/")), 0);
    EXPECT_GT(P("/a/b").compare(P("/a")), 0);
    EXPECT_LT(P("/a/b").compare(P("/a/c")), 0);
    EXPECT_EQ(P("/a/b").compare(P("/a/b")), 0);
    // Names are compared as text, not by length, so "ab" comes before "b".
    EXPECT_LT(P("/ab").compare(P("/b")), 0);

    EXPECT_TRUE(P("/a/b/c").beginsWith(P("/a/b")));
    EXPECT_TRUE(P("/a/b/c").beginsWith(P("/a/b/")));
    EXPECT_TRUE(P("/a/b").beginsWith(P("/a/b")));
    // The flag matters when the lengths are equal: "/a/b" is not inside the directory "/a/b/",
    // while a longer path such as "/a/b/c" is.
    EXPECT_FALSE(P("/a/b").beginsWith(P("/a/b/")));
    EXPECT_FALSE(P("/a/b").beginsWith(P("a/b")));
    EXPECT_FALSE(P("/a").beginsWith(P("/a/b")));
    // Whole segments are compared, so "/ab" does not count as lying under "/a".
    EXPECT_FALSE(P("/ab").beginsWith(P("/a")));
}

TEST(URIPathTest, segmentQueries)
{
    EXPECT_EQ(S(P("/a").resourceDir()), "/");
    EXPECT_EQ(S(P("a").resourceDir()), "./");
    EXPECT_EQ(S(P("/a/").resourceDir()), "/a/");
    EXPECT_EQ(S(P("/a/b").resourceName()), "b");
    EXPECT_EQ(S(P("/a/b/").resourceName()), "");
    // lastSegment keeps the directory flag and so the slash, whereas lastSegmentName gives the
    // bare text.
    EXPECT_EQ(S(P("/a/b/").lastSegment()), "b/");
    EXPECT_EQ(P("/a/b").lastSegmentName(), "b");
    EXPECT_EQ(P("/").lastSegmentName(), "");
    EXPECT_TRUE(P("/a/b").contains("a"));
    EXPECT_FALSE(P("/a/b").contains("c"));

    // A top directory needs an absolute path whose first segment is a directory: "/a" names a
    // resource and "a/b" is relative, so both give Empty.
    EXPECT_EQ(S(P("/a/b").topDir()), "/a/");
    EXPECT_EQ(S(P("/a/").topDir()), "/a/");
    EXPECT_EQ(S(P("/a").topDir()), "");
    EXPECT_EQ(S(P("a/b").topDir()), "");
    EXPECT_EQ(S(P("/a/b/c").afterTopDir()), "b/c");
    EXPECT_EQ(S(P("/a/b/").afterTopDir()), "b/");
    EXPECT_EQ(S(P("/a").afterTopDir()), "");

    Path p = P("/a/b/c/");
    EXPECT_EQ(S(p.subPath(0, 2)), "/a/b/");
    // The end index is exclusive and cut to the number of segments, so 99 acts as 3 here. A part
    // that does not start at 0 is relative.
    EXPECT_EQ(S(p.subPath(1, 99)), "b/c/");
    EXPECT_EQ(S(P("/a/b/c").subPath(1, 3)), "b/c");
    // An empty range still carries the directory flag, hence "./" and not "".
    EXPECT_EQ(S(p.subPath(3, 3)), "./");
}

TEST(URIPathTest, removeRootAndBuilding)
{
    Path p = P("/a/b/c");
    EXPECT_TRUE(p.removeRoot(P("/a")));
    EXPECT_EQ(S(p), "b/c");
    Path q = P("/a");
    // The root itself may be written with or without its slash: removing "/a/" from "/a" succeeds
    // and leaves "./". beginsWith is stricter about that slash.
    EXPECT_TRUE(q.removeRoot(P("/a/")));
    EXPECT_EQ(S(q), "./");
    Path r = P("a/b");
    // A refused removal must leave the path as it was, which the next check confirms.
    EXPECT_FALSE(r.removeRoot(P("/a")));
    EXPECT_EQ(S(r), "a/b");
    Path s = P("/a/b");
    EXPECT_FALSE(s.removeRoot(P("/a/c")));
    EXPECT_EQ(S(s), "/a/b");

    Path built = Path::Root;
    // append changes the path and returns it, so calls can be chained.
    built.append("x y", true).append(Path("z", false));
    EXPECT_EQ(S(built), "/x%20y/z");
    Path dirOnly;
    // A path with no segments but with the directory flag adds nothing except that flag.
    dirOnly.setDirectory(true);
    built.append(dirOnly);
    EXPECT_EQ(S(built), "/x%20y/z/");
    // A directory has no last name to extend, so the suffix becomes a segment of its own and the
    // path stays a directory. On "/a/b" it joins the name and gives "/a/b.svg".
    built.addSuffix(".svg");
    EXPECT_EQ(S(built), "/x%20y/z/.svg/");
    Path file = P("/a/b");
    file.addSuffix(".svg");
    EXPECT_EQ(S(file), "/a/b.svg");
    // Unlike append, slash returns a new path; `file` is checked below to be unchanged.
    EXPECT_EQ(S(file.slash("c", false)), "/a/b.svg/c");
    EXPECT_EQ(S(file.slash(P("d/"))), "/a/b.svg/d/");
    EXPECT_EQ(S(file), "/a/b.svg");
    EXPECT_EQ(Path("a/b", false).numSegments(), 1u) << "a segment is not split";
    file.clear();
    EXPECT_EQ(file.compare(Path::Empty), 0);
}

TEST(URIPathTest, fromFileNameCutsWithoutDecoding)
{
    struct Case {
        const char* name;
        const char* printed; // toString
        size_t segments;
    };
    // File names are not URI text: "%20" stays three characters, repeated slashes collapse and dot
    // segments go at once. The mode is the relative one, so "/../x" keeps its ".." and has two
    // segments.
    const Case cases[] = {
        {"a//b", "a/b", 2}, {"/tmp/../x", "/x", 1}, {"/../x", "/../x", 2}, {"///a/", "/a/", 1}, {"", "", 0},
        {"/", "/", 0},      {"a%20b", "a%20b", 1},  {"./a/.", "a/", 1},    {"../a", "../a", 2},
    };
    for (const Case& c : cases) {
        Path p = Path::fromFileName(c.name);
        EXPECT_EQ(p.toString(), c.printed) << c.name;
        EXPECT_EQ(p.numSegments(), c.segments) << c.name;
    }
    // Differs from the parsed URI path "/", which is absolute and a directory.
    EXPECT_FALSE(Path::fromFileName("/").isDirectory());
    EXPECT_TRUE(Path::fromFileName("/").isAbsolute());
    EXPECT_EQ(Path::fromString("/a b").compare(Path::fromFileName("/a b")), 0);
}

TEST(URIPathTest, fileNamesRefuseSegmentsThatWouldChangeTheirMeaning)
{
    struct Case {
        const char* escaped;
        const char* fileName; // "" when refused
    };
    const Case cases[] = {
        {"/srv/a/b.svg", "/srv/a/b.svg"},
        {"/srv/..%2F..%2Fetc%2Fpasswd", ""},
        {"/srv/a%2Fb", ""},
        {"/srv/a%00.svg", ""},
        {"../a/b", ""},
        {"../../a", ""},
        {"a/%2E%2E", "./"}, // decoded ".." is a dot segment and goes in dot removal
    };
    for (const Case& c : cases) {
        Path p = P(c.escaped);
        // Dot removal works on decoded segments, so "%2E%2E" counts as "..".
        // "..%2F..%2Fetc%2Fpasswd" is one segment that contains slashes, so it is no dot segment
        // and stays; toFileName then refuses it, as it refuses a zero byte.
        p.removeDotSegments(p.isAbsolute());
        EXPECT_EQ(p.toFileName(), c.fileName) << c.escaped;
    }
    // Paths built without dot removal.
    EXPECT_EQ(Path(Segs{"a", "..", "b"}, false).toFileName(), "");
    // Even a single "." is refused: toFileName does not tidy the path, it expects dot removal to
    // have been done.
    EXPECT_EQ(Path(Segs{"a", ".", "b"}, false).toFileName(), "");
    EXPECT_EQ(Path(Segs{"..", "b"}, false).toFileName(), "");
    // Configuration names keep their leading ".." run, and only that.
    EXPECT_EQ(Path(Segs{"..", "b"}, false).toFileName(true), "../b");
    EXPECT_EQ(Path(Segs{"..", "..", "a"}, false).toFileName(true), "../../a");
    // The flag allows ".." at the front only; after a name it is refused as before.
    EXPECT_EQ(Path(Segs{"a", "..", "b"}, false).toFileName(true), "");
    // An absolute path that begins with ".." can come from relative dot removal, and it has no
    // file name either.
    Path abs(Segs{"..", "b"}, false);
    abs.setAbsolute(true);
    EXPECT_EQ(abs.toFileName(), "");
    EXPECT_EQ(abs.toString(), "/../b") << "the display form stays raw";
}

} // namespace
