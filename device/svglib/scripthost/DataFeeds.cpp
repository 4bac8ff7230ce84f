// The data-feed functions of the script global object that turn text into trees or script
// values: parseCSV (an `rss` tree of rows, in a new document or as a free element of a given
// one) and parseCSV2 (an Array of rows). Player thread.
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/CSVParser.h"
#include "device/svglib/scripthost/internal/Host.h"

#include <memory>

namespace svg {

namespace {

bool textArg(JSContext* cx, const JS::CallArgs& args, unsigned i, std::string& out)
{
    if (args.length() <= i || !jsa::toUTF8(cx, args[i], out)) {
        JS_ClearPendingException(cx);
        return false;
    }
    return true;
}

bool given(const JS::CallArgs& args, unsigned i)
{
    return args.length() > i && !args[i].isNullOrUndefined();
}

// The names a value contributes: each element's string form for an array (failures skipped),
// else its own string form.
void addNames(JSContext* cx, JS::HandleValue value, std::vector<std::string>& names)
{
    bool isArray = false;
    if (value.isObject() && JS::IsArrayObject(cx, value, &isArray) && isArray) {
        JS::RootedObject array(cx, &value.toObject());
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx, array, &length))
            length = 0;
        JS::RootedValue element(cx);
        for (uint32_t i = 0; i < length; ++i) {
            std::string name;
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
    if (!root)
        return true;
    if (document) {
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
        fresh.release(); // its Document object owns it now
        rval.setObject(*object);
    }
    if (ms_cx.topLevel)
        ms_cx.topLevel->addActivity(made);
    return true;
}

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

bool parseCSVFunction(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    std::string text;
    if (!textArg(cx, args, 0, text))
        return true;
    std::vector<std::string> names;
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
    if (given(args, 1) && textArg(cx, args, 1, sep) && !sep.empty())
        separator = sep[0];
    bool arrayMode = false;
    std::vector<std::string> names;
    if (args.length() > 2) {
        bool isArray = false;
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
    JSObject* rows = parseCSV2(cx, text, separator, names, keepSpaces, noQuotes, arrayMode, range);
    if (!rows) {
        JS_ClearPendingException(cx);
        return true;
    }
    JS::RootedValue value(cx, JS::ObjectValue(*rows));
    if (!JS_WrapValue(cx, &value))
        return false;
    if (ms_cx.topLevel)
        ms_cx.topLevel->addActivity(static_cast<uint32_t>(text.size() / 64 + 1));
    args.rval().set(value);
    return true;
}

const JSFunctionSpec kDataFeedFunctions[] = {JS_FN("parseCSV", parseCSVFunction, 1, 0),
                                             JS_FN("parseCSV2", parseCSV2Function, 1, 0), JS_FS_END};

} // namespace

bool defineDataFeedFunctions(JSContext* cx, JS::HandleObject global)
{
    return JS_DefineFunctions(cx, global, kDataFeedFunctions);
}

} // namespace svg
