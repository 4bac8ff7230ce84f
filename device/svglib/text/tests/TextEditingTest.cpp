// Editing through the document's dispatch: scripted focus, pointer, key and typing events on
// text and textArea elements, each row ending in the children the tree holds and the marks.
#include "device/svglib/text/TextEditable.h"

#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/text/tests/TextDocument.h"

#include <sstream>

using namespace svg;
using namespace svg::texttest;

namespace {

// One row of the table. The marks count characters over all spans, and a tbreak takes one
// position: in [ab]|[cd], 2 is the end of the first line, 3 the start of the second and 5 the end
// of the text. The last two fields are the expected caretMark and otherMark; other is -1 when
// nothing is selected, and both are -1 after a blur.
struct EditCase {
    const char* name;
    const char* element; // the element's start tag, id "t"
    const char* content;
    std::vector<std::string> script;
    const char* children; // [text] a tspan with attributes, (text) one without, | a tbreak
    int caret, other;
};

class TextEditingTest : public TextDocumentTest, public ::testing::WithParamInterface<EditCase> {
protected:
    TextEditable* editable() { return dynamic_cast<TextEditable*>(el("t")); }

    // Walks the direct children and leaves out text nodes and other elements. The brackets tell
    // old spans from new ones: SPAN gives its tspan a fill, so it shows in square brackets, while
    // a span created by typing has no attributes and shows in round ones. An emptied tspan that
    // stayed in the tree would add a pair of brackets of its own, so the merge rows also check
    // that such spans are gone.
    static std::string serialised(XMLElement* owner)
    {
        std::string out;
        for (XMLNode* n = owner->firstChild(); n; n = n->rawNextSibling()) {
            if (!n->isElement())
                continue;
            auto* e = static_cast<XMLElement*>(n);
            if (e->kind() == SVG_TBREAK) {
                out += "|";
            } else if (e->kind() == SVG_TSPAN) {
                bool plain = e->attributes().empty();
                out += (plain ? "(" : "[") + TextEditable::getCDATA(e)->text() + (plain ? ")" : "]");
            }
        }
        return out;
    }

    // The user-space point just after the caret position before character n.
    void pointAt(int n, float& x, float& y)
    {
        TextEditable* te = editable();
        float px = 0;
        // A failed check leaves this method only; the step then goes on with the x and y its
        // caller had set.
        ASSERT_TRUE(te->TextLayout::getAtPos(n, px)) << n;
        // One unit to the right puts the point inside character n instead of on the edge it shares
        // with the character before.
        x = px + 1;
        // The text of the TEXT macro has its baseline at 50, so 45 runs through its letters. In an
        // area, 15 falls within the first line of 20, so the pointer steps can only address
        // characters on that line.
        y = 45;
        if (auto* a = area()) {
            x += a->layoutX;
            y = a->layoutY + 15;
        }
    }

    static int32_t keyCode(const std::string& name)
    {
        static const std::map<std::string, int32_t> keys = {
            {"BS", 8},
            {"Del", 127},
            {"Enter", KEY_ENTER},
            {"Down", kNamedKeyBase + 0x18},
            {"End", kNamedKeyBase + 0x19},
            {"Home", kNamedKeyBase + 0x3E},
            {"Left", kNamedKeyBase + 0x4A},
            {"Right", kNamedKeyBase + 0x5C},
            {"Up", kNamedKeyBase + 0x63},
            {"Tab", KEY_TAB},
        };
        // An unlisted name makes at() throw, so a misspelt key fails its row instead of sending
        // some other code.
        return keys.at(name);
    }

