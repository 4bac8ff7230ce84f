#include "utils/JSON.h"

#include "utils/tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

std::string write(const JSON& v, int indent = -1)
{
    std::string out;
    v.stringify(out, indent);
    return out;
}

JSON::Ptr parseOK(const std::string& text)
{
    JSON::Ptr v = JSON::parse(text);
    EXPECT_TRUE(v) << "text: " << text;
    return v;
}

std::string str(const JSON* v)
{
    if (v && v->type == JSON::TypeString)
        return static_cast<const std::string&>(static_cast<const JSONString&>(*v));
    return "<not a string>";
}

} // namespace

// ---- reader: what is rejected ----

class JSONRejectTest : public testing::TestWithParam<const char*> {};

TEST_P(JSONRejectTest, parseGivesNull)
{
    EXPECT_FALSE(JSON::parse(GetParam())) << "text: " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Malformed, JSONRejectTest,
                         testing::Values("", "   ", "1 2", "[1,]", "[,1]", "{,}", "[1 2]", "[1,", "{", "[", "\"abc",
                                         "{\"\":1}", "{\"a\" 1}", "{\"a\":1,}", "{a:1}", "\"a\tb\"", "\"a\nb\"",
                                         "\"\\u0000\"", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "+1", ".5", "inf", "nan",
                                         "-", "0x", "nullx", "[nullx]", "{\"a\":nullx}", "truex", "Null", "TRUE", "nul",
                                         "fals", "\xEF\xBB\xBF[]", "\v1", "\f1", "[1]]", "{\"a\":1}}", "'a'"));

// ---- reader: what is accepted, and as what ----

TEST(JSONParseTest, emptyContainersWithSurroundingSpace)
{
    auto a = parseOK(" \t\r\n[ ] ");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, JSON::TypeArray);
    EXPECT_TRUE(a->empty());
    auto o = parseOK("{}");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->type, JSON::TypeObject);
    EXPECT_EQ(o->size(), 0u);
}

TEST(JSONParseTest, laterDuplicateKeyWins)
{
    auto o = parseOK("{\"a\":1,\"a\":2}");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->size(), 1u);
    EXPECT_EQ(double(*o->get("a")), 2.0);
}

TEST(JSONParseTest, textIsReadUpToFirstNul)
{
    auto v = JSON::parse(std::string("1\0garbage", 9));
    ASSERT_TRUE(v);
    EXPECT_EQ(double(*v), 1.0);
}

struct NumberCase {
    const char* text;
    double value;
};

class JSONNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(JSONNumberTest, readsAsTheCLibraryScanDoes)
{
    auto v = JSON::parse(GetParam().text);
    ASSERT_TRUE(v) << GetParam().text;
    ASSERT_EQ(v->type, JSON::TypeNumber);
    double got = double(*v);
    if (std::isnan(GetParam().value))
        EXPECT_TRUE(std::isnan(got));
    else
        EXPECT_EQ(got, GetParam().value) << GetParam().text;
    // Whatever "%lg" makes of the text, the reader makes too.
    double ref = 0;
    int n = 0;
    ASSERT_EQ(sscanf(GetParam().text, "%lg%n", &ref, &n), 1);
    EXPECT_TRUE(got == ref || (std::isnan(got) && std::isnan(ref)));
    EXPECT_EQ(std::signbit(got), std::signbit(ref));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, JSONNumberTest,
    testing::Values(NumberCase{"0", 0}, NumberCase{"-0", -0.0}, NumberCase{"007", 7}, NumberCase{"0x1F", 31},
                    NumberCase{"-inf", -INFINITY}, NumberCase{"-nan", NAN}, NumberCase{"-infinity", -INFINITY},
                    NumberCase{"1.", 1}, NumberCase{"1e", 1}, NumberCase{"1e+", 1}, NumberCase{"1.5e3", 1500},
                    NumberCase{"1E-2", 0.01}, NumberCase{"-12.25", -12.25}, NumberCase{"1e400", INFINITY},
                    NumberCase{"1e-400", 0}, NumberCase{"4.9e-324", 4.9e-324}, NumberCase{"0x1p3", 8},
                    NumberCase{"123456789012345678901234567890", 123456789012345678901234567890.0},
                    NumberCase{"0.1", 0.1}, NumberCase{"2.2250738585072011e-308", 2.2250738585072011e-308},
                    NumberCase{"9007199254740993", 9007199254740992.0}));

