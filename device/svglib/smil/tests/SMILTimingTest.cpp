/*
 * Builds timed elements from literal attribute lists and checks what SMILTiming keeps of them.
 * Parsing fills the fields ending in Attr, and computeEffectiveValues later derives the effective
 * fields from those and from the parent chain, so tests of effective values call it by hand. The
 * other tests read and write traits by number, copy a record, and check the order of instance
 * times and the event table. No document is involved: elements have no parent element, and a test
 * that needs inheritance or tree membership sets m_parent or the tree flag itself.
 */
#include "device/svglib/smil/SMILTiming.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Event.h"
#include "device/svglib/dom/SVG.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace {

using svg::ClockValue;
using svg::SMILTiming;

// Nanoseconds in one second, the unit in which tick counts are compared here. 3 * kS is
// 3000000000, which does not fit in 32 bits, hence the 64-bit type.
constexpr int64_t kS = 1000000000;

// A timed element stand-in: an element whose attributes go to its timing record first.
class Timed : public svg::Element {
public:
    Timed(XMLElement* parent, const XMLAttributeMap& attributes,
          SMILTiming::TimeContainerSemantics semantics = SMILTiming::SemanticsNone)
        : Element(parent, XMLName(Quark("animate"), XMLNamespaces::SVG), attributes, svg::SVG_ANIMATE, nullptr,
                  nullptr),
          timing(this, semantics)
    {
        // Has to run in this body and not in the base constructor: only now does the virtual call
        // reach the override below, and only now does timing exist to receive the values.
        parseAttributes();
    }
    bool parseAttribute(const XMLName& name, const char* value) override
    {
        // The record gets the first look, and a false from it passes the attribute on to Element.
        // False does not mean that nothing was stored: the record keeps the expr text and still
        // returns false, so Element sees that attribute too.
        return timing.parseAttribute(name, value, nullptr) || Element::parseAttribute(name, value);
    }
    // Returns null because nothing here clones through the element; the copy test calls the
    // SMILTiming copying constructor directly.
    XMLElement* duplicate(XMLElement*, svg::XMLDocument*) const override { return nullptr; }
    // Sets the inherited flag without building a tree. Trait getters then report effective values
    // instead of parsed ones, and setters refuse.
    void setInTree(bool on) { m_bInRenderingTree = on; }
    SMILTiming timing;
};

// Puts every name in the SVG namespace, which the record insists on, and sets the attributes in
// list order. The caller owns the element, and with it the timing record inside, so it must
// outlive any other record whose m_parent points to it.
std::unique_ptr<Timed> timed(std::initializer_list<std::pair<const char*, const char*>> attributes,
                             SMILTiming::TimeContainerSemantics semantics = SMILTiming::SemanticsNone)
{
    XMLAttributeMap map;
    for (const auto& [name, value] : attributes)
        map.set(XMLName(Quark(name), XMLNamespaces::SVG), value);
    return std::make_unique<Timed>(nullptr, map, semantics);
}

std::unique_ptr<Timed> timed1(const char* name, const char* value)
{
    return timed({{name, value}});
}

TEST(SMILTimingTest, startsWithTheRecordsDefaults)
{
    auto e = timed({});
    const SMILTiming& t = e->timing;
    EXPECT_EQ(t.m_durAttr.kind, ClockValue::Unresolved);
    EXPECT_EQ(t.m_minAttr.kind, ClockValue::Resolved);
    EXPECT_EQ(t.m_maxAttr.kind, ClockValue::Indefinite);
    // The next lines expect the codes that the keyword table gives for the neutral words: 3 and 5
    // are "default" for restart and fill, 4 and 6 are what restartDefault and fillDefault fall
    // back to, and endsync 1 is "last".
    EXPECT_EQ(t.m_restartAttr, 3);
    EXPECT_EQ(t.m_restartDefaultAttr, 4);
    EXPECT_EQ(t.m_fillAttr, 5);
    EXPECT_EQ(t.m_fillDefaultAttr, 6);
    EXPECT_EQ(t.m_endsyncAttr, 1);
    // The effective value is already 2 (locked) before anything is computed, while the parsed
    // attribute is 0 (default) and its default attribute is 4 (inherit).
    EXPECT_EQ(t.m_syncBehavior, 2);
    EXPECT_EQ(t.m_syncBehaviorAttr, 0);
    EXPECT_EQ(t.m_syncBehaviorDefaultAttr, 4);
    // The copy test relies on this starting state: it expects 1 in a copy made from a record whose
    // state was 4.
    EXPECT_EQ(t.run().m_state, 1);
    EXPECT_TRUE(t.run().m_removed);
    EXPECT_EQ(t.run().m_iteration, -1);
    EXPECT_EQ(t.run().m_scheduledAt, INT64_MIN);
}

