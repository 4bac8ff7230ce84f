// Text documents and their editing: the bytes choose a text or textArea element with lists,
// sizes and keywords, a tree of character data (any UTF-8, bidi controls included), spans and
// breaks, then an editing script of focus, pointer, key and typing events. Each round lays the
// document out, paints it, hit-tests it and dispatches the next events. Nothing may crash.
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/graphics/FontDB.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/text/TextEditable.h"
#include "utils/XMLInput.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace svg;

// Draws nothing; the glyph slot checks what it is handed.
class NullCtx : public PaintCtx {
public:
    NullCtx() : PaintCtx(nullptr, BackendCairo, SurfaceARGB, 320, 240, 0, 0) {}
    int flushWait() override { return 0; }
    void fillAndStrokeGlyphs(const Matrix&, const Properties::PaintParams&, const Glyph* glyphs, int count, float,
                             float, const ClipList&) override
    {
        if (count < 0 || (count > 0 && !glyphs))
            std::abort();
    }
};

// A container that plays a document parsed from text.
class FuzzContainer : public Container {
public:
    explicit FuzzContainer(TopLevel* root) : Container(TYPE_DOCUMENT, root, nullptr, nullptr) {}
    ~FuzzContainer() override
    {
        // The tree is left while the container and its elements still exist, and close follows. A
        // load that failed in parse never entered the rendering tree, which the inRenderingTree
        // test covers.
        if (Element* root = getRootElement(); root && root->inRenderingTree())
            root->leaveRenderingTreeRecursive(this, m_oCurrentTime);
        Container::close();
    }
    bool load(const std::string& text)
    {
        int line = -1, column = -1;
        unsigned elements = 0;
        if (!parse(std::make_unique<XMLStringInput>(text), line, column, elements, true))
            return false;
        Element* root = getRootElement();
        if (!root)
            return false;
        root->enterRenderingTreeRecursive(this, m_oCurrentTime);
        return true;
    }
    bool open(std::shared_ptr<ResAc>, const ContentType&) override { return false; }
    void notifyConditionalChange() override {}
    void animateAt(const ClockValue&, PaintCtx*, const Matrix&, const Matrix&, Container*, float, SoundAlign) override {}
    void renderAt(const ClockValue&, PaintCtx*, const Matrix&, const Matrix&, float, const vector<Region>&, Container*,
                  float, SoundAlign) override
    {
    }
    bool setViewport(float, float, const std::string&, const std::string&) override { return true; }
    void getSuggestedViewPortSize(float& w, float& h, float dw, float dh, bool) override
    {
        w = dw;
        h = dh;
    }
    bool hasRootElement() override { return getRootElement() != nullptr; }
    void clearAllCache(PaintCtx*) override {}
    bool switchSVGFocus(Element* element, const ClockValue&, bool) override
    {
        setFocusedElement(element);
        return true;
    }
};

// Hands out the input byte by byte. Past the end byte() gives 0, so the generators need no checks
// of their own: a count read there is 0 and its loop does not run.
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (--n, *p++) : 0; }
    bool done() const { return n == 0; }
    // A number for an attribute: small integers, fractions, signs, huge values and junk.
    std::string number()
    {
        static const char* const special[] = {"3e6", "-1e30", "1e-30", "nan", "inf", "", "abc", "-0"};
        uint8_t b = byte();
        if (b >= 0xF8)
            return special[b - 0xF8];
        // The byte counts as signed and is tripled, and an odd one gains a fraction: 0x05 gives
        // 15.5, while 0xF7 is -9 and gives -27.5. The range is -384 to 381.5.
        return std::to_string(static_cast<int>(static_cast<int8_t>(b)) * 3) + (b & 1 ? ".5" : "");
    }
    std::string list()
    {
        std::string s;
        // Zero to four numbers. The first has no separator; since number() can return an empty
        // text, a list can also hold a separator with nothing after it.
        for (int i = byte() % 5; i > 0; --i)
            s += (s.empty() ? "" : (byte() & 1 ? "," : " ")) + number();
        return s;
    }
    // Character data: the bytes made valid UTF-8 and fit for XML.
    std::string chars()
    {
        std::string raw;
        for (int i = byte() % 24; i > 0; --i) {
            uint8_t b = byte();
            static const char* const pieces[] = {"\xE2\x80\xAB", "\xE2\x80\xAE", "\xE2\x80\xAC", "\xD7\xA9", "\xD8\xB9",
                                                 "\xE0\xB8\xAA", "\xC2\xAD",     " ",            "\n"};
            // Bytes 0xF7 to 0xFF cannot occur in valid UTF-8, so they are free to stand for the
            // nine pieces: 0xF9 takes index 2. A piece brings in a whole multi-byte character,
            // which single arbitrary bytes would seldom form.
            if (b >= 0xF7)
                raw += pieces[b - 0xF7];
            else
                raw.push_back(static_cast<char>(b));
        }
        // The explicit length matters because raw can hold zero bytes. Invalid bytes come back
        // replaced, in a new buffer that g_free releases below.
        gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
        std::string out;
        for (const char* c = valid; *c; ++c) {
            // Unsigned, as a plain char can be negative from 0x80 on; compared with 0x20 like
            // that, multi-byte characters would be dropped. Control characters other than tab and
            // newline are left out, as XML 1.0 forbids nearly all of them.
            const auto u = static_cast<unsigned char>(*c);
            if (*c == '<')
                out += "&lt;";
            else if (*c == '&')
                out += "&amp;";
            else if (u >= 0x20 || *c == '\t' || *c == '\n')
                out.push_back(*c);
        }
        g_free(valid);
        return out;
    }
};