TEST(JSONParseTest, numberFollowedByGarbageIsRejectedByTheCaller)
{
    EXPECT_FALSE(JSON::parse("1.5e3x"));
    EXPECT_FALSE(JSON::parse("[1..2]"));
    EXPECT_FALSE(JSON::parse("[0xg]"));
    auto v = parseOK("[1e5 , -2]");
    ASSERT_TRUE(v);
    EXPECT_EQ(double(*v->at(1)), -2.0);
}

TEST(JSONParseTest, randomDecimalsMatchTheCLibraryScan)
{
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int> exp(-330, 310);
    for (int i = 0; i < 20000; ++i) {
        char text[64];
        snprintf(text, sizeof text, "%s%llu.%llue%d", (i & 1) ? "-" : "",
                 static_cast<unsigned long long>(rng() % 100000000000ULL),
                 static_cast<unsigned long long>(rng() % 10000000000ULL), exp(rng));
        double ref = 0;
        sscanf(text, "%lg", &ref);
        auto v = JSON::parse(text);
        ASSERT_TRUE(v) << text;
        ASSERT_EQ(double(*v), ref) << text;
    }
}

struct StringCase {
    const char* text;
    const char* bytes;
};

class JSONStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(JSONStringTest, escapesDecodeToBytes)
{
    auto v = JSON::parse(GetParam().text);
    ASSERT_TRUE(v) << GetParam().text;
    EXPECT_EQ(str(v.get()), GetParam().bytes) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, JSONStringTest,
    testing::Values(StringCase{R"("\/")", "/"}, StringCase{R"("\"\\\b\f\n\r\t")", "\"\\\b\f\n\r\t"},
                    StringCase{R"("\u00e9")", "\xC3\xA9"}, StringCase{R"("\u00E9")", "\xC3\xA9"},
                    StringCase{R"("\u20ac")", "\xE2\x82\xAC"}, StringCase{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                    StringCase{R"("\ud83dx")", "?x"}, StringCase{R"("\udc00")", ""},
                    StringCase{R"("\ud83d\u0041")", "A"}, StringCase{R"("\ud83d\ud83d")", ""},
                    StringCase{"\"raw \xFF\xFE bytes\x7F\"", "raw \xFF\xFE bytes\x7F"}, StringCase{R"("")", ""}));

TEST(JSONParseTest, deepNestingIsRefusedBeyondTheLimit)
{
    std::string ok(JSON::MAX_DEPTH, '[');
    ok += std::string(JSON::MAX_DEPTH, ']');
    EXPECT_TRUE(JSON::parse(ok));
    std::string deep(JSON::MAX_DEPTH + 1, '[');
    deep += std::string(JSON::MAX_DEPTH + 1, ']');
    EXPECT_FALSE(JSON::parse(deep));
    std::string objs;
    for (int i = 0; i <= JSON::MAX_DEPTH; ++i)
        objs += "{\"a\":";
    objs += "1" + std::string(JSON::MAX_DEPTH + 1, '}');
    EXPECT_FALSE(JSON::parse(objs));
    // Far deeper than any stack would survive without the limit.
    EXPECT_FALSE(JSON::parse(std::string(1000000, '[')));
}

