// RSS and Atom feeds for document scripts: svg::parseRSS (an `rss` element of `item` rows in a
// document), svg::parseRSS2 (a script Array of item objects with the channel as their
// prototype), and the engine-free pieces beneath them: htmlToText (feed HTML to plain text, with
// the first image found), FeedEnclosure (which enclosure an item shows), parseRFC822Date and the
// Media RSS pass. Feeds are read by Raptor's tag-soup parser through the module "feed-raptor";
// without it both readers give none. Script thread only.
#pragma once

#include "device/svglib/style/StringToChoiceMap.h"

#include <cstdint>
#include <string>
#include <vector>

struct JSContext;
class JSObject;

namespace svg {

class XMLDocument;
class XMLElement;

// The character entities feed texts may use (names case-sensitive) and their code points.
extern const StringToChoiceMap g_htmlEntities;

// `html` (a NUL-terminated fragment) as plain text in `text` (emptied first): tags dropped,
// Windows-1252 punctuation that arrived as C1 controls repaired, character references decoded
// once; the text ends at a NUL the repair produced. With `image`, the source of the first img
// tag goes there (left alone when there is none).
void htmlToText(const char* html, std::string& text, std::string* image = nullptr);

// An RFC 822 date ("Sat, 07 Sep 2002 00:00:01 EDT") as seconds since the epoch; false for a
// text that names no date.
bool parseRFC822Date(const std::string& text, int64_t& seconds);

struct FeedEnclosure {
    std::string node; // the feed's node for it; empty for an image found in the HTML
    std::string url;
    std::string type; // as the feed gives it
    bool isDefault = false;
    uint32_t width = 0, height = 0;
    int64_t length = 0;

    // Whether this one should replace `other` as an item's chosen enclosure: declared ones
    // before found images, pictures before other media, the default, the larger area, the
    // longer file; earlier ones win ties.
    bool isBetterThan(const FeedEnclosure& other) const;
    // The feed's type, else the one the URL's extension names.
    std::string mimeType() const;
};

// One statement of a feed: subject, predicate (a URI) and object as texts.
struct FeedStatement {
    std::string s, p, o;
};

// The Media RSS groups and contents of each item (or entry) of the feed text, in document
// order, as statements on the item's identifier `item` (a placeholder that the reader replaces)
// with the contents' URLs resolved against `base`. The tag-soup parser knows no Media RSS.
std::vector<std::vector<FeedStatement>> mediaRSSStatements(const std::string& text, const std::string& base);
// The placeholder subject of mediaRSSStatements.
extern const char* const kMediaItemPlaceholder;

// The tag-soup parser reports no item that lacks a link (or an Atom id), and stops at the first
// one: `text` with a `link` child added to each RSS `item` element that has no child named
// `link` or `id` in any namespace, holding kGeneratedItemLink and the item's number (1 for the
// feed's first item). The readers drop that link again, so such an item is read as the feed
// gives it, under the generated identifier. CDATA sections and comments are passed over; an
// item without its end tag ends the pass.
std::string withItemIdentifiers(const std::string& text);
extern const char* const kGeneratedItemLink;

// Every statement the readers see for the feed, in their order (the Media RSS ones included);
// false without Raptor.
bool feedStatements(const std::string& text, const std::string& base, std::vector<FeedStatement>& out);

// The `rss` element (made for `document`, attached nowhere) of the first channel's items, or
// null when the feed gives no items (or Raptor is missing).
XMLElement* parseRSS(const std::string& text, XMLDocument* document, const std::string& base);

// An Array of item objects, or null (Raptor missing, or the result dropped: "RSS parse error:
// file too big").
JSObject* parseRSS2(JSContext* cx, const std::string& text, const std::string& base, const std::string& channel,
                    bool multiLine);

} // namespace svg
