// The data-feed functions of the script global object that turn text into trees or script
// values: parseXML (a new document, or a free element of a given one), parseICAL (an
// iCalendar object), parseRSS and parseCSV (an `rss` tree of items or rows, in a new document
// or as a free element of a given one), parseRSS2 and parseCSV2 (Arrays of items or rows).
// Player thread.
#include "device/resac/calendar/ICalCalendar.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/CSVParser.h"
#include "device/svglib/scripthost/RSSParser.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "device/svglib/script/internal/ScriptLog.h"
#include "utils/XMLInput.h"

#include <memory>

namespace svg {

namespace {

// A failed conversion may leave an exception pending, so it is cleared here. Callers then return
// true with their result already set to null, and the script sees null where it might expect an
// exception.
bool textArg(JSContext* cx, const JS::CallArgs& args, unsigned i, std::string& out)
{
    if (args.length() <= i || !jsa::toUTF8(cx, args[i], out)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return true;
}

// An explicit null or undefined counts as absent, so a script can skip one optional argument and
// still pass a later one.
bool given(const JS::CallArgs& args, unsigned i)
{
    return args.length() > i && !args[i].isNullOrUndefined();
}

// The names a value contributes: each element's string form for an array (failures skipped),
// else its own string form.
void addNames(JSContext* cx, JS::HandleValue value, std::vector<std::string>& names)
{
    bool isArray = false;
    // The call's return value only says whether the test worked; the answer is in isArray, so both
    // are needed.
    if (value.isObject() && JS::IsArrayObject(cx, value, &isArray) && isArray) {
        JS::RootedObject array(cx, &value.toObject());
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx, array, &length))
            length = 0;
        JS::RootedValue element(cx);
        for (uint32_t i = 0; i < length; ++i) {
            std::string name;
            // A skipped element leaves no gap, so later names move up: if the second of three
            // elements fails, the third becomes the second name. The exception is cleared on every
            // pass so that the next element starts with none pending.
            if (JS_GetElement(cx, array, i, &element) && jsa::toUTF8(cx, element, name))
                names.push_back(name);
            JS_ClearPendingException(cx);
        }
        return;
    }
    std::string name;
    if (jsa::toUTF8(cx, value, name))
        names.push_back(name);
    JS_ClearPendingException(cx);
}

// The document a second argument names: an object for which the bindings know a document.
XMLDocument* documentArg(JSContext* cx, const JS::CallArgs& args, unsigned i)
{
    if (args.length() <= i || !args[i].isObject())
        return nullptr;
    JS::RootedObject object(cx, &args[i].toObject());
    // An object of another kind gives null, just like a missing argument, and the callers then
    // build a new document.
    if (!isDocumentObject(object))
        return nullptr;
    return getXMLDocument(cx, object, nullptr);
}

// The element as a free element of `document` (its wrapper), or in a new document whose
// Document object is the result.
bool treeResult(JSContext* cx, JS::MutableHandleValue rval, XMLDocument* document, std::unique_ptr<XMLDocument> fresh,
                XMLElement* root, uint32_t made)
{
    rval.setNull();
    // Without a root the result stays null, and `fresh`, if there is one, is destroyed on return.
    if (!root)
        return true;
    if (document) {
        // The root is handed to the document before its wrapper is requested. If no wrapper can be
        // made, the script gets null but the root is not taken back, and the activity is still
        // counted below.
        document->addDetached(root);
        JSObject* object = getElementObject(cx, root);
        if (!object)
            JS_ClearPendingException(cx);
        rval.setObjectOrNull(object);
    } else {
        fresh->setDocumentElement(root);
        JSObject* object = getXMLDocumentObject(cx, fresh.get());
        if (!object) {
            JS_ClearPendingException(cx);
            return true; // the document goes with `fresh`
        }
        // Released only once the Document object exists: any earlier, a failure would leak the
        // document; without it, the unique_ptr would delete a document that its object still uses.
        fresh.release(); // its Document object owns it now
        rval.setObject(*object);
    }
    if (ms_cx.topLevel)
        ms_cx.topLevel->addActivity(made);
    return true;
}

// An estimate of the nodes made, used as the activity amount. It looks two levels below the root
// and takes each cell to have one text node, so 3 rows of 4 cells give 1 + 3 * (1 + 4 * 2) = 28.
// The root must not be null.
uint32_t countElements(const XMLElement* root)
{
    uint32_t n = 1;
    for (const XMLNode* row = root->firstChild(); row; row = row->rawNextSibling()) {
        ++n;
        if (row->isElement())
            for (const XMLNode* cell = static_cast<const XMLElement*>(row)->firstChild(); cell;
                 cell = cell->rawNextSibling())
                n += 2; // the cell and its text
    }
    return n;
}

// The whole text at debug level on the script logger when it is short (after a warning).
void logTextAtDebug(const std::string& text)
{
    // Longer text is left out altogether, not cut: 4095 bytes are logged, 4096 are not.
    if (text.size() <= 4095)
        QOVLOG_DEBUG(scriptlog::logger(), "%s", text.c_str());
}

bool parseXMLFunction(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    std::string text;
    if (!textArg(cx, args, 0, text))
        return true;
    XMLDocument* document = documentArg(cx, args, 1);
    // -1 means that no position is known; `failed` then skips the warning but still logs the text
    // at debug level.
    int line = -1, column = -1;
    unsigned elements = 0;
    // Captures by reference, so it sees the line and column that the parse stores later. It
    // returns true so that a parse failure reaches the script as null, not as an exception.
    auto failed = [&]() {
        if (line >= 0 && ms_cx.container)
            ms_cx.container->jscriptLog(3, "Parsing error in parseXML data at line " + std::to_string(line) +
                                               ", column " + std::to_string(column));
        logTextAtDebug(text);
        return true;
    };
    if (document) {
        XMLElement* root = nullptr;
        unsigned textBytes = 0, attributeBytes = 0;
        std::string generator;
        XMLDocument::parse(std::make_unique<XMLConstCharInput>(text.data(), text.size()), line, column, document, root,
                           elements, textBytes, attributeBytes, generator, true);
        // With a given document, the root pointer alone decides success.
        if (!root)
            return failed();
        return treeResult(cx, args.rval(), document, nullptr, root, elements);
    }
    auto fresh = std::make_unique<XMLDocument>();
    if (!fresh->parse(std::make_unique<XMLConstCharInput>(text.data(), text.size()), line, column, elements, true))
        return failed();
    XMLElement* root = fresh->documentElement();
    // The root must be read before this call, which leaves the document without one.
    fresh->setDocumentElement(nullptr); // treeResult sets it again
    return treeResult(cx, args.rval(), nullptr, std::move(fresh), root, elements);
}

bool parseICALFunction(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    std::string text;
    if (!textArg(cx, args, 0, text))
        return true;
    auto calendar = std::make_unique<ical::Calendar>();
    ical::Calendar::fixString365(text);
    std::vector<std::string> errors;
    const bool ok = calendar->parseWithErrorLog(text, errors);
    // Errors are logged whether or not the parse succeeded; only `ok` decides the result, so a
    // calendar can be returned along with warnings.
    for (const std::string& e : errors)
        if (ms_cx.container)
            ms_cx.container->jscriptLog(3, e);
    if (!errors.empty())
        logTextAtDebug(text);
    if (!ok)
        return true;
    JSObject* object = getiCalendarObject(cx, ms_cx.topLevel, calendar.get());
    if (!object) {
        JS_ClearPendingException(cx);
        return true;
    }
    calendar.release(); // the object owns it
    // One unit for each started block of 512 bytes: 512 bytes count 1, 513 count 2.
    if (ms_cx.topLevel)
        ms_cx.topLevel->addActivity(static_cast<uint32_t>((text.size() + 511) / 512));
    args.rval().setObject(*object);
    return true;
}

// The string form of argument i when it is given and neither null nor undefined, else `def`.
std::string optionalText(JSContext* cx, const JS::CallArgs& args, unsigned i, const char* def)
{
    std::string out;
    // An empty string that was passed in is returned as it is; it does not select `def`.
    if (given(args, i) && jsa::toUTF8(cx, args[i], out))
        return out;
    JS_ClearPendingException(cx);
    return def;
}

bool parseRSSFunction(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    std::string text;
    if (!textArg(cx, args, 0, text))
        return true;
    const std::string base = optionalText(cx, args, 2, "./");
    XMLDocument* document = documentArg(cx, args, 1);
    std::unique_ptr<XMLDocument> fresh;
    if (!document)
        fresh = std::make_unique<XMLDocument>();
    XMLElement* root = parseRSS(text, document ? document : fresh.get(), base);
    // Moving `fresh` transfers only the pointer, not the document, so `root` remains valid for
    // countElements in whichever order the arguments are evaluated.
    return treeResult(cx, args.rval(), document, std::move(fresh), root, root ? countElements(root) : 0);
}

bool parseRSS2Function(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    std::string text;
    if (!textArg(cx, args, 0, text))
        return true;
    // The base is argument 1 here, since there is no document argument; parseRSS takes it as
    // argument 2.
    const std::string base = optionalText(cx, args, 1, "./");
    const std::string channel = optionalText(cx, args, 2, "");
    // Script truthiness applies, so the string "false" turns this on.
    const bool multiLine = args.length() > 3 && JS::ToBoolean(args[3]);
    JSObject* items = parseRSS2(cx, text, base, channel, multiLine);
    if (!items) {
        JS_ClearPendingException(cx);
        return true;
    }
    // Rooted before wrapping, because JS_WrapValue can allocate and so trigger a collection.
    JS::RootedValue value(cx, JS::ObjectValue(*items));
    // Unlike the failures above, this one returns false and leaves the exception to the script.
    if (!JS_WrapValue(cx, &value))
        return false;
    // Estimated from the text length and never zero: 63 bytes count 1, 200 count 200 / 64 + 1 = 4.
    if (ms_cx.topLevel)
        ms_cx.topLevel->addActivity(static_cast<uint32_t>(text.size() / 64 + 1));
    args.rval().set(value);
    return true;
}

bool parseCSVFunction(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    std::string text;
    if (!textArg(cx, args, 0, text))
        return true;
    std::vector<std::string> names;
    // Names and arrays of names may be mixed and are joined in order: "a", ["b", "c"] gives a, b,
    // c.
    for (unsigned i = 2; i < args.length(); ++i)
        addNames(cx, args[i], names);
    XMLDocument* document = documentArg(cx, args, 1);
    std::unique_ptr<XMLDocument> fresh;
    if (!document)
        fresh = std::make_unique<XMLDocument>();
    XMLElement* root = parseCSV(text, document ? document : fresh.get(), names);
    return treeResult(cx, args.rval(), document, std::move(fresh), root, root ? countElements(root) : 0);
}

bool parseCSV2Function(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    std::string text;
    if (!textArg(cx, args, 0, text))
        return true;
    char separator = ',';
    std::string sep;
    // Only the first byte is used, so "; " separates at the semicolon. A missing, null or empty
    // argument keeps the comma.
    if (given(args, 1) && textArg(cx, args, 1, sep) && !sep.empty())
        separator = sep[0];
    bool arrayMode = false;
    std::vector<std::string> names;
    if (args.length() > 2) {
        bool isArray = false;
        // This argument has two roles: the string "json" selects array mode and other strings
        // change nothing, while an array supplies the names. Array mode and names therefore never
        // occur together.
        if (args[2].isString()) {
            std::string columns;
            arrayMode = textArg(cx, args, 2, columns) && columns == "json";
        } else if (args[2].isObject() && JS::IsArrayObject(cx, args[2], &isArray) && isArray) {
            addNames(cx, args[2], names);
        }
        JS_ClearPendingException(cx);
    }
    const bool keepSpaces = args.length() > 3 && JS::ToBoolean(args[3]);
    const bool noQuotes = args.length() > 4 && JS::ToBoolean(args[4]);
    std::string range;
    if (given(args, 5) && !textArg(cx, args, 5, range))
        range.clear();
    // Declared outside the block so that the rows stay rooted after the realm is left.
    JS::RootedValue value(cx);
    {
        // Plain results belong to the calling document's realm.
        JS::RootedObject global(cx, jsa::resultGlobal(cx));
        // If there is no result global, the rows are made in the current realm.
        JSAutoRealm realm(cx, global ? global.get() : JS::CurrentGlobalOrNull(cx));
        JSObject* rows = parseCSV2(cx, text, separator, names, keepSpaces, noQuotes, arrayMode, range);
        if (!rows) {
            JS_ClearPendingException(cx);
            return true;
        }
        value.setObject(*rows);
    }
    // Must come after the block: cx is then back in the caller's realm, and the value is wrapped
    // for that one.
    if (!JS_WrapValue(cx, &value))
        return false;
    if (ms_cx.topLevel)
        ms_cx.topLevel->addActivity(static_cast<uint32_t>(text.size() / 64 + 1));
    args.rval().set(value);
    return true;
}

// The numbers are what scripts read as each function's `length`, not an enforced minimum;
// parseCSV2 states 1 but reads up to six arguments. JS_FS_END must stay last, as it ends the
// table.
const JSFunctionSpec kDataFeedFunctions[] = {JS_FN("parseXML", parseXMLFunction, 1, 0),
                                             JS_FN("parseICAL", parseICALFunction, 1, 0),
                                             JS_FN("parseRSS", parseRSSFunction, 1, 0),
                                             JS_FN("parseRSS2", parseRSS2Function, 3, 0),
                                             JS_FN("parseCSV", parseCSVFunction, 1, 0),
                                             JS_FN("parseCSV2", parseCSV2Function, 1, 0), JS_FS_END};

} // namespace

bool defineDataFeedFunctions(JSContext* cx, JS::HandleObject global)
{
    return JS_DefineFunctions(cx, global, kDataFeedFunctions);
}

} // namespace svg