TEST(JSONParseTest, jsonParseAdvancesOverOneValue)
{
    const char* text = "  {\"a\":[true,false,null]} rest";
    const char* p = text;
    auto v = JSON::json_parse(p);
    ASSERT_TRUE(v);
    EXPECT_STREQ(p, " rest");
    EXPECT_EQ(v->getPath("a.1")->type, JSON::TypeBoolean);
    EXPECT_FALSE(bool(*v->getPath("a.1")));
}

// ---- writer ----

TEST(JSONWriteTest, indentedAndOneLineLayouts)
{
    auto o = JSON::Object();
    auto a = JSON::Array();
    a->push(JSON::Number(1));
    a->push(JSON::Number(2));
    o->set("a", std::move(a));
    o->set("b", JSON::Object());
    EXPECT_EQ(write(*o, 0), "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t],\n\t\"b\": { }\n}");
    EXPECT_EQ(write(*o, -1), "{ \"a\": [ 1, 2 ], \"b\": { } }");
    EXPECT_EQ(write(*o, 1), "{\n\t\t\"a\": [\n\t\t\t1,\n\t\t\t2\n\t\t],\n\t\t\"b\": { }\n\t}");
    EXPECT_EQ(write(*JSON::Array(), 3), "[ ]");
}

TEST(JSONWriteTest, keysComeOutInByteOrder)
{
    auto o = parseOK(R"({"b":1,"ab":2,"a":3,"\u00e9":4,"B":5,"a0":6})");
    ASSERT_TRUE(o);
    EXPECT_EQ(write(*o), "{ \"B\": 5, \"a\": 3, \"a0\": 6, \"ab\": 2, \"b\": 1, \"\xC3\xA9\": 4 }");
}

TEST(JSONWriteTest, escapeStringWritesOnlyWhatMustBeEscaped)
{
    std::string out;
    JSON::escapeString(out, "a\"b\\c/\x01\x1F\x7F\b\f\n\r\t\xC3\xA9");
    EXPECT_EQ(out, "\"a\\\"b\\\\c/\\u0001\\u001F\x7F\\b\\f\\n\\r\\t\xC3\xA9\"");
    out.clear();
    JSON::String(std::string("ab\0cd", 5))->stringify(out, 0);
    EXPECT_EQ(out, "\"ab\"");
}

struct WriteNumberCase {
    double value;
    const char* text;
};

class JSONWriteNumberTest : public testing::TestWithParam<WriteNumberCase> {};

TEST_P(JSONWriteNumberTest, numbersUseSixteenSignificantDigits)
{
    EXPECT_EQ(write(*JSON::Number(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Forms, JSONWriteNumberTest,
                         testing::Values(WriteNumberCase{0, "0"}, WriteNumberCase{-0.0, "-0"},
                                         WriteNumberCase{12.5, "12.5"}, WriteNumberCase{0.1, "0.1"},
                                         WriteNumberCase{1e21, "1e+21"}, WriteNumberCase{-3, "-3"},
                                         WriteNumberCase{1e-7, "1e-07"}, WriteNumberCase{1e16, "1e+16"},
                                         WriteNumberCase{999999999999999.0, "999999999999999"},
                                         WriteNumberCase{1.0 / 3, "0.3333333333333333"}, WriteNumberCase{NAN, "null"},
                                         WriteNumberCase{INFINITY, "null"}, WriteNumberCase{-INFINITY, "null"}));

TEST(JSONWriteTest, numberWritingMatchesPrintfOnRandomValues)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        double d;
        memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        char ref[40];
        snprintf(ref, sizeof ref, "%.16g", d);
        ASSERT_EQ(write(*JSON::Number(d)), ref);
        double small = static_cast<double>(static_cast<int64_t>(rng() % 2000000000000000ULL) - 1000000000000000LL);
        snprintf(ref, sizeof ref, "%.16g", small);
        ASSERT_EQ(write(*JSON::Number(small)), ref);
    }
}

TEST(JSONWriteTest, nonFiniteNumbersRoundTripAsNull)
{
    auto a = JSON::Array();
    a->push(JSON::Number(NAN));
    a->push(JSON::Number(-INFINITY));
    std::string text = write(*a);
    EXPECT_EQ(text, "[ null, null ]");
    EXPECT_TRUE(JSON::parse(text));
    // toString is no JSON text and keeps the C library's form.
    EXPECT_EQ(JSON::Number(NAN)->toString(), "nan");
}

TEST(JSONWriteTest, roundTripKeepsTheTree)
{
    const char* text = R"({"s":"tab\tquote\"\u0001\ud83d\ude00","n":[0,-1.5,1e300,123456789],)"
                       R"("o":{"x":null,"y":true,"z":false},"e":[],"f":{}})";
    auto v = parseOK(text);
    ASSERT_TRUE(v);
    for (int indent : {-1, 0, 2}) {
        std::string once = write(*v, indent);
        auto again = JSON::parse(once);
        ASSERT_TRUE(again) << once;
        EXPECT_EQ(write(*again, indent), once);
    }
    EXPECT_EQ(str(v->get("s")), "tab\tquote\"\x01\xF0\x9F\x98\x80");
}