// One attribute text with its expected result. The ns field counts only when kind is Resolved;
// rows of another kind put 0 there and it is not compared.
struct ClockCase {
    const char* attribute;
    const char* value;
    ClockValue::Kind kind;
    int64_t ns;
};

class SMILTimingClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SMILTimingClockTest, readsTheTimeAttributesWithTheirFallbacks)
{
    const ClockCase& c = GetParam();
    auto e = timed1(c.attribute, c.value);
    const SMILTiming& t = e->timing;
    // A std::string, so that the comparisons below look at the text and not at pointers.
    const std::string a = c.attribute;
    // The last arm takes every name not matched before it, which for this table is
    // syncToleranceDefault. A row for a further attribute needs an arm of its own, or it would be
    // checked against that field.
    const ClockValue& v = a == "dur" ? t.m_durAttr
                          : a == "min" ? t.m_minAttr
                          : a == "max" ? t.m_maxAttr
                          : a == "repeatDur" ? t.m_repeatDurAttr
                          : a == "syncTolerance" ? t.m_syncToleranceAttr
                                                 : t.m_syncToleranceDefaultAttr;
    EXPECT_EQ(v.kind, c.kind) << c.attribute << "=" << c.value;
    if (c.kind == ClockValue::Resolved) {
        EXPECT_EQ(v.ticks.count(), c.ns) << c.attribute << "=" << c.value;
    }
}

// The same text falls back differently per attribute: "0" leaves dur and repeatDur Unresolved, is
// a real zero for min, and makes max Indefinite. Bad text lands on the same fallback, so "-2s" for
// min gives 0 and "abc" for max gives Indefinite. "media" is taken by repeatDur but not by dur.
// For plain values, "2.5s" is 2.5 * 1000000000 = 2500000000 ticks.
INSTANTIATE_TEST_SUITE_P(
    Attributes, SMILTimingClockTest,
    ::testing::Values(ClockCase{"dur", "2.5s", ClockValue::Resolved, 2500000000},
                      ClockCase{"dur", "0", ClockValue::Unresolved, 0}, ClockCase{"dur", "-1s", ClockValue::Unresolved, 0},
                      ClockCase{"dur", "", ClockValue::Unresolved, 0},
                      ClockCase{"dur", "media", ClockValue::Unresolved, 0},
                      ClockCase{"dur", "indefinite", ClockValue::Indefinite, 0},
                      ClockCase{"dur", "2s junk", ClockValue::Unresolved, 0},
                      ClockCase{"min", "0", ClockValue::Resolved, 0}, ClockCase{"min", "3s", ClockValue::Resolved, 3 * kS},
                      ClockCase{"min", "indefinite", ClockValue::Resolved, 0},
                      ClockCase{"min", "-2s", ClockValue::Resolved, 0},
                      ClockCase{"max", "0", ClockValue::Indefinite, 0}, ClockCase{"max", "4s", ClockValue::Resolved, 4 * kS},
                      ClockCase{"max", "abc", ClockValue::Indefinite, 0},
                      ClockCase{"repeatDur", "indefinite", ClockValue::Indefinite, 0},
                      ClockCase{"repeatDur", "media", ClockValue::Media, 0},
                      ClockCase{"repeatDur", "0", ClockValue::Unresolved, 0},
                      ClockCase{"repeatDur", "1.5s", ClockValue::Resolved, 1500000000},
                      ClockCase{"syncTolerance", "default", ClockValue::Indefinite, 0},
                      ClockCase{"syncTolerance", "2s", ClockValue::Resolved, 2 * kS},
                      ClockCase{"syncToleranceDefault", "inherit", ClockValue::Indefinite, 0},
                      ClockCase{"syncToleranceDefault", "x", ClockValue::Indefinite, 0}));

