// Live element collections: the selectors and the script class `HTMLCollection`, a proxy whose
// index and id properties read the current selection (the engine has no per-class property
// get hook; a proxy handler is its form of one).
#include "device/svglib/scripthost/HTMLCollection.h"

#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "utils/XMLNamespaces.h"

#include <js/Proxy.h>
#include <js/Wrapper.h>

#include <cstring>

namespace svg {

// --- selection -----------------------------------------------------------------------------

void HTMLCollection::setTarget(XMLElement* element)
{
    targetElement = element;
    targetDocument = nullptr;
    elements.clear();
    revision = element ? static_cast<int32_t>(element->structureRevision()) : 0;
    if (element)
        select(element);
}

void HTMLCollection::setTarget(XMLDocument* document)
{
    targetDocument = document;
    targetElement = nullptr;
    elements.clear();
    revision = document ? static_cast<int32_t>(document->structureRevision()) : 0;
    if (document)
        select(document);
}

void HTMLCollection::updateToRevision()
{
    if (targetElement) {
        const auto now = static_cast<int32_t>(targetElement->structureRevision());
        if (now != revision) {
            elements.clear();
            revision = now;
            select(targetElement);
        }
    } else if (targetDocument) {
        const auto now = static_cast<int32_t>(targetDocument->structureRevision());
        if (now != revision) {
            elements.clear();
            revision = now;
            select(targetDocument);
        }
    }
}

bool ElementsByTagName::matches(const XMLElement* e) const
{
    static const Quark kFocusHighlight("focusHighlight");
    const XMLName& name = e->name();
    if ((namespaceURI != XMLNamespaces::JOKER && name.ns != namespaceURI) ||
        (localName != XMLNamespaces::JOKER && name.name != localName))
        return false;
    // The player's own focus highlight is not part of a rendered document's content.
    return !(name.name == kFocusHighlight && name.ns == XMLNamespaces::SVG && e->document() &&
             e->document()->asContainer());
}

void ElementsByTagName::selectBelow(XMLElement* target)
{
    XMLNode* node = target->firstChild();
    while (node) {
        if (node->isElement()) {
            auto* e = static_cast<XMLElement*>(node);
            if (matches(e))
                elements.append(e);
            if (e->firstChild()) {
                node = e->firstChild();
                continue;
            }
        }
        while (node && node != target && !node->rawNextSibling())
            node = node->parent();
        if (!node || node == target)
            break;
        node = node->rawNextSibling();
    }
}

void ElementsByTagName::select(XMLElement* element)
{
    selectBelow(element);
}

void ElementsByTagName::select(XMLDocument* document)
{
    XMLElement* root = document->documentElement();
    if (!root)
        return;
    if (matches(root))
        elements.append(root);
    selectBelow(root);
}

void ElementChildren::select(XMLElement* element)
{
    for (XMLNode* n = element->firstChild(); n; n = n->rawNextSibling())
        if (n->isElement())
            elements.append(static_cast<XMLElement*>(n));
}

void ElementChildren::select(XMLDocument* document)
{
    if (XMLElement* root = document->documentElement())
        elements.append(root);
}

// --- the script class --------------------------------------------------------------------

namespace {

// Reserved slots of the proxy: the collection, and the object it was made from (kept alive).
constexpr uint32_t kCollectionSlot = 0;
constexpr uint32_t kOwnerSlot = 1;

const JSClass kHTMLCollectionClass = PROXY_CLASS_DEF("HTMLCollection", JSCLASS_HAS_RESERVED_SLOTS(2));
// The prototype's own class (the prototype is an ordinary object holding item, namedItem, length).
const JSClass kHTMLCollectionProtoClass = {"HTMLCollection", 0, nullptr, nullptr, nullptr, nullptr};

HTMLCollection* collectionOf(JSObject* object)
{
    if (!object || JS::GetClass(object) != &kHTMLCollectionClass)
        return nullptr;
    const JS::Value& v = js::GetProxyReservedSlot(object, kCollectionSlot);
    auto* collection = v.isUndefined() ? nullptr : static_cast<HTMLCollection*>(v.toPrivate());
    if (collection)
        collection->updateToRevision();
    return collection;
}

bool elementValue(JSContext* cx, XMLElement* e, JS::MutableHandleValue out)
{
    JSObject* object = getElementObject(cx, e);
    JS_ClearPendingException(cx);
    out.setObjectOrNull(object);
    return true;
}

// The element behind an index or id property; false when the name is neither.
bool itemOf(JSContext* cx, HTMLCollection* collection, JS::HandleId id, XMLElement*& e, bool& isIndex)
{
    e = nullptr;
    isIndex = false;
    if (id.isInt()) {
        isIndex = true;
        const int32_t index = id.toInt();
        if (collection && index >= 0 && static_cast<uint64_t>(index) < collection->elements.size())
            e = collection->elements[index];
        return true;
    }
    if (!collection || !id.isString() || collection->elements.size() == 0)
        return false;
    std::string name;
    if (!jsa::toUTF8(cx, id.toString(), name)) {
        JS_ClearPendingException(cx);
        return false;
    }
    if (name.empty())
        return false;
    for (XMLElement* candidate : collection->elements)
        if (candidate->id() == name)
            return (e = candidate), true;
    return false;
}

class CollectionHandler : public js::ForwardingProxyHandler {
public:
    static const char family;
    constexpr CollectionHandler() : js::ForwardingProxyHandler(&family) {}