// ---- value operations ----

TEST(JSONValueTest, scalarConversions)
{
    EXPECT_FALSE(bool(*JSON::Null()));
    EXPECT_EQ(double(*JSON::Null()), 0.0);
    EXPECT_EQ(JSON::Null()->toString(), "null");
    EXPECT_EQ(double(*JSON::Boolean(true)), 1.0);
    EXPECT_EQ(JSON::Boolean(false)->toString(), "false");
    EXPECT_FALSE(bool(*JSON::Number(-0.0)));
    EXPECT_FALSE(bool(*JSON::Number(NAN)));
    EXPECT_TRUE(bool(*JSON::Number(-2)));
    EXPECT_FALSE(bool(*JSON::String("")));
    EXPECT_TRUE(bool(*JSON::Array()));
    EXPECT_TRUE(bool(*JSON::Object()));
    EXPECT_TRUE(std::isnan(double(*JSON::Array())));
    EXPECT_EQ(JSON::Array()->toString(), "[object Array]");
    EXPECT_EQ(JSON::Object()->toString(), "[object Object]");
    EXPECT_EQ(JSON::String("a\"b")->toString(), "a\"b");
    EXPECT_TRUE(std::isnan(JSON::NaN));
}

TEST(JSONValueTest, stringAsNumber)
{
    EXPECT_EQ(double(*JSON::String("12.5 ")), 12.5);
    EXPECT_EQ(double(*JSON::String(" \v12.5\r\n\t")), 12.5);
    EXPECT_TRUE(std::isnan(double(*JSON::String("12.5x"))));
    EXPECT_TRUE(std::isnan(double(*JSON::String("12.5\v"))));
    EXPECT_TRUE(std::isnan(double(*JSON::String("x"))));
    EXPECT_EQ(double(*JSON::String("")), 0.0);
    EXPECT_EQ(double(*JSON::String("0x10")), 16.0);
}

TEST(JSONValueTest, nonContainersIgnoreContainerOperations)
{
    auto n = JSON::Number(1);
    JSON::Ptr v = JSON::Number(2);
    EXPECT_EQ(n->set("a", std::move(v)), nullptr);
    EXPECT_TRUE(v) << "the value stays with the caller";
    EXPECT_EQ(n->push(std::move(v)), nullptr);
    EXPECT_TRUE(v);
    EXPECT_EQ(n->size(), 0u);
    EXPECT_TRUE(n->empty());
    EXPECT_TRUE(n->keys().empty());
    EXPECT_TRUE(n->values().empty());
    EXPECT_FALSE(n->rootOf(0));
    EXPECT_FALSE(n->rootOf("a"));
    EXPECT_EQ(n->join(","), "");
    auto s = JSON::String("abc");
    EXPECT_EQ(s->size(), 0u) << "through JSON a string is a scalar";
    EXPECT_EQ(static_cast<JSONString&>(*s).size(), 3u);
    s->setString("k", "v");
    EXPECT_EQ(s->get("k"), nullptr);
}