// One keyword with the integer code expected in the attribute's field; several words may share a
// code when they fall back to the same default.
struct KeywordCase {
    const char* attribute;
    const char* value;
    int32_t expected;
};

class SMILTimingKeywordTest : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(SMILTimingKeywordTest, readsKeywordsExactly)
{
    const KeywordCase& c = GetParam();
    auto e = timed1(c.attribute, c.value);
    const SMILTiming& t = e->timing;
    const std::string a = c.attribute;
    // Both spellings, syncBehavior and syncBehaviour, must land in the same field, and likewise
    // for their Default forms; syncBehaviourDefault is the name that reaches the last arm.
    const int32_t v = a == "restart"               ? t.m_restartAttr
                      : a == "restartDefault"      ? t.m_restartDefaultAttr
                      : a == "fill"                ? t.m_fillAttr
                      : a == "fillDefault"         ? t.m_fillDefaultAttr
                      : a == "endsync"             ? t.m_endsyncAttr
                      : a == "syncBehavior"        ? t.m_syncBehaviorAttr
                      : a == "syncBehaviour"       ? t.m_syncBehaviorAttr
                      : a == "syncBehaviorDefault" ? t.m_syncBehaviorDefaultAttr
                                                   : t.m_syncBehaviorDefaultAttr;
    EXPECT_EQ(v, c.expected) << c.attribute << "=" << c.value;
}

// Matching is case-sensitive, and an unknown word falls back to the attribute's default code:
// "Never" gives 3 just as "default" does, and "FREEZE" gives 5. endsync is the exception, since an
// unknown word such as "video1" is taken as an id and gives 4, while an empty value gives 1, the
// code of "last".
INSTANTIATE_TEST_SUITE_P(
    Attributes, SMILTimingKeywordTest,
    ::testing::Values(KeywordCase{"restart", "always", 0}, KeywordCase{"restart", "whenNotActive", 1},
                      KeywordCase{"restart", "never", 2}, KeywordCase{"restart", "Never", 3},
                      KeywordCase{"restart", "default", 3}, KeywordCase{"restartDefault", "never", 2},
                      KeywordCase{"restartDefault", "inherit", 4}, KeywordCase{"fill", "remove", 0},
                      KeywordCase{"fill", "freeze", 1}, KeywordCase{"fill", "hold", 2},
                      KeywordCase{"fill", "transition", 3}, KeywordCase{"fill", "auto", 4},
                      KeywordCase{"fill", "default", 5}, KeywordCase{"fill", "FREEZE", 5},
                      KeywordCase{"fillDefault", "auto", 4}, KeywordCase{"fillDefault", "x", 6},
                      KeywordCase{"endsync", "first", 0}, KeywordCase{"endsync", "last", 1},
                      KeywordCase{"endsync", "all", 2}, KeywordCase{"endsync", "media", 3},
                      KeywordCase{"endsync", "", 1}, KeywordCase{"endsync", "video1", 4},
                      KeywordCase{"syncBehavior", "canSlip", 1}, KeywordCase{"syncBehaviour", "locked", 2},
                      KeywordCase{"syncBehavior", "independent", 3}, KeywordCase{"syncBehavior", "default", 0},
                      KeywordCase{"syncBehaviorDefault", "canSlip", 1},
                      KeywordCase{"syncBehaviourDefault", "inherit", 4}));