// Column 0 is the attribute name, columns 1 to 4 its values. Some rows repeat a value to fill the
// four, and some values, such as up or bogus, are no keywords of their attribute, so unknown words
// are met too.
const char* const kKeywords[][5] = {
    {"text-anchor", "start", "middle", "end", "inherit"},
    {"direction", "ltr", "rtl", "inherit", "up"},
    {"unicode-bidi", "normal", "embed", "bidi-override", "inherit"},
    {"text-align", "start", "center", "end", "justify"},
    {"display-align", "auto", "before", "center", "after"},
    {"xml:space", "default", "preserve", "preserve", "default"},
    {"text-decoration", "underline", "line-through", "overline", "none"},
    {"display", "none", "inline", "inherit", "block"},
    {"font-family", "DejaVu Sans", "Loma", "Gargi", "NoSuchFont"},
    {"editable", "simple", "none", "simple", "bogus"},
};

// Zero to five attributes, each starting with a byte that picks its kind. Below 0x40 it selects a
// keyword row: 0x0B is 11, so row 1, direction, and a next byte of 5 gives column 2, rtl. From
// 0x40 on it selects a numeric attribute.
std::string attributes(Reader& r)
{
    std::string s;
    for (int i = r.byte() % 6; i > 0; --i) {
        uint8_t which = r.byte();
        if (which < 0x40) {
            const auto& k = kKeywords[which % 10];
            s += std::string(" ") + k[0] + "='" + k[1 + r.byte() % 4] + "'";
        } else {
            static const char* const numbers[] = {"x", "y", "rotate", "width", "height", "font-size", "line-increment"};
            const char* name = numbers[which % 7];
            s += std::string(" ") + name + "='" + (which % 7 < 3 ? r.list() : r.number()) + "'";
        }
    }
    return s;
}

// Builds up to four children and calls itself for tspan and a. Past depth 3 only character data is
// made, so elements nest four deep at most and the recursion ends whatever the bytes say.
std::string content(Reader& r, int depth)
{
    std::string s;
    for (int i = r.byte() % 5; i > 0 && !r.done(); --i) {
        uint8_t kind = r.byte() % 4;
        if (kind == 0 || depth > 3)
            s += r.chars();
        else if (kind == 1)
            s += "<tspan" + attributes(r) + ">" + content(r, depth + 1) + "</tspan>";
        else if (kind == 2)
            s += "<tbreak/>";
        else
            s += "<a>" + content(r, depth + 1) + "</a>";
    }
    return s;
}

