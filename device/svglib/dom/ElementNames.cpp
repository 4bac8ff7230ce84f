/*
 * Resolves an element's local name to its kind through two hash tables keyed on quarks, one for
 * each vocabulary. The SVG table is generated from the kind numbers and aElementToString, while
 * the SMIL table comes from a written list in which several names may share a kind. Both are
 * function-local statics, so the first lookup or size query builds the table it needs. A miss
 * leaves the caller's kind as it was, which lets the element factory ignore the result.
 */
#include "device/svglib/dom/ElementNames.h"

#include <unordered_map>
#include <utility>

namespace svg {

namespace {

using Table = std::unordered_map<Quark, SVGElement>;

const Table& svgTable()
{
    static const Table table = [] {
        Table t;
        // Kinds 1 to 64 less the four skipped ones give 64 - 4 = 60 entries, matching
        // kSVGNameCount. A new kind outside this range would not be found by name.
        for (int k = 1; k <= 64; ++k) {
            // The factory finds the listener and the two screen kinds by name under other
            // namespaces; SVG_FOCUS_HIGHLIGHT has no name in either table.
            if (k == SVG_FOCUS_HIGHLIGHT || k == SVG_LISTENER || k == SVG_MULTI_SCREEN || k == SVG_SCREEN)
                continue;
            const char* name = k == SVG_AUXCMD ? "auxCmd" : aElementToString[k];
            t.emplace(Quark(name), static_cast<SVGElement>(k));
        }
        return t;
    }();
    return table;
}

const Table& smilTable()
{
    // Seven names, from ref to video, share SMIL_REF, so the kind cannot be turned back into the
    // written name.
    static const std::pair<const char*, SVGElement> kNames[] = {
        {"smil", SMIL_SMIL},
        {"head", SMIL_HEAD},
        {"body", SMIL_BODY},
        {"par", SMIL_PAR},
        {"seq", SMIL_SEQ},
        {"excl", SMIL_EXCL},
        {"priorityClass", SMIL_PRIORITY_CLASS},
        {"layout", SMIL_LAYOUT},
        {"region", SMIL_REGION},
        {"regPoint", SMIL_REG_POINT},
        {"root-layout", SMIL_ROOT_LAYOUT},
        {"topLayout", SMIL_TOP_LAYOUT},
        {"a", SMIL_A},
        {"ref", SMIL_REF},
        {"animation", SMIL_REF},
        {"audio", SMIL_REF},
        {"img", SMIL_REF},
        {"text", SMIL_REF},
        {"textstream", SMIL_REF},
        {"video", SMIL_REF},
        {"brush", SMIL_BRUSH},
        {"smilText", SMIL_SMIL_TEXT},
        {"tev", SMIL_TEV},
        {"clear", SMIL_CLEAR},
        {"br", SMIL_BR},
        {"div", SMIL_DIV},
        {"p", SMIL_P},
        {"span", SMIL_SPAN},
        {"textStyle", SMIL_TEXT_STYLE},
        {"textStyling", SMIL_TEXT_STYLING},
        {"auxCmd", SVG_AUXCMD},
        {"script", SMIL_SCRIPT},
        {"animate", SVG_ANIMATE},
        {"animateColor", SVG_ANIMATE_COLOR},
        {"animateMotion", SVG_ANIMATE_MOTION},
        {"set", SVG_SET},
    };
    // This counts rows, not distinct names: emplace drops a repeated name, which would show only
    // in smilTableSize().
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == ElementNames::kSMILNameCount);
    static const Table table = [] {
        Table t;
        for (const auto& [name, kind] : kNames)
            t.emplace(Quark(name), kind);
        return t;
    }();
    return table;
}

bool lookup(const Table& t, const Quark& name, SVGElement& kind)
{
    auto it = t.find(name);
    if (it == t.end())
        return false;
    kind = it->second;
    return true;
}

} // namespace

bool ElementNames::parseElement(const Quark& localName, SVGElement& kind)
{
    return lookup(svgTable(), localName, kind);
}

bool ElementNames::parseSmilElement(const Quark& localName, SVGElement& kind)
{
    return lookup(smilTable(), localName, kind);
}

int ElementNames::svgTableSize()
{
    return static_cast<int>(svgTable().size());
}

int ElementNames::smilTableSize()
{
    return static_cast<int>(smilTable().size());
}

} // namespace svg