TEST(SMILTimingTest, repeatCountsScaleByPercentAndRefuseWhatIsNotPositive)
{
    // A percentage is divided by 100, so 50% is half an iteration.
    EXPECT_FLOAT_EQ(timed1("repeatCount", "50%")->timing.m_repeatCountAttr, 0.5f);
    // Text after the number is tolerated here, unlike in dur, where "2s junk" is refused.
    EXPECT_FLOAT_EQ(timed1("repeatCount", "2.5 times")->timing.m_repeatCountAttr, 2.5f);
    EXPECT_EQ(timed1("repeatCount", "0")->timing.m_repeatCountAttr, 0.0f);
    // A negative count must collapse to 0 and not be kept, because -1 is how "indefinite" is
    // stored.
    EXPECT_EQ(timed1("repeatCount", "-2")->timing.m_repeatCountAttr, 0.0f);
    EXPECT_EQ(timed1("repeatCount", "indefinite")->timing.m_repeatCountAttr, -1.0f);
    EXPECT_EQ(timed1("repeat", "3")->timing.m_repeatCountAttr, 3.0f);
    // `repeat` gives way to `repeatCount`, in whichever order they are written.
    EXPECT_EQ(timed({{"repeat", "3"}, {"repeatCount", "2"}})->timing.m_repeatCountAttr, 2.0f);
    EXPECT_EQ(timed({{"repeatCount", "2"}, {"repeat", "3"}})->timing.m_repeatCountAttr, 2.0f);
}

TEST(SMILTimingTest, keepsTheTextsAndLeavesExprToTheOtherHandlers)
{
    auto e = timed({{"begin", "a.end; 3s"}, {"end", "click"}, {"endsync", "vid"}, {"syncMaster", "true"}});
    EXPECT_EQ(e->timing.m_beginText, "a.end; 3s");
    EXPECT_EQ(e->timing.m_endText, "click");
    // "vid" is no endsync keyword, so its text is kept as an id; the keyword table covers the
    // matching code 4.
    EXPECT_EQ(e->timing.m_endsyncIdAttr, "vid");
    EXPECT_TRUE(e->timing.m_syncMaster);
    // The text is stored although the call returns false, which leaves the attribute open to the
    // next handler.
    EXPECT_FALSE(e->timing.parseAttribute(XMLName(svg::SVG::EXPR, XMLNamespaces::SVG), "x > 1", nullptr));
    EXPECT_EQ(e->timing.m_exprText, "x > 1");
    EXPECT_FALSE(e->timing.parseAttribute(XMLName(svg::SVG::DUR, XMLNamespaces::XLINK), "2s", nullptr))
        << "only the element's own namespace";
    EXPECT_FALSE(e->timing.parseAttribute(XMLName(svg::SVG::X, XMLNamespaces::SVG), "1", nullptr));
}

TEST(SMILTimingTest, aMaxBelowMinCancelsBoth)
{
    auto e = timed({{"min", "5s"}, {"max", "2s"}});
    e->timing.computeEffectiveValues();
    // With min 5s above max 2s neither bound is clamped to the other: min drops to 0 and max
    // becomes Indefinite, as if both were absent. The second element, 1s and 2s, keeps its values.
    EXPECT_EQ(e->timing.m_min.ticks.count(), 0);
    EXPECT_EQ(e->timing.m_max.kind, ClockValue::Indefinite);
    auto f = timed({{"min", "1s"}, {"max", "2s"}});
    f->timing.computeEffectiveValues();
    EXPECT_EQ(f->timing.m_min.ticks.count(), kS);
    EXPECT_EQ(f->timing.m_max.ticks.count(), 2 * kS);
}