// Visits the tree in document order without recursion, children before siblings, and stays within
// root. f is called only where graphic() gives back the element itself.
void walk(XMLElement* root, const std::function<void(Locatable&)>& f)
{
    for (XMLNode* n = root; n;) {
        if (n->isElement() && static_cast<XMLElement*>(n)->isEngineElement())
            if (Locatable* g = static_cast<Element*>(n)->graphic(); g == static_cast<Element*>(n))
                f(*g);
        XMLNode* next = n->isElement() ? static_cast<XMLElement*>(n)->firstChild() : nullptr;
        // Climbs until an ancestor has a next sibling. Back at root the loop stops with next still
        // null, and the walk ends.
        while (!next && n && n != root) {
            next = n->rawNextSibling();
            if (!next)
                n = n->parent();
        }
        if (!next)
            break;
        n = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process, with svg::init ahead of the first use of the library; later inputs
    // share the library and the fonts.
    static FT_Library library = [] {
        svg::init(false);
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    static FontDB fonts(library);

    Reader r{data, size};
    const bool area = r.byte() & 1;
    const char* tag = area ? "textArea" : "text";
    std::string doc = std::string("<svg xmlns='http://www.w3.org/2000/svg' width='320' height='240'><") + tag +
                      " id='t' editable='simple'" + attributes(r) + ">" + content(r, 0) + "</" + tag + "></svg>";

    // Destruction runs in reverse order: the container goes before the TopLevel it was given, and
    // the lock goes last.
    RenderLock lock;
    TopLevel root(&lock);
    root.setFontDB(&fonts);
    FuzzContainer c(&root);
    if (!c.load(doc))
        return 0;
    auto* e = static_cast<Element*>(c.getElementById("t"));
    auto* te = dynamic_cast<TextEditable*>(e);
    if (!te)
        return 0;
    NullCtx ctx;
    int64_t t = 0;
    for (int round = 0; round < 16 && !r.done(); ++round) {
        // Time only moves forward: the first round plays at 100000000 ticks, the sixteenth at
        // 1600000000.
        t += 100000000;
        const ClockValue time{svg::ticks(t)};
        // This walk finishes before the next begins, so the call for this time has reached the
        // whole tree when the first element is painted.
        walk(c.getRootElement(), [&](Locatable& g) { g.applyAnimationAfter(time, nullptr); });
        walk(c.getRootElement(), [&](Locatable& g) {
            g.paintWithOpacity(&ctx, nullptr, time, 1.0f);
            float x0, y0, x1, y1;
            g.getSelfBoundingBox(x0, y0, x1, y1, nullptr, time);
            g.isPointIn(&ctx, InTestPainted, 20, 20, nullptr, time);
            g.isPointIn(&ctx, InTestBoundingBox, 100, 50, nullptr, time);
        });
        static const int32_t keys[] = {8,    127,  KEY_ENTER, kNamedKeyBase + 0x18, kNamedKeyBase + 0x19,
                                       kNamedKeyBase + 0x3E, kNamedKeyBase + 0x4A, kNamedKeyBase + 0x5C,
                                       kNamedKeyBase + 0x63, KEY_TAB, 'a'};
        // Zero to three events, dispatched after the painting so that they meet a document laid
        // out in this round; the next round paints what they changed.
        for (int i = r.byte() % 4; i > 0; --i) {
            uint8_t op = r.byte() % 7;
            if (op == 0) {
                UIEvent f(Event::DOMFOCUSIN, time, e, 0);
                c.dispatchEvent(e, &f);
            } else if (op == 1) {
                TextEvent typed(time, e, r.chars(), 0);
                c.dispatchEvent(e, &typed);
            } else if (op == 2) {
                KeyboardEvent k(Event::KEYDOWN, time, e, keys[r.byte() % 11], 0, r.byte() & 1 ? KEYSTATE_SHIFT : 0);
                c.dispatchEvent(e, &k);
            } else {
                static const Event::Type types[] = {Event::MOUSEDOWN, Event::MOUSEMOVE, Event::MOUSEUP,
                                                    Event::DOMFOCUSOUT};
                // Signed bytes scaled to -512 to 508 across and -256 to 254 down, so the pointer
                // also lands outside the 320 by 240 page.
                const float x = static_cast<float>(static_cast<int8_t>(r.byte())) * 4;
                const float y = static_cast<float>(static_cast<int8_t>(r.byte())) * 2;
                MouseEvent m(types[op - 3], time, e, 1, 0, 0, x, y, 0, 0);
                c.dispatchEvent(e, &m);
            }
            // Marks from the pointer count the layout's characters; any of them must map into
            // the buffer or to its end.
            TextEditable::iteratorForOffset(e, te->caretMark).offset();
            TextEditable::iteratorForOffset(e, te->otherMark).offset();
        }
    }
    return 0;
}