    // focus | blur | at:N (marks set directly) | type:T | key:[S-]Name | down:N | move:N | up
    void step(const std::string& s, int64_t t)
    {
        frame(t); // painting keeps the layout the pointer and line keys ask
        const ClockValue time = at(t);
        const std::string verb = s.substr(0, s.find(':'));
        // The split is at the first colon, so typed text may contain colons itself. A verb without
        // one gets an empty argument.
        const std::string arg = s.find(':') == std::string::npos ? "" : s.substr(s.find(':') + 1);
        if (verb == "focus" || verb == "blur") {
            UIEvent e(verb == "focus" ? Event::DOMFOCUSIN : Event::DOMFOCUSOUT, time, el("t"), 0);
            send(e);
        } else if (verb == "at") {
            // Focusing selects all the text. Rows that need a bare caret follow it with this step,
            // which sets the marks without an event and drops the selection.
            editable()->setMarks(std::stoi(arg), -1);
        } else if (verb == "type") {
            // The argument goes in as raw bytes, control characters and broken UTF-8 included, so
            // the rows can check what the editor filters. In the control character row 01, 1B and
            // CR are dropped, while a, b, c, tab, d, line feed, e and 7F stay: eight characters,
            // hence caret 8.
            TextEvent e(time, el("t"), arg, 0);
            send(e);
        } else if (verb == "key") {
            // The prefix is cut off before the lookup: S-Right is looked up as Right and sent with
            // KEYSTATE_SHIFT.
            bool shift = arg.rfind("S-", 0) == 0;
            KeyboardEvent e(Event::KEYDOWN, time, el("t"), keyCode(shift ? arg.substr(2) : arg), 0,
                            shift ? KEYSTATE_SHIFT : 0);
            send(e);
        } else if (verb == "down" || verb == "move" || verb == "up") {
            // A release takes no position and is sent at 0, 0. The drag rows expect the selection
            // to stay where the last move left it: down:5, move:2, up and Del turn abcdefg into
            // abfg with the caret at 2.
            float x = 0, y = 0;
            if (verb != "up")
                pointAt(std::stoi(arg), x, y);
            Event::Type type = verb == "down" ? Event::MOUSEDOWN : verb == "move" ? Event::MOUSEMOVE : Event::MOUSEUP;
            MouseEvent e(type, time, el("t"), 1, static_cast<int32_t>(x), static_cast<int32_t>(y), x, y, 0, 0);
            send(e);
        } else {
            // FAIL returns from this step only; run() carries on with the next one and the row is
            // reported as failed.
            FAIL() << "unknown step " << s;
        }
    }