    bool getOwnPropertyDescriptor(JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
                                  JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override
    {
        XMLElement* e = nullptr;
        bool isIndex = false;
        if (itemOf(cx, collectionOf(proxy), id, e, isIndex) && e) {
            JS::RootedValue value(cx);
            elementValue(cx, e, &value);
            desc.set(mozilla::Some(JS::PropertyDescriptor::Data(
                value, {JS::PropertyAttribute::Enumerable, JS::PropertyAttribute::Configurable})));
            return true;
        }
        if (isIndex) {
            desc.set(mozilla::Nothing());
            return true;
        }
        return js::ForwardingProxyHandler::getOwnPropertyDescriptor(cx, proxy, id, desc);
    }

    bool defineProperty(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::Handle<JS::PropertyDescriptor> desc,
                        JS::ObjectOpResult& result) const override
    {
        // The indices are the selection's; scripts may not add their own.
        if (id.isInt())
            return result.failNoIndexedSetter();
        return js::ForwardingProxyHandler::defineProperty(cx, proxy, id, desc, result);
    }

    bool delete_(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::ObjectOpResult& result) const override
    {
        XMLElement* e = nullptr;
        bool isIndex = false;
        if (itemOf(cx, collectionOf(proxy), id, e, isIndex) && e)
            return result.failCantDelete();
        return js::ForwardingProxyHandler::delete_(cx, proxy, id, result);
    }

    bool ownPropertyKeys(JSContext* cx, JS::HandleObject proxy, JS::MutableHandleIdVector props) const override
    {
        HTMLCollection* collection = collectionOf(proxy);
        const uint64_t n = collection ? collection->elements.size() : 0;
        for (uint64_t i = 0; i < n && i <= INT32_MAX; ++i)
            if (!props.append(JS::PropertyKey::Int(static_cast<int32_t>(i))))
                return false;
        return js::ForwardingProxyHandler::ownPropertyKeys(cx, proxy, props);
    }

    bool has(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override
    {
        XMLElement* e = nullptr;
        bool isIndex = false;
        if (itemOf(cx, collectionOf(proxy), id, e, isIndex) && (e || isIndex)) {
            *bp = e != nullptr;
            if (!*bp && isIndex)
                return js::ForwardingProxyHandler::has(cx, proxy, id, bp);
            return true;
        }
        return js::ForwardingProxyHandler::has(cx, proxy, id, bp);
    }

    bool hasOwn(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override
    {
        XMLElement* e = nullptr;
        bool isIndex = false;
        if (itemOf(cx, collectionOf(proxy), id, e, isIndex) && e) {
            *bp = true;
            return true;
        }
        if (isIndex) {
            *bp = false;
            return true;
        }
        return js::ForwardingProxyHandler::hasOwn(cx, proxy, id, bp);
    }

    bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
             JS::MutableHandleValue vp) const override
    {
        XMLElement* e = nullptr;
        bool isIndex = false;
        if (itemOf(cx, collectionOf(proxy), id, e, isIndex)) {
            if (e)
                return elementValue(cx, e, vp);
            if (isIndex) {
                vp.setUndefined();
                return true;
            }
        }
        return js::ForwardingProxyHandler::get(cx, proxy, receiver, id, vp);
    }

    bool getOwnEnumerablePropertyKeys(JSContext* cx, JS::HandleObject proxy,
                                      JS::MutableHandleIdVector props) const override
    {
        return ownPropertyKeys(cx, proxy, props);
    }

    bool enumerate(JSContext* cx, JS::HandleObject proxy, JS::MutableHandleIdVector props) const override
    {
        return BaseProxyHandler::enumerate(cx, proxy, props);
    }

    const char* className(JSContext*, JS::HandleObject) const override { return "HTMLCollection"; }

    bool finalizeInBackground(const JS::Value&) const override { return false; }

    void finalize(JS::GCContext*, JSObject* proxy) const override
    {
        const JS::Value& v = js::GetProxyReservedSlot(proxy, kCollectionSlot);
        if (!v.isUndefined())
            delete static_cast<HTMLCollection*>(v.toPrivate());
    }
};

const char CollectionHandler::family = 0;
const CollectionHandler kCollectionHandler;

HTMLCollection* thisCollection(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? collectionOf(&args.thisv().toObject()) : nullptr;
}

bool length(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    HTMLCollection* collection = thisCollection(args);
    args.rval().setNumber(static_cast<double>(collection ? collection->elements.size() : 0));
    return true;
}

bool item(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    HTMLCollection* collection = thisCollection(args);
    int32_t index = -1;
    if (!collection || args.length() < 1 || !JS_ValueToInt(cx, args[0], &index)) {
        JS_ClearPendingException(cx);
        return true;
    }
    if (index < 0 || static_cast<uint64_t>(index) >= collection->elements.size())
        return true;
    return elementValue(cx, collection->elements[index], args.rval());
}

bool namedItem(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    HTMLCollection* collection = thisCollection(args);
    std::string name;
    if (!collection || args.length() < 1)
        return true;
    if (!jsa::toUTF8(cx, args[0], name)) {
        JS_ClearPendingException(cx);
        return true;
    }
    if (name.empty())
        return true;
    for (XMLElement* e : collection->elements)
        if (e->id() == name)
            return elementValue(cx, e, args.rval());
    return true;
}

const JSPropertySpec kCollectionProperties[] = {JS_PSG("length", length, JSPROP_PERMANENT), JS_PS_END};
const JSFunctionSpec kCollectionFunctions[] = {JS_FN("item", item, 1, 0), JS_FN("namedItem", namedItem, 1, 0),
                                               JS_FS_END};

} // namespace

JSObject* getHTMLCollectionProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kHTMLCollectionProtoClass, &no_constructor, 0, kCollectionProperties,
                          kCollectionFunctions);
}

JSObject* newElementsByTagName(JSContext* cx, JS::HandleObject owner, XMLDocument* document, XMLElement* element,
                               const std::string& local, const std::string* ns)
{
    ScriptRuntime* runtime = runtimeForCall(cx);
    if (local.empty() || !runtime || (!document && !element))
        return nullptr;
    JS::RootedObject proto(cx, runtime->slot(SLOT_HTMLCOLLECTION_PROTO));
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    if (!proto || !shared)
        return nullptr;
    JSAutoRealm realm(cx, shared);
    // The target holds what scripts define on the collection besides its items.
    JS::RootedObject target(cx, JS_NewObjectWithGivenProto(cx, nullptr, proto));
    if (!target)
        return nullptr;
    JS::RootedValue priv(cx, JS::ObjectValue(*target));
    js::ProxyOptions options;
    options.setClass(&kHTMLCollectionClass);
    JS::RootedObject object(cx, js::NewProxyObject(cx, &kCollectionHandler, priv, proto, options));
    if (!object)
        return nullptr;
    js::SetProxyReservedSlot(object, kOwnerSlot, JS::ObjectOrNullValue(owner));
    auto* collection = new (std::nothrow) ElementsByTagName(Quark(local), ns ? Quark(*ns) : XMLNamespaces::JOKER);
    if (collection) {
        if (element)
            collection->setTarget(element);
        else
            collection->setTarget(document);
        js::SetProxyReservedSlot(object, kCollectionSlot, JS::PrivateValue(collection));
    }
    return object;
}

} // namespace svg