TEST(SMILTimingTest, restartAndFillDefaultsAreInheritedFromTheParents)
{
    // Each ancestor supplies one default. For restart, the child says "default" and has no
    // definite restartDefault, nor has the parent, so the search reaches the grandparent's "never"
    // (2). For fill, the child has nothing and the parent's "hold" (2) ends the search.
    auto grand = timed1("restartDefault", "never");
    auto parent = timed({{"fillDefault", "hold"}});
    auto child = timed({{"restart", "default"}});
    parent->timing.m_parent = &grand->timing;
    child->timing.m_parent = &parent->timing;
    // Only the child is computed: the lookup works on the ancestors' parsed attributes and does
    // not need their effective values first.
    child->timing.computeEffectiveValues();
    EXPECT_EQ(child->timing.m_restart, 2);
    EXPECT_EQ(child->timing.m_fill, 2);

    auto alone = timed1("restart", "default");
    alone->timing.computeEffectiveValues();
    EXPECT_EQ(alone->timing.m_restart, 0) << "no definite default anywhere: always";
    EXPECT_EQ(alone->timing.m_syncBehavior, 2) << "locked";

    // A definite restart wins over the element's own restartDefault: the result is 1
    // (whenNotActive), not 2 (never).
    auto own = timed({{"restart", "whenNotActive"}, {"restartDefault", "never"}});
    own->timing.computeEffectiveValues();
    EXPECT_EQ(own->timing.m_restart, 1);
}

TEST(SMILTimingTest, fillAutoFreezesOnlyWithoutDurEndAndRepeats)
{
    auto plain = timed1("fill", "auto");
    plain->timing.computeEffectiveValues();
    // The effective fill is a definite behaviour, not the code 4 of "auto": 1 (freeze) when dur,
    // end and repeats are all absent, and 0 (remove) as soon as one of them is given.
    EXPECT_EQ(plain->timing.m_fill, 1);
    auto withDur = timed({{"fill", "auto"}, {"dur", "2s"}});
    withDur->timing.computeEffectiveValues();
    EXPECT_EQ(withDur->timing.m_fill, 0);
    auto none = timed({});
    none->timing.computeEffectiveValues();
    EXPECT_EQ(none->timing.m_fill, 1) << "no fill anywhere behaves as auto";
    // No fill is written here or in the repeatDur case below, so both also show that the implied
    // auto turns into remove.
    auto withEnd = timed1("end", "3s");
    withEnd->timing.computeEffectiveValues();
    EXPECT_EQ(withEnd->timing.m_fill, 0);
    auto withRepeat = timed1("repeatDur", "3s");
    withRepeat->timing.computeEffectiveValues();
    EXPECT_EQ(withRepeat->timing.m_fill, 0);
}

TEST(SMILTimingTest, aSeqAlwaysEndsWithItsLastChild)
{
    auto seq = timed1("endsync", "first");
    // The semantics are set after parsing but before computing, because the effective endsync
    // depends on them. The parsed "first" (0) is overridden with 1 (last) in a seq.
    seq->timing.m_semantics = SMILTiming::SemanticsSeq;
    seq->timing.computeEffectiveValues();
    EXPECT_EQ(seq->timing.m_endsync, 1);
    auto par = timed1("endsync", "kid");
    par->timing.m_semantics = SMILTiming::SemanticsPar;
    par->timing.computeEffectiveValues();
    // A par keeps the id form: code 4 together with the id text carried over to the effective
    // field.
    EXPECT_EQ(par->timing.m_endsync, 4);
    EXPECT_EQ(par->timing.m_endsyncId, "kid");
}

TEST(SMILTimingTest, stringTraitsReadDurAndRestart)
{
    // Starts non-empty so that the empty result below proves that the getter overwrites the
    // string.
    std::string s = "x";
    auto e = timed({});
    EXPECT_EQ(e->timing.getStringTrait(2, false, ClockValue(), s), 0);
    EXPECT_EQ(s, "") << "no dur outside the tree";
    auto d = timed({{"dur", "2.5s"}, {"restart", "never"}});
    // Trait 2 is dur and trait 8 is restart; a result of 0 means the string was filled.
    EXPECT_EQ(d->timing.getStringTrait(2, false, ClockValue(), s), 0);
    EXPECT_EQ(s, "2.5s");
    EXPECT_EQ(d->timing.getStringTrait(8, false, ClockValue(), s), 0);
    EXPECT_EQ(s, "never");
    // Trait 0, the begin list, can be set but not read as a string, so the getter answers 9.
    EXPECT_EQ(d->timing.getStringTrait(0, false, ClockValue(), s), 9);
    // From here on the same getters report effective values. As computeEffectiveValues has not
    // run, the parsed "2.5s" and "never" no longer show through.
    d->setInTree(true);
    EXPECT_EQ(d->timing.getStringTrait(2, false, ClockValue(), s), 0);
    EXPECT_EQ(s, "indefinite") << "inside the tree: the computed simple duration";
    EXPECT_EQ(d->timing.getStringTrait(8, false, ClockValue(), s), 0);
    EXPECT_EQ(s, "always") << "the effective restart, not computed yet";
}