TEST(JSONValueTest, moveLeavesEmptySlotsThatDupSkips)
{
    auto a = parseOK("[1,2,3]");
    ASSERT_TRUE(a);
    JSON::Ptr two = a->move(1);
    ASSERT_TRUE(two);
    EXPECT_EQ(double(*two), 2.0);
    EXPECT_EQ(a->size(), 3u);
    EXPECT_EQ(a->at(1), nullptr);
    EXPECT_EQ(a->dup()->size(), 2u);
    EXPECT_EQ(write(*a), "[ 1, null, 3 ]");
    EXPECT_EQ(a->join("-"), "1--3");

    auto o = parseOK(R"({"a":1})");
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->move("a"));
    EXPECT_TRUE(o->empty());
    EXPECT_FALSE(o->move("a"));
}

TEST(JSONValueTest, arrayOperations)
{
    auto a = parseOK(R"([1,"x",true])");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->join(", "), "1, x, true");
    a->reverse();
    EXPECT_EQ(write(*a), "[ true, \"x\", 1 ]");
    a->push_all(parseOK("[4,[5]]"));
    EXPECT_EQ(write(*a), "[ true, \"x\", 1, 4, [ 5 ] ]");
    a->push_all(JSON::Array());
    a->push_all(JSON::Null());
    EXPECT_EQ(a->size(), 6u);
    EXPECT_EQ(&a->rootOf(5), &a->values()[5]);
    EXPECT_EQ(JSON::Array()->join(","), "");
}

TEST(JSONValueTest, objectOperationsAndDeepCopy)
{
    auto o = JSON::Object();
    JSON* stored = o->set("a", JSON::Number(1));
    EXPECT_EQ(stored, o->get("a"));
    o->set("a", JSON::String("replaced"));
    o->setString("b", "text");
    EXPECT_EQ(str(o->get("a")), "replaced");
    EXPECT_EQ(o->keys().size(), 2u);
    o->unset("a");
    o->unset("missing");
    EXPECT_EQ(o->get("a"), nullptr);
    auto copy = o->dup();
    static_cast<JSONString*>(o->get("b"))->assign("changed");
    EXPECT_EQ(str(copy->get("b")), "text");
}

// ---- paths ----