    void run(const EditCase& c)
    {
        // The trailing space in the prefix matters: a textArea start tag begins with the same five
        // characters and would otherwise be closed as a text.
        ASSERT_TRUE(open(std::string(c.element) + c.content + (std::string(c.element).rfind("<text ", 0) == 0
                                                                     ? "</text>"
                                                                     : "</textArea>")));
        ASSERT_NE(editable(), nullptr);
        // Time grows by 1000000 before each step, so the first runs at 1000000 and no two steps
        // share a frame time or an event time.
        int64_t t = 0;
        for (const std::string& s : c.script)
            step(s, t += 1000000);
    }
};

// The state is compared once, after the last step. To check a state in the middle of a script, add
// a row that ends there, as the first row does for the focus step of the second.
TEST_P(TextEditingTest, endsInTheExpectedChildrenAndMarks)
{
    const EditCase& c = GetParam();
    run(c);
    EXPECT_EQ(serialised(static_cast<XMLElement*>(el("t"))), c.children);
    EXPECT_EQ(editable()->caretMark, c.caret);
    EXPECT_EQ(editable()->otherMark, c.other);
}

// These are macros because the rows join them as adjacent string literals, so their arguments have
// to be literals too. pointAt() depends on the y given here and on the line-increment in AREA;
// change them together.
#define TEXT "<text id='t' x='10' y='50' font-family='DejaVu Sans' font-size='20' editable='simple'>"
// Default xml:space handling in SVG drops line feeds and turns tabs into spaces, so the row that
// types both uses this variant.
#define TEXT_PRESERVE                                                                                                  \
    "<text id='t' x='10' y='50' font-family='DejaVu Sans' font-size='20' editable='simple' xml:space='preserve'>"
#define AREA(attrs)                                                                                                    \
    "<textArea id='t' x='20' y='10' font-family='DejaVu Sans' font-size='20' line-increment='20' "                   \
    "editable='simple' " attrs ">"
#define SPAN(s) "<tspan fill='red'>" s "</tspan>"

// Some rows worked through. Enter at 2 in abcd gives [ab]|[cd] with the caret at 3, since the
// break takes position 2. Backspace at 3 over ab, c and de deletes the c, drops the emptied span
// and joins its neighbours into [abde], caret 2. Down from 1 in [ab]|[cd] lands on 4: the second
// line starts at 3 and the caret stays one character in. An edit that would overflow the area's
// height leaves both the children and the caret as they were.
INSTANTIATE_TEST_SUITE_P(
    Scripts, TextEditingTest,
    ::testing::Values(
        EditCase{"focusSelectsAll", AREA("width='200'"), SPAN("hello"), {"focus"}, "[hello]", 0, 5},
        EditCase{"typingReplacesTheSelectionWithAPlainSpan",
                 AREA("width='200'"),
                 SPAN("hello"),
                 {"focus", "type:x"},
                 "(x)",
                 1,
                 -1},
        EditCase{"blurClearsTheMarks", TEXT, SPAN("hello"), {"focus", "blur"}, "[hello]", -1, -1},
        EditCase{"backspaceAtTheStartMergesSpansAndRemovesNone",
                 AREA("width='200'"),
                 SPAN("ab") SPAN("") SPAN("cd"),
                 {"focus", "key:Home", "key:BS"},
                 "[ab][cd]",
                 0,
                 -1},
        EditCase{"backspaceRemovesTheCharacterBefore", TEXT, SPAN("abc"), {"focus", "at:2", "key:BS"}, "[ac]", 1, -1},
        EditCase{"deleteRemovesTheCharacterAfter", TEXT, SPAN("abc"), {"focus", "at:1", "key:Del"}, "[ac]", 1, -1},
        EditCase{"backspaceAcrossSpansEmptiesAndMerges",
                 TEXT,
                 SPAN("ab") SPAN("c") SPAN("de"),
                 {"focus", "at:3", "key:BS"},
                 "[abde]",
                 2,
                 -1},
        EditCase{"shiftRightGrowsTheSelection",
                 TEXT,
                 SPAN("abcdef"),
                 {"focus", "at:2", "key:S-Right", "key:S-Right"},
                 "[abcdef]",
                 2,
                 4},
        EditCase{"leftCollapsesOntoTheStart",
                 TEXT,
                 SPAN("abcdef"),
                 {"focus", "at:2", "key:S-Right", "key:S-Right", "key:Left"},
                 "[abcdef]",
                 2,
                 -1},
        EditCase{"rightCollapsesAShiftLeftSelectionOntoItsEnd",
                 TEXT,
                 SPAN("abcdef"),
                 {"focus", "at:4", "key:S-Left", "key:S-Left", "key:Right"},
                 "[abcdef]",
                 4,
                 -1},
        EditCase{"homeAndEndGoToTheLineEnds",
                 AREA("width='200'"),
                 SPAN("ab") "<tbreak/>" SPAN("cd"),
                 {"focus", "at:4", "key:Home"},
                 "[ab]|[cd]",
                 3,
                 -1},
        EditCase{"endStopsBeforeTheBreak",
                 AREA("width='200'"),
                 SPAN("ab") "<tbreak/>" SPAN("cd"),
                 {"focus", "at:0", "key:End"},
                 "[ab]|[cd]",
                 2,
                 -1},
        EditCase{"draggedSelectionIsDeleted",
                 TEXT,
                 SPAN("abcdefg"),
                 {"focus", "down:5", "move:2", "up", "key:Del"},
                 "[abfg]",
                 2,
                 -1},
        EditCase{"aDragInAnAreaSelectsInAreaCoordinates",
                 AREA("width='200'"),
                 SPAN("abcdef"),
                 {"focus", "down:1", "move:4", "up", "key:BS"},
                 "[aef]",
                 1,
                 -1},
        EditCase{"aPressPutsTheCaretAtTheCharacterHit",
                 TEXT,
                 SPAN("abc"),
                 {"focus", "down:1", "up"},
                 "[abc]",
                 1,
                 -1},
        EditCase{"enterThatWouldOverflowInsertsNothing",
                 AREA("width='200' height='40'"),
                 SPAN("a") "<tbreak/>" SPAN("b"),
                 {"focus", "key:End", "key:Enter"},
                 "[a]|[b]",
                 3,
                 -1},
        EditCase{"enterThatFitsSplitsTheSpan",
                 AREA("width='200' height='100'"),
                 SPAN("abcd"),
                 {"focus", "at:2", "key:Enter"},
                 "[ab]|[cd]",
                 3,
                 -1},
        EditCase{"enterReplacesASelection",
                 AREA("width='200'"),
                 SPAN("abcd"),
                 {"focus", "at:1", "key:S-Right", "key:S-Right", "key:Enter"},
                 "[a]|[d]",
                 2,
                 -1},
        EditCase{"upOnTheFirstLineStaysOnIt",
                 AREA("width='200'"),
                 SPAN("ab") "<tbreak/>" SPAN("cd"),
                 {"focus", "at:1", "key:Up"},
                 "[ab]|[cd]",
                 1,
                 -1},
        EditCase{"downKeepsThePreferredX",
                 AREA("width='200'"),
                 SPAN("ab") "<tbreak/>" SPAN("cd"),
                 {"focus", "at:1", "key:Down"},
                 "[ab]|[cd]",
                 4,
                 -1},
        EditCase{"downOnTheLastLineStaysOnIt",
                 AREA("width='200'"),
                 SPAN("ab") "<tbreak/>" SPAN("cd"),
                 {"focus", "at:4", "key:Down"},
                 "[ab]|[cd]",
                 4,
                 -1},
        EditCase{"upDownAndEnterChangeNothingInAText",
                 TEXT,
                 SPAN("ab"),
                 {"focus", "at:1", "key:Up", "key:Down", "key:Enter"},
                 "[ab]",
                 1,
                 -1},
        EditCase{"typingAfterABreakGoesIntoTheFollowingSpan",
                 AREA("width='200'"),
                 SPAN("ab") "<tbreak/>" SPAN("cd"),
                 {"focus", "at:3", "type:x"},
                 "[ab]|[xcd]",
                 4,
                 -1},
        EditCase{"typingAtALineEndGoesIntoTheSpanBeforeTheBreak",
                 AREA("width='200'"),
                 SPAN("ab") "<tbreak/>" SPAN("cd"),
                 {"focus", "at:2", "type:x"},
                 "[abx]|[cd]",
                 3,
                 -1},
        EditCase{"typingThatWouldOverflowIsUndone",
                 AREA("width='60' height='20'"),
                 SPAN("ab"),
                 {"focus", "at:2", "type:cdefgh ijklmn"},
                 "[ab]",
                 2,
                 -1},
        EditCase{"typedControlCharactersOtherThanTabAndLineFeedAreDropped",
                 TEXT_PRESERVE,
                 SPAN("q"),
                 {"focus", "type:a\x01"
                           "b\x1b"
                           "c\td\ne\r\x7f"},
                 "(abc\td\ne\x7f)",
                 8,
                 -1},
        EditCase{"typedBytesThatAreNoUTF8BecomeReplacementCharacters",
                 TEXT,
                 SPAN("q"),
                 {"focus", "type:a\xff\xc3"},
                 "(a\xEF\xBF\xBD\xEF\xBF\xBD)",
                 3,
                 -1},
        EditCase{"onlyControlCharactersTypeNothing", TEXT, SPAN("q"), {"focus", "type:\x01\x02"}, "[q]", 0, 1},
        EditCase{"tabIsNoEditingKey", TEXT, SPAN("ab"), {"focus", "at:1", "key:Tab"}, "[ab]", 1, -1}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Kept out of the table because it checks the state between events. It runs without a parameter,
// so GetParam() must not be called here.
TEST_F(TextEditingTest, eventsReachTheEditorOnlyWhileEditableAndFocused)
{
    ASSERT_TRUE(open("<text id='t' x='10' y='50' editable='none'><tspan fill='red'>ab</tspan></text>"));
    TextEditable* te = editable();
    UIEvent focus(Event::DOMFOCUSIN, at(0), el("t"), 0);
    send(focus);
    EXPECT_FALSE(te->focused);
    // Becoming editable does not bring back the focus event ignored above. The element stays
    // unfocused until another one arrives, so the typing that follows must leave ab alone.
    te->editable.setSpecifiedValue("simple");
    TextEvent early(at(1), el("t"), "x", 0);
    send(early); // not focused yet
    EXPECT_EQ(TextEditable::getCDATA(static_cast<XMLElement*>(el("t")->firstChild()))->text(), "ab");
    MouseEvent press(Event::MOUSEDOWN, at(2), el("t"), 1, 12, 45, 12, 45, 0, 0);
    send(press); // the dispatch moves the focus instead
    // The move shows up as an entry in the document's focusChanges; the test then delivers the
    // focus event itself.
    EXPECT_EQ(rt.doc()->focusChanges, (std::vector<std::string>{"t"}));
    // The same event object that had no effect at the start works now, because the element has
    // become editable.
    send(focus);
    EXPECT_TRUE(te->focused);
    EXPECT_TRUE(TextEditable::editableSimple(el("t"), at(3)));
    // 7 differs from the initial -1, so a reset by the Up key would show as well as a newly
    // computed x.
    te->preferredX = 7;
    // This is the code that keyCode() gives for Up.
    KeyboardEvent up(Event::KEYDOWN, at(3), el("t"), kNamedKeyBase + 0x63, 0, 0);
    send(up);
    EXPECT_EQ(te->preferredX, 7); // not even the preferred x changes in a text element
}

} // namespace