// One trait write and its expected result code: 0 for accepted, 15 for a value that is refused, 9
// for an id that cannot be set.
struct SetCase {
    int32_t id;
    const char* value;
    int32_t code;
};

class SMILTimingSetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SMILTimingSetTest, acceptsOrRefusesWithoutChangingTheRecord)
{
    const SetCase& c = GetParam();
    // Starts from known values so that a refused write can be shown to have left begin, dur, fill
    // and restart alone.
    auto e = timed({{"begin", "1s"}, {"dur", "1s"}, {"fill", "freeze"}, {"restart", "never"}});
    const std::string begin = e->timing.m_beginText;
    const int64_t dur = e->timing.m_durAttr.ticks.count();
    EXPECT_EQ(e->timing.setStringTrait(c.id, c.value, nullptr), c.code) << c.id << " " << c.value;
    // Accepted rows check the code only, since their write may change one of these fields.
    if (c.code != 0) {
        EXPECT_EQ(e->timing.m_beginText, begin);
        EXPECT_EQ(e->timing.m_durAttr.ticks.count(), dur);
        EXPECT_EQ(e->timing.m_fillAttr, 1);
        EXPECT_EQ(e->timing.m_restartAttr, 2);
    }
}

// Writing a trait is stricter than parsing the attribute: "0" for dur parses to Unresolved but is
// refused here with 15, and "default" for restart is refused though fill (5) accepts it. In
// "a.begin;;b" the empty entry between the semicolons refuses the whole list. Ids -1 and 9 lie
// outside the range 0 to 8 and give 9.
INSTANTIATE_TEST_SUITE_P(
    Traits, SMILTimingSetTest,
    ::testing::Values(SetCase{0, "a.end+1s; click", 0}, SetCase{0, "a.begin;;b", 15}, SetCase{1, "3s", 0},
                      SetCase{2, "4s", 0}, SetCase{2, "0", 15}, SetCase{2, "media", 15},
                      SetCase{2, "indefinite", 0}, SetCase{3, "0", 0}, SetCase{3, "indefinite", 15},
                      SetCase{4, "0", 15}, SetCase{4, "2s", 0}, SetCase{5, "default", 0},
                      SetCase{5, "Freeze", 15}, SetCase{6, "indefinite", 0}, SetCase{6, "0", 15},
                      SetCase{6, "3", 0}, SetCase{7, "media", 15}, SetCase{7, "2s", 0},
                      SetCase{8, "whenNotActive", 0}, SetCase{8, "default", 15}, SetCase{9, "x", 9},
                      SetCase{-1, "x", 9}));

TEST(SMILTimingTest, settersAreRefusedInsideTheRenderingTree)
{
    auto e = timed1("dur", "1s");
    e->setInTree(true);
    // "5s" is a valid duration, so the 9 comes from the tree flag alone, and the stored 1s must
    // survive.
    EXPECT_EQ(e->timing.setStringTrait(2, "5s", nullptr), 9);
    EXPECT_EQ(e->timing.m_durAttr.ticks.count(), kS);
}