TEST(JSONPathTest, getPathWalksIndicesAndKeys)
{
    auto v = parseOK(R"({"a":[{"b":"hit"},2],"0":"digits","x":{"y":null}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(str(v->getPath("a..b")), "hit");
    EXPECT_EQ(str(v->getPath("a.0.b")), "hit");
    EXPECT_EQ(v->getPath("0"), nullptr) << "a digit key cannot be reached";
    EXPECT_EQ(v->getPath("a.2"), nullptr);
    EXPECT_EQ(v->getPath("a.1.b"), nullptr);
    EXPECT_EQ(v->getPath("a.99999999999999999999999"), nullptr);
    EXPECT_EQ(v->getPath("x.y")->type, JSON::TypeNull);
    EXPECT_EQ(v->getPath("x.y.z"), nullptr);
    EXPECT_EQ(v->getPath(""), nullptr);
    auto arr = parseOK("[7]");
    EXPECT_EQ(double(*arr->getPath("")), 7.0) << "the empty path is index 0";
}

TEST(JSONPathTest, setPathCreatesSlotsAndReplacesWrongKinds)
{
    JSON::Ptr root;
    JSON::setPath(&root, "a.2.b", JSON::String("v"));
    ASSERT_TRUE(root);
    EXPECT_EQ(write(*root), "{ \"a\": [ null, null, { \"b\": \"v\" } ] }");

    JSON::Ptr five = JSON::Number(5);
    JSON::setPath(&five, "x", JSON::Boolean(true));
    EXPECT_EQ(write(*five), "{ \"x\": true }");

    JSON::Ptr* slot = JSON::getPathPtr(&root, "a.0.c");
    EXPECT_FALSE(*slot) << "the final slot is created empty";
    EXPECT_EQ(write(*root), "{ \"a\": [ { \"c\": null }, null, { \"b\": \"v\" } ] }");

    JSON::setPath(&root, "a.1", JSON::Number(9));
    EXPECT_EQ(double(*root->getPath("a.1")), 9.0);
    EXPECT_EQ(root->getPath("a")->size(), 3u);

    EXPECT_THROW(JSON::getPathPtr(&root, "a.99999999999999999999"), std::bad_alloc);
    EXPECT_EQ(root->getPath("a")->size(), 3u) << "the tree keeps what it had";
}

TEST(JSONPathTest, movePathLeavesTheSlotInPlace)
{
    auto v = parseOK(R"({"a":[1,{"b":2}]})");
    ASSERT_TRUE(v);
    JSON::Ptr b = v->movePath("a.1.b");
    ASSERT_TRUE(b);
    EXPECT_EQ(double(*b), 2.0);
    EXPECT_EQ(v->getPath("a.1")->size(), 1u) << "the key stays";
    EXPECT_FALSE(v->movePath("a.1.b"));
    EXPECT_FALSE(v->movePath("a.1.b.c"));
    EXPECT_FALSE(v->movePath("a.5"));
    EXPECT_TRUE(v->movePath("a.0"));
    EXPECT_EQ(v->getPath("a")->size(), 2u);
}

TEST(JSONTest, aNulIsRefusedHoweverItIsSpelled)
{
    for (const char* text :
         {"\"\\u0000\"", "\"\\ud800\\u0000\"", "\"a\\udbff\\u0000b\"", "{ \"user\": 1, \"user\\ud800\\u0000x\": 2 }"})
        EXPECT_EQ(JSON::parse(text), nullptr) << text;
    // A high unit before any other second unit is still read as the pair rule says.
    JSON::Ptr ok = JSON::parse("\"\\ud83d\\ude00\"");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->toString(), "\xf0\x9f\x98\x80");
}

TEST(JSONTest, numbersReadAndWriteTheSameUnderADecimalCommaLocale)
{
    const char* texts[] = {"[0.5, -1.25e3, 1e+, 0x1.8p1, 123456.789, -0x.]", "[3.14159, 2.5]"};
    std::vector<std::string> inC;
    std::vector<double> asDouble;
    for (const char* t : texts) {
        JSON::Ptr v = JSON::parse(t);
        inC.push_back(v ? write(*v) : std::string("(null)"));
    }
    for (const char* t : {"0.5", " 1.5 ", "1e+", "x"}) {
        JSONString s(t);
        asDouble.push_back(static_cast<double>(s));
    }
    std::string numberText = JSONNumber(0.5).toString();

    CommaLocale comma;
    QOV_REQUIRE_COMMA_LOCALE(comma);
    for (size_t i = 0; i < std::size(texts); ++i) {
        JSON::Ptr v = JSON::parse(texts[i]);
        EXPECT_EQ(v ? write(*v) : std::string("(null)"), inC[i]) << texts[i];
    }
    size_t i = 0;
    for (const char* t : {"0.5", " 1.5 ", "1e+", "x"}) {
        JSONString s(t);
        double d = static_cast<double>(s);
        if (std::isnan(asDouble[i]))
            EXPECT_TRUE(std::isnan(d)) << t;
        else
            EXPECT_EQ(d, asDouble[i]) << t;
        ++i;
    }
    EXPECT_EQ(asDouble[1], 1.5);
    EXPECT_EQ(JSONNumber(0.5).toString(), numberText);
    EXPECT_EQ(numberText, "0.5");
    EXPECT_EQ(JSONNumber(-1e300).toString(), "-1e+300");
}