TEST(SMILTimingTest, traitLookupFindsTheNineTimingAttributes)
{
    auto e = timed({});
    svg::TraitAccess::TraitInfo info;
    ASSERT_TRUE(e->timing.lookupTrait(XMLName(svg::SVG::REPEATDUR, XMLNamespaces::SVG), info));
    EXPECT_EQ(info.id, 7);
    EXPECT_EQ(info.flags, 0x402u);
    std::string s;
    auto d = timed1("dur", "3s");
    ASSERT_TRUE(d->timing.lookupTrait(XMLName(svg::SVG::DUR, XMLNamespaces::SVG), info));
    // Goes through the proxy and object that the lookup filled in, as a generic caller would,
    // which proves that the pair leads back to the right record.
    EXPECT_EQ(info.proxy->getStringTrait(info.object, info.id, false, ClockValue(), s), 0);
    EXPECT_EQ(s, "3s");
    float f = 0;
    // dur exists only as a string trait; asking for it as a number gives 9.
    EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, false, ClockValue(), f), 9);
    EXPECT_FALSE(e->timing.lookupTrait(XMLName(svg::SVG::X, XMLNamespaces::SVG), info));
}

TEST(SMILTimingTest, aCloneCopiesTheAttributesOnly)
{
    auto e = timed({{"begin", "2s"}, {"dur", "3s"}, {"fill", "freeze"}, {"repeatCount", "2"}, {"endsync", "v"}});
    // Written straight to the field, as are the state and the effective values after it, so that
    // the copy can be seen to take the text and leave the rest behind.
    e->timing.m_exprText = "ok";
    e->timing.run().m_state = 4;
    e->timing.computeEffectiveValues();
    auto other = timed({});
    // The copy belongs to the element passed in, not to the one whose record is read.
    SMILTiming copy(other.get(), e->timing);
    EXPECT_EQ(copy.m_beginText, "2s");
    EXPECT_EQ(copy.m_durAttr.ticks.count(), 3 * kS);
    EXPECT_EQ(copy.m_fillAttr, 1);
    EXPECT_EQ(copy.m_repeatCountAttr, 2.0f);
    EXPECT_EQ(copy.m_endsyncIdAttr, "v");
    EXPECT_EQ(copy.m_exprText, "ok");
    EXPECT_EQ(copy.run().m_state, 1);
    EXPECT_EQ(copy.m_dur.kind, ClockValue::Unresolved) << "effective values are rebuilt on entry";
    EXPECT_EQ(copy.m_element, other.get());
}

TEST(SMILTimingTest, instanceTimesAreOrderedResolvedIndefiniteUnresolved)
{
    SMILTiming::InstanceMap m;
    // Inserted out of order on purpose. The Unresolved and Indefinite keys both carry 0 ticks,
    // which would sort between -3 and 5 if ticks alone decided; the kind has to be compared first.
    m.emplace(ClockValue(ClockValue::Unresolved, svg::ticks(0)), SMILTiming::InstanceTime{});
    m.emplace(ClockValue(svg::ticks(5)), SMILTiming::InstanceTime{});
    m.emplace(ClockValue(ClockValue::Indefinite, svg::ticks(0)), SMILTiming::InstanceTime{});
    m.emplace(ClockValue(svg::ticks(-3)), SMILTiming::InstanceTime{});
    auto it = m.begin();
    EXPECT_EQ((it++)->first.ticks.count(), -3);
    EXPECT_EQ((it++)->first.ticks.count(), 5);
    EXPECT_EQ((it++)->first.kind, ClockValue::Indefinite);
    EXPECT_EQ((it++)->first.kind, ClockValue::Unresolved);
}

TEST(SMILTimingTest, theEventTableHoldsTheEighteenConditionEvents)
{
    EXPECT_TRUE(SMILTiming::ms_mapAnimationEventToEvent.hasIndex());
    EXPECT_EQ(SMILTiming::ms_mapAnimationEventToEvent.count(), 18);
    int32_t v = -1;
    // The lookup reports through its return value and writes the code to v, which starts at -1 so
    // that a lookup that wrote nothing would show.
    EXPECT_TRUE(SMILTiming::ms_parseAnimationEvent->get(Quark("repeatEvent"), v));
    EXPECT_EQ(v, svg::Event::REPEAT_EVENT);
    // An ordinary DOM event name is not in the table.
    EXPECT_FALSE(SMILTiming::ms_parseAnimationEvent->get(Quark("keydown"), v));
}

} // namespace
