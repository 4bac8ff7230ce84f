// The node bindings: wrappers of elements, text nodes and documents (one per node, made on first
// use, in the runtime root's shared realm), the classes Element, SVGElement, CharacterData,
// Document and SVGDocument, and the Node constants.
#include "device/resac/ResAc.h"
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/EventTargets.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace svg {

// Gives scripts their view of the XML tree. A native getter or function turns `this` back into a
// node by the wrapper's class and private slot, works on the tree, and hands nodes out again
// through setNodeResult, which reuses the wrapper a node already has or has newWrapper make one.
// The node keeps a reference to its wrapper, so the same node gives the same object while that
// lives, and the finalize and moved hooks keep both sides in step with the collector. The running
// container, time and top level come from the shared ms_cx; without a container, navigation yields
// null. A wrapper can only be made once the runtime's shared global and prototype slots are
// filled.
bool (*HostHooks::ms_pfnMarkup)(XMLElement*, bool, std::string&) = nullptr;
JSObject* (*HostHooks::ms_pfnElementsByTagName)(JSContext*, JS::HandleObject, XMLDocument*, XMLElement*,
                                                const std::string&, const std::string*) = nullptr;
JSObject* (*HostHooks::ms_pfnGetHID)(JSContext*, TopLevel*, const std::shared_ptr<HIDDevice>&) = nullptr;
JSObject* (*HostHooks::ms_pfnGetHIDReport)(JSContext*, TopLevel*, const std::shared_ptr<const HIDReport>&) = nullptr;

namespace {

// --- classes ------------------------------------------------------------------------------

void node_finalize(JS::GCContext*, JSObject* object)
{
    // A wrapper whose native pointer is gone has nothing to release. The collector calls this
    // during a collection, so nothing here may allocate script objects or use a barriered read.
    auto* node = jsa::privateOf<XMLNode>(object);
    if (!node)
        return;
    ScriptRef* ref = node->scriptObject();
    // Still the node's wrapper (its handle lost the object in this collection, or not yet).
    JSObject* current = ref ? ref->object.unbarrieredGet() : nullptr;
    // The node may already have a newer wrapper, made after this one died. Then `current` is a
    // different object, and unlinking here would cut the node off from a living wrapper, so only
    // an empty reference or one to this very object counts.
    if (ref && (!current || current == object))
        node->unlink();
}

size_t node_moved(JSObject* object, JSObject* old)
{
    // The collector calls this after it has moved a wrapper: `object` is the new address and `old`
    // the former one. Without the update the node's reference would point into memory that is no
    // longer the wrapper.
    auto* node = jsa::privateOf<XMLNode>(object);
    ScriptRef* ref = node ? node->scriptObject() : nullptr;
    // The address is written past the barriers, since the collector itself is at work. A reference
    // that names some other wrapper is left as it is.
    if (ref && ref->object.unbarrieredGet() == old)
        *ref->object.unsafeGet() = object;
    return 0;
}

// A detached subtree kept by a wrapper keeps its listeners (in the tree they are rooted).
void node_trace(JSTracer* tracer, JSObject* object)
{
    auto* node = jsa::privateOf<XMLNode>(object);
    // A text node has no listeners of its own, so the search starts at its parent. From there it
    // climbs past plain XML elements to the nearest engine element, because the cast to Element
    // below holds only for those. A text node in a plain element inside an engine element thus
    // traces the engine element.
    XMLElement* e = node ? (node->isElement() ? static_cast<XMLElement*>(node) : node->parent()) : nullptr;
    while (e && !e->isEngineElement())
        e = e->parent();
    if (e)
        static_cast<Element*>(e)->traceAll(tracer);
}

void document_finalize(JS::GCContext*, JSObject* object)
{
    // Follows the rule of node_finalize: the document is unlinked only if its reference is empty
    // or still names this wrapper, so a late finalizer cannot disturb a newer wrapper.
    auto* document = jsa::privateOf<XMLDocument>(object);
    if (!document)
        return;
    ScriptRef* ref = document->scriptObject();
    JSObject* current = ref ? ref->object.unbarrieredGet() : nullptr;
    if (ref && (!current || current == object))
        document->unlink();
}

size_t document_moved(JSObject* object, JSObject* old)
{
    // The counterpart of node_moved for documents. It is a separate hook because the private slot
    // holds an XMLDocument here, and reading it as an XMLNode would give a wrong pointer.
    auto* document = jsa::privateOf<XMLDocument>(object);
    ScriptRef* ref = document ? document->scriptObject() : nullptr;
    if (ref && ref->object.unbarrieredGet() == old)
        *ref->object.unsafeGet() = object;
    return 0;
}

// A root that goes: the wrappers of script-made documents that are alive (a document's wrapper
// loses its native when the document goes) and of their nodes are finalised; nodes of any
// other document are left alone, since that document may be gone (a node can outlive it).
void releaseScriptTrees(const std::vector<JSObject*>& objects)
{
    // Filled completely before anything is finalised, since a node may stand before its document
    // in the list. Documents that are containers are kept out.
    std::unordered_set<XMLDocument*> live;
    // Reading cOps without a test requires that each object's class has an ops table.
    // kSVGDocumentClass has none, so objects of that class must not be passed; getElementProto
    // registers this function for kNodeOps and kDocumentOps only.
    for (JSObject* object : objects)
        if (JS::GetClass(object)->cOps->finalize == &document_finalize)
            if (auto* document = jsa::privateOf<XMLDocument>(object); document && !document->asContainer())
                live.insert(document);
    for (JSObject* object : objects) {
        // The finalize pointer tells document wrappers from node wrappers, which matters because
        // it decides the type that the private slot is read as.
        if (JS::GetClass(object)->cOps->finalize == &document_finalize) {
            // The set is only searched by address here and its entries are not dereferenced, so a
            // document finalised earlier in this loop can stay in it. A wrapper without a native
            // gives null, which was never inserted.
            if (live.count(jsa::privateOf<XMLDocument>(object)))
                document_finalize(nullptr, object);
        } else if (auto* node = jsa::privateOf<XMLNode>(object); node && live.count(node->document())) {
            // A null GC context is enough, as neither finalizer uses that argument.
            node_finalize(nullptr, object);
        }
    }
}

// The entries are positional: finalize is the seventh and trace the tenth. The wrapper classes of
// nodes share this one table, so its address also identifies them where owning classes are
// registered.
const JSClassOps kNodeOps = {nullptr, nullptr,       nullptr, nullptr, nullptr,
                             nullptr, node_finalize, nullptr, nullptr, node_trace};
const js::ClassExtension kNodeExtension = {node_moved};
// Documents have no trace hook; listeners are traced through the wrappers of nodes.
const JSClassOps kDocumentOps = {nullptr, nullptr,           nullptr, nullptr, nullptr,
                                 nullptr, document_finalize, nullptr, nullptr, nullptr};
const js::ClassExtension kDocumentExtension = {document_moved};

// One reserved slot holds the native pointer. Finalizers must run in the foreground because they
// change tree nodes that the script thread also uses; on a background thread they would race with
// it.
constexpr uint32_t kNodeFlags = JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE;

const JSClass kElementClass = {"Element", kNodeFlags, &kNodeOps, JS_NULL_CLASS_SPEC, &kNodeExtension, nullptr};
const JSClass kSVGElementClass = {"SVGElement", kNodeFlags, &kNodeOps, JS_NULL_CLASS_SPEC, &kNodeExtension, nullptr};
const JSClass kCharacterDataClass = {"CharacterData",    kNodeFlags,      &kNodeOps,
                                     JS_NULL_CLASS_SPEC, &kNodeExtension, nullptr};
// This class and the two after it are not in the list that elementClasses starts with. Until
// registerElementClass adds them, isElementClass rejects their objects and nodeOf gives null for
// them.
const JSClass kSVGSVGElementClass = {"SVGSVGElement",    kNodeFlags,      &kNodeOps,
                                     JS_NULL_CLASS_SPEC, &kNodeExtension, nullptr};
const JSClass kHTMLCanvasElementClass = {"HTMLCanvasElement", kNodeFlags,      &kNodeOps,
                                         JS_NULL_CLASS_SPEC,  &kNodeExtension, nullptr};
const JSClass kSVGElementInstanceClass = {"SVGElementInstance", kNodeFlags,      &kNodeOps,
                                          JS_NULL_CLASS_SPEC,   &kNodeExtension, nullptr};
// Has the same slot layout as the node classes but a different native type, so code must check the
// class before it reads the slot.
const JSClass kDocumentClass = {"Document",         kNodeFlags,          &kDocumentOps,
                                JS_NULL_CLASS_SPEC, &kDocumentExtension, nullptr};
// Needs no finalizer and no moved hook: newSVGDocumentObject stores a null native, so there is no
// pointer to keep in step.
const JSClass kSVGDocumentClass = {"SVGDocument", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// Element classes of the later bindings (SVGSVGElement, Canvas) join through registerElementClass.
std::vector<const JSClass*>& elementClasses()
{
    // A function-local static is built on first use, so a registration made while other statics
    // are still being initialised finds a usable list.
    static std::vector<const JSClass*> s_classes{&kElementClass, &kSVGElementClass};
    return s_classes;
}

// The class and prototype slot that getElementObject uses for one special kind of element. A null
// `clasp` means that nothing has been registered, and the element is then wrapped as a plain
// SVGElement.
struct WrapperClass {
    const JSClass* clasp = nullptr;
    ScriptSlot slot = SLOT_SVGELEMENT_PROTO;
};
// The index is a contract between registerElementClass and getElementObject: 0 is for instances, 1
// for SVG_SVG and 2 for SVG_CANVAS. A new kind needs a larger array, a wider range check and a new
// branch there.
WrapperClass gs_aSpecialClasses[3]; // SVGElementInstance, SVGSVGElement, Canvas

bool isRegisteredElementClass(const JSClass* clasp)
{
    const auto& list = elementClasses();
    return std::find(list.begin(), list.end(), clasp) != list.end();
}

// Every property read of a wrapper asks this: the two common classes inline, the later ones
// out of line.
inline bool isElementClass(const JSClass* clasp)
{
    // The order is for speed: the two pointer comparisons settle the common case, and only a miss
    // pays for the search through the list.
    return clasp == &kSVGElementClass || clasp == &kElementClass || isRegisteredElementClass(clasp);
}

// --- conversions and helpers --------------------------------------------------------------

// The `this` of every Node getter, read in line for the two common element classes and text
// nodes (as nodeOf and elementOf read them); any other object takes those two.
inline XMLNode* privateNode(JSObject* object)
{
    // An undefined slot means that no native was ever stored, and toPrivate may not be called on
    // such a value. The caller must have checked the class, because the pointer is taken as an
    // XMLNode without any test.
    const JS::Value& v = JS::GetReservedSlot(object, jsa::kPrivateSlot);
    return v.isUndefined() ? nullptr : static_cast<XMLNode*>(v.toPrivate());
}

inline XMLNode* thisNode(const JS::CallArgs& args)
{
    // A script can call a getter with any `this`, even a number. Such a call yields null here
    // rather than an exception, and each caller decides what null means for it.
    if (!args.thisv().isObject())
        return nullptr;
    JSObject* object = &args.thisv().toObject();
    const JSClass* clasp = JS::GetClass(object);
    // The registered classes are left out on purpose of the quick test; they reach the same result
    // through nodeOf, only more slowly.
    if (clasp == &kSVGElementClass || clasp == &kElementClass || clasp == &kCharacterDataClass)
        return privateNode(object);
    return nodeOf(object);
}

inline XMLElement* thisElement(const JS::CallArgs& args)
{
    if (!args.thisv().isObject())
        return nullptr;
    JSObject* object = &args.thisv().toObject();
    const JSClass* clasp = JS::GetClass(object);
    // A text node's wrapper also goes this way and comes back as null, since elementOf accepts
    // element classes only.
    if (clasp != &kSVGElementClass && clasp != &kElementClass)
        return elementOf(object);
    XMLNode* node = privateNode(object);
    return node && node->isElement() ? static_cast<XMLElement*>(node) : nullptr;
}

bool setString(JSContext* cx, JS::MutableHandleValue out, const std::string& text)
{
    return JS_NewStringValue(cx, text.data(), text.size(), out);
}

// A node's wrapper with a script document running: the existing one read in line, else a new one.
inline JSObject* wrapperOf(JSContext* cx, XMLNode* node)
{
    // The reference can be empty although the node once had a wrapper, because a collection may
    // have taken it. Then a fresh wrapper is made and replaces it.
    JSObject* existing = jsa::refObject(node->scriptObject());
    return existing ? existing : getNodeObject(cx, node);
}

bool setNodeResult(JSContext* cx, JS::MutableHandleValue out, XMLNode* node)
{
    // A missing node, a missing container and a wrapper that could not be made all read as null in
    // the script. The function always returns true so that getters can end with it.
    out.setObjectOrNull(node && ms_cx.container ? wrapperOf(cx, node) : nullptr);
    return true;
}

// The text of an argument (false when it does not convert; the engine's exception cleared).
bool argText(JSContext* cx, JS::HandleValue value, std::string& out)
{
    if (jsa::toUTF8(cx, value, out))
        return true;
    // Callers go on after a failed conversion and often return true, which the engine does not
    // permit while an exception is pending.
    JS_ClearPendingException(cx);
    return false;
}

void markModified(XMLNode* node)
{
    // A node need not belong to a document, so the pointer is tested first.
    if (node->document())
        node->document()->setModified(true);
}

const Quark& elementNamespace(const XMLElement* e)
{
    return e->name().ns;
}

bool raiseCode(JSContext* cx, int code)
{
    // The codes are the numbers of DOM exceptions, such as 3 for a hierarchy error and 9 for not
    // supported. Natives return this result directly, so the exception reaches the script.
    return throwDOMException(cx, code);
}

XMLElement* nextElement(XMLNode* n, bool forward)
{
    // The node passed in is itself the first candidate, so callers pass the place to start and not
    // the element they stand on. With the children text, A, text, a forward search from the first
    // child and a backward search from the last both give A.
    for (; n; n = forward ? n->rawNextSibling() : n->previousSibling())
        if (n->isElement())
            return static_cast<XMLElement*>(n);
    return nullptr;
}

// --- Node getters shared by elements and text nodes ---------------------------------------

bool parentNode(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLNode* node = thisNode(args);
    Container* container = ms_cx.container;
    // Null is set first, so each way out that finds no parent already has its answer.
    args.rval().setNull();
    if (!node || !container)
        return true;
    if (XMLNode* parent = node->parent()) {
        args.rval().setObjectOrNull(wrapperOf(cx, parent));
        return true;
    }
    // The root element has no parent node, yet scripts expect the document above it. For the
    // running container that is its existing document object.
    if (node == container->getRootElement()) {
        args.rval().setObjectOrNull(getDocumentObject(cx, container));
        return true;
    }
    // A node in another document has that document as parent only if it is the root element. A
    // detached node belongs to a document too, but is not its root, so it keeps null.
    XMLDocument* document = node->document();
    if (document && node == document->documentElement())
        args.rval().setObjectOrNull(getXMLDocumentObject(cx, document));
    return true;
}

bool ownerDocument(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLNode* node = thisNode(args);
    args.rval().setNull();
    if (!node || !ms_cx.container || !node->document())
        return true;
    XMLDocument* document = node->document();
    // The running document is answered by a plain lookup of its object. For others
    // getXMLDocumentObject makes a wrapper when there is none yet.
    if (document == static_cast<XMLDocument*>(ms_cx.container))
        args.rval().setObjectOrNull(getDocumentObject(cx, ms_cx.container));
    else
        args.rval().setObjectOrNull(getXMLDocumentObject(cx, document));
    return true;
}

bool nextSibling(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLNode* node = thisNode(args);
    // Text nodes count as siblings here; nextElementSibling is the form that skips them.
    return setNodeResult(cx, args.rval(), node ? node->rawNextSibling() : nullptr);
}

bool previousSibling(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLNode* node = thisNode(args);
    return setNodeResult(cx, args.rval(), node ? node->previousSibling() : nullptr);
}

bool childCount(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLNode* node = thisNode(args);
    // Counts text nodes as well as elements, and gives 0 for a text node or a foreign `this`. The
    // list is walked on each read, so a loop that tests childCount each time costs quadratic work.
    int32_t n = 0;
    if (node && node->isElement())
        for (XMLNode* c = static_cast<XMLElement*>(node)->firstChild(); c; c = c->rawNextSibling())
            ++n;
    args.rval().setInt32(n);
    return true;
}

bool nodeType(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLNode* node = thisNode(args);
    // The numbers match ELEMENT_NODE and TEXT_NODE in setNodeConstants. A node made by
    // createCDATASection also reports 3, since it is an ordinary text node here.
    if (!node)
        args.rval().setNull();
    else
        args.rval().setInt32(node->isElement() ? 1 : 3);
    return true;
}

bool nullGetter(JSContext*, unsigned argc, JS::Value* vp)
{
    // Stands behind properties that exist but have no value, so a script reads null and not
    // undefined. It does not look at `this`.
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    return true;
}

bool ignoreSetter(JSContext*, unsigned argc, JS::Value* vp)
{
    // With this setter in place an assignment has no effect. Without any setter, strict mode code
    // would get a TypeError for the same assignment.
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    return true;
}

// --- Element getters ----------------------------------------------------------------------

bool namespaceURI(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    const char* ns = e ? elementNamespace(e).c_str() : nullptr;
    // An element without a namespace has an empty one internally, which scripts see as null.
    if (!ns || !*ns) {
        args.rval().setNull();
        return true;
    }
    return setString(cx, args.rval(), ns);
}

bool localName(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    if (!e) {
        args.rval().setNull();
        return true;
    }
    return setString(cx, args.rval(), e->name().name.str());
}

bool textContentGet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLNode* node = thisNode(args);
    if (!node) {
        args.rval().setNull();
        return true;
    }
    // This getter also serves nodeValue and data of text nodes, where the stored text is the whole
    // answer. The cast relies on a node being either an element or a CharacterData.
    if (!node->isElement())
        return setString(cx, args.rval(), static_cast<CharacterData*>(node)->text());
    // The flag is read from the running container and not from the node's own document, so the
    // same node can read differently under another caller.
    bool trim = ms_cx.container && (ms_cx.container->documentFlags() & Container::FLAG_GENERATOR);
    std::string text;
    static_cast<XMLElement*>(node)->getTextContent(text, trim);
    return setString(cx, args.rval(), text);
}

bool textContentSet(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLNode* node = thisNode(args);
    args.rval().setUndefined();
    if (!node)
        return true;
    std::string text;
    // A missing argument, null and a value that fails to convert all mean empty text, so assigning
    // null empties the node. The clear removes anything a failed conversion may have left behind.
    if (args.length() > 0 && !args[0].isNull() && !argText(cx, args[0], text))
        text.clear();
    if (!node->isElement()) {
        static_cast<CharacterData*>(node)->setText(text);
        markModified(node);
        return true;
    }
    auto* e = static_cast<XMLElement*>(node);
    // Zero is success and any other value is the exception code to raise. The time and container
    // are passed on because the change happens within the running call.
    int code = e->setTextContent(text, ms_cx.container, ms_cx.time);
    // The document is marked as modified on failure as well, and the copies are not touched then.
    if (code != 0) {
        markModified(e);
        return raiseCode(cx, code);
    }
    // Copies of this element in use trees hold their own content, so the new text has to be
    // written to each of them. Their result codes are not looked at; the original's success
    // decides.
    if (e->isEngineElement())
        for (Element* copy : static_cast<Element*>(e)->instances())
            copy->setTextContent(text, ms_cx.container, ms_cx.time);
    markModified(e);
    return true;
}

bool markup(JSContext* cx, const JS::CallArgs& args, bool outer)
{
    XMLElement* e = thisElement(args);
    std::string text;
    // The text comes from a hook that may not be installed. A null hook, a foreign `this` and a
    // hook that returns false all give null, and the order of the tests keeps the null hook from
    // being called.
    if (!e || !HostHooks::ms_pfnMarkup || !HostHooks::ms_pfnMarkup(e, outer, text)) {
        args.rval().setNull();
        return true;
    }
    return setString(cx, args.rval(), text);
}

bool innerHTML(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return markup(cx, JS::CallArgsFromVp(argc, vp), false);
}

bool outerHTML(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return markup(cx, JS::CallArgsFromVp(argc, vp), true);
}

bool firstElementChild(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    return setNodeResult(cx, args.rval(), e ? nextElement(e->firstChild(), true) : nullptr);
}

bool lastElementChild(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    // Starts at the last child and walks backwards, so trailing text is skipped without a pass
    // over the whole list.
    return setNodeResult(cx, args.rval(), e ? nextElement(e->lastChild(), false) : nullptr);
}

bool nextElementSibling(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    // The search starts one step on, because nextElement would otherwise return this element
    // itself.
    return setNodeResult(cx, args.rval(), e ? nextElement(e->rawNextSibling(), true) : nullptr);
}

bool previousElementSibling(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    return setNodeResult(cx, args.rval(), e ? nextElement(e->previousSibling(), false) : nullptr);
}

bool childElementCount(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    int32_t n = 0;
    // Only elements are counted, unlike in childCount. For the children text, A, text, B this
    // gives 2 where childCount gives 4.
    for (XMLNode* c = e ? e->firstChild() : nullptr; c; c = c->rawNextSibling())
        n += c->isElement() ? 1 : 0;
    args.rval().setInt32(n);
    return true;
}

bool firstChild(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    // May return a text node. Text nodes do not have this property in their table, so thisElement
    // is enough.
    return setNodeResult(cx, args.rval(), e ? e->firstChild() : nullptr);
}

bool lastChild(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    return setNodeResult(cx, args.rval(), e ? e->lastChild() : nullptr);
}

// --- Element functions: tree ---------------------------------------------------------------

bool mutate(JSContext* cx, const JS::CallArgs& args, int which)
{
    // Shared body of appendChild (`which` 0), insertBefore (1) and removeChild (2). The steps are:
    // check the arguments, change the tree, then update copies and the modified mark, so a refused
    // change leaves the last two undone.
    XMLElement* e = thisElement(args);
    // insertBefore needs its second argument to be present even when it is null: insertBefore(n)
    // raises 9, while insertBefore(n, null) goes on.
    unsigned needed = which == 1 ? 2 : 1;
    XMLNode* node = args.length() >= needed && args[0].isObject() ? nodeOf(&args[0].toObject()) : nullptr;
    if (!e || !node)
        return raiseCode(cx, 9);
    int code;
    if (which == 2) {
        code = e->removeChild(node, ms_cx.container, ms_cx.time);
    } else {
        // A null reference node is what appendChild passes too, so insertBefore(n, null) takes the
        // same path as an append. A second argument that is not a node wrapper also ends up as
        // null.
        XMLNode* ref = which == 1 && args[1].isObject() ? nodeOf(&args[1].toObject()) : nullptr;
        code = e->insertBefore(node, ref, ms_cx.container, ms_cx.time);
    }
    if (code != 0)
        return raiseCode(cx, code);
    // Returns the very object the script passed in, so its identity holds and no wrapper has to be
    // looked up.
    args.rval().set(args[0]);
    // Comes after the tree call so that the copies are dealt with when the element already has its
    // new children.
    if (e->isEngineElement())
        static_cast<Element*>(e)->forceReuseOfInstances(ms_cx.container, ms_cx.time);
    markModified(e);
    // If an insertion leaves a script exception pending, false passes it on to the caller. The
    // result of a removal does not depend on that.
    return which == 2 || !JS_IsExceptionPending(cx);
}

bool appendChild(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return mutate(cx, JS::CallArgsFromVp(argc, vp), 0);
}

bool insertBefore(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return mutate(cx, JS::CallArgsFromVp(argc, vp), 1);
}

bool removeChild(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return mutate(cx, JS::CallArgsFromVp(argc, vp), 2);
}

bool cloneNode(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    args.rval().setNull();
    // Needs a running container, since the wrapper for the copy could not be handed out without
    // one.
    if (!e || !ms_cx.container)
        return true;
    // Without an argument the copy is shallow.
    bool deep = args.length() > 0 && JS::ToBoolean(args[0]);
    XMLNode* copy = e->clone(nullptr, deep, e->document(), ms_cx.topLevel);
    if (!copy)
        return true;
    // The copy is made without a parent, so its document takes it as a detached node until a
    // script inserts it. This happens before the wrapper is made, so the copy has an owner even if
    // that fails.
    if (copy->document())
        copy->document()->addDetached(copy);
    return setNodeResult(cx, args.rval(), copy);
}

// --- Element functions: attributes --------------------------------------------------------

// The interned part after the first colon of a name a script gives, from a few names kept per
// thread: a loop asks for the same names again and again, and interning takes a lock.
Quark localNameOf(std::string_view text)
{
    // One remembered name: `text` is the full name as the script wrote it and `local` the interned
    // part. Comparing the full text means "a:x" and "b:x" are separate entries with an equal local
    // part.
    struct Entry {
        std::string text;
        Quark local;
    };
    constexpr size_t kEntries = 16;
    thread_local Entry t_aNames[kEntries];
    // A cheap hash of length, first and last character. For "id" it is 2*31 + 105*7 + 100 = 897,
    // and 897 % 16 gives slot 1. An empty name goes to slot 0 apart, because front() and back()
    // need at least one character.
    const size_t slot = text.empty() ? 0
                                     : (text.size() * 31 + static_cast<unsigned char>(text.front()) * 7 +
                                        static_cast<unsigned char>(text.back())) % kEntries;
    Entry& entry = t_aNames[slot];
    // Names that share a slot overwrite each other, so the text must be compared; a collision
    // costs speed and not correctness. The test of `local` keeps an unused entry, whose text is
    // also empty, from answering for an empty name.
    if (entry.local && entry.text == text)
        return entry.local;
    // "xlink:href" becomes "href", "a:b:c" becomes "b:c", and a name without a colon is taken
    // whole.
    const size_t colon = text.find(':');
    entry.local = Quark(std::string(colon == std::string_view::npos ? text : text.substr(colon + 1)));
    entry.text = text;
    // Returned by value, so the caller's name survives when another name takes over this slot.
    return entry.local;
}

// The ASCII characters of a string the engine holds as such, read in place (most names); false
// for any other string.
bool asciiInPlace(JS::HandleValue value, std::string_view& out)
{
    if (!value.isString())
        return false;
    JSString* s = value.toString();
    // A two-byte string would need converting, and a string still in unjoined pieces has no single
    // run of characters to point at. Joining it could allocate and so start a collection, hence
    // both go to the slower path.
    if (!JS::StringHasLatin1Chars(s) || !JS::shadow::AsShadowString(s)->isLinear())
        return false;
    // The characters can lie inside the string's own cell, which a collection may move; this
    // object states that none may happen while the pointer is used.
    JS::AutoCheckCannotGC nogc;
    const size_t length = JS::GetStringLength(s);
    const JS::Latin1Char* chars = JS::GetLatin1LinearStringChars(nogc, reinterpret_cast<JSLinearString*>(s));
    // Only ASCII has the same bytes in Latin-1 and UTF-8: an e with acute accent is the single
    // byte 0xE9 in one and the pair 0xC3 0xA9 in the other. A zero character is also left to the
    // conversion path.
    for (size_t i = 0; i < length; ++i)
        if (chars[i] == 0 || chars[i] >= 0x80)
            return false;
    // Valid while no collection can run: the caller only compares and copies it.
    out = std::string_view(reinterpret_cast<const char*>(chars), length);
    return true;
}

// getAttribute, hasAttribute, removeAttribute: the part after the first colon, in the
// element's own namespace.
bool plainName(JSContext* cx, XMLElement* e, JS::HandleValue value, XMLName& name)
{
    // The view is used at once, in the next call, which compares or copies it. It must not be kept
    // past that, since the string it points into is not held.
    std::string_view ascii;
    if (asciiInPlace(value, ascii)) {
        name = XMLName(localNameOf(ascii), elementNamespace(e));
        return true;
    }
    std::string text;
    // Reached for strings that cannot be read in place and for values that are not strings, such
    // as a number used as a name. False means that the conversion failed, and `name` is then
    // unchanged.
    if (!argText(cx, value, text))
        return false;
    name = XMLName(localNameOf(text), elementNamespace(e));
    return true;
}

// The namespace argument of the NS forms: null (or unconvertible) is the element's own.
Quark namespaceArgument(JSContext* cx, XMLElement* e, JS::HandleValue value)
{
    std::string text;
    // Undefined is treated like null. The conversion is tried only for other values, and its
    // failure falls back to the same answer.
    if (value.isNullOrUndefined() || !argText(cx, value, text))
        return elementNamespace(e);
    return Quark(text.c_str());
}

bool nsName(JSContext* cx, XMLElement* e, const JS::CallArgs& args, XMLName& name)
{
    std::string local;
    // The NS forms take the namespace first and the name second. The name is used whole, with no
    // prefix split off, so callers pass "href" and not "xlink:href".
    if (args.length() < 2 || !argText(cx, args[1], local))
        return false;
    name = XMLName(Quark(local.c_str()), namespaceArgument(cx, e, args[0]));
    return true;
}

void setAttributeEverywhere(XMLElement* e, const XMLName& name, const std::string& value)
{
    // The original is written first and then each copy in a use tree, with the same time. Elements
    // that are not engine elements have no copies, and the test must come before the cast.
    e->setAttributeNS(name, value.c_str(), ms_cx.time);
    if (e->isEngineElement())
        for (Element* copy : static_cast<Element*>(e)->instances())
            copy->setAttributeNS(name, value.c_str(), ms_cx.time);
    markModified(e);
}

// Copies in use trees and the modified mark follow a removal as they follow a write.
void removeAttributeEverywhere(XMLElement* e, const XMLName& name)
{
    e->removeAttributeNS(name, ms_cx.time);
    if (e->isEngineElement())
        for (Element* copy : static_cast<Element*>(e)->instances())
            copy->removeAttributeNS(name, ms_cx.time);
    markModified(e);
}

bool getAttribute(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    XMLName name;
    // A foreign `this`, a missing argument or an unconvertible name reads as an empty string and
    // does not raise.
    if (!e || args.length() < 1 || !plainName(cx, e, args[0], name))
        return setString(cx, args.rval(), "");
    return JS_NewStringValue(cx, e->attributes().get(name), args.rval());
}

bool getAttributeNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    XMLName name;
    // Fewer than two arguments also gives the empty string, since nsName fails then.
    if (!e || !nsName(cx, e, args, name))
        return setString(cx, args.rval(), "");
    return setString(cx, args.rval(), e->getAttributeNS(name));
}

bool hasAttribute(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    XMLName name;
    // Stays undefined when the call itself is unusable, so that false always means a real look at
    // the element. hasAttributeNS does the same.
    args.rval().setUndefined();
    if (e && args.length() >= 1 && plainName(cx, e, args[0], name))
        args.rval().setBoolean(e->attributes().get(name) != nullptr);
    return true;
}

bool hasAttributeNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    XMLName name;
    args.rval().setUndefined();
    if (e && nsName(cx, e, args, name))
        args.rval().setBoolean(e->attributes().get(name) != nullptr);
    return true;
}

bool setAttribute(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    args.rval().setUndefined();
    std::string text, value;
    // An unusable call is ignored without an exception, whereas setAttributeNS raises for the same
    // mistakes. Both arguments are converted before anything is written, so a bad value changes
    // nothing.
    if (!e || args.length() < 2 || !argText(cx, args[0], text) || !argText(cx, args[1], value))
        return true;
    Quark ns = elementNamespace(e);
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        // The prefix "xml" selects the XML namespace, and any other prefix is simply dropped.
        // "xml:space" is stored as "space" in that namespace, and "xlink:href" as "href" in the
        // element's own. The comparison covers the whole prefix, so "xmlns:a" does not match.
        if (text.compare(0, colon, "xml") == 0)
            ns = XMLNamespaces::XML;
        text.erase(0, colon + 1);
    }
    setAttributeEverywhere(e, XMLName(Quark(text.c_str()), ns), value);
    return true;
}

bool setAttributeNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    args.rval().setUndefined();
    std::string qname, value;
    // All failures of this function up to the lookup of the namespace raise code 14, the DOM's
    // namespace error, including a missing argument.
    if (!e || args.length() < 3 || !argText(cx, args[1], qname) || !argText(cx, args[2], value))
        return raiseCode(cx, 14);
    // Checked before the name is split, so the code below can rely on a well-formed qualified
    // name.
    if (!XMLNamespaces::validateQName(qname))
        return raiseCode(cx, 14);
    size_t colon = qname.find(':');
    std::string nsText;
    // True for null, undefined and a value that does not convert; the order of the tests keeps
    // null from being turned into text.
    bool nullNamespace = args[0].isNullOrUndefined() || !argText(cx, args[0], nsText);
    Quark ns;
    if (nullNamespace) {
        // A prefix needs a namespace to stand for: "a:b" with a null namespace is refused, while
        // "b" with a null namespace goes to the element's own.
        if (colon != std::string::npos)
            return raiseCode(cx, 14);
        ns = elementNamespace(e);
    } else {
        ns = Quark(nsText.c_str());
    }
    std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
    // Namespace declarations are accepted but not stored. The script sees success, and neither the
    // element nor the modified mark changes.
    if (ns == XMLNamespaces::XMLNS)
        return true;
    setAttributeEverywhere(e, XMLName(Quark(local.c_str()), ns), value);
    return true;
}

bool removeAttribute(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    XMLName name;
    args.rval().setUndefined();
    if (e && args.length() >= 1 && plainName(cx, e, args[0], name))
        removeAttributeEverywhere(e, name);
    return true;
}

bool removeAttributeNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLElement* e = thisElement(args);
    XMLName name;
    args.rval().setUndefined();
    if (e && nsName(cx, e, args, name))
        removeAttributeEverywhere(e, name);
    return true;
}

// --- collections (elements and documents) -------------------------------------------------

bool elementsByTagName(JSContext* cx, const JS::CallArgs& args, bool ns)
{
    // Serves both elements and documents, with `this` deciding where the search starts. Null
    // remains the answer for each unusable call and when the hook is not installed.
    args.rval().setNull();
    if (!args.thisv().isObject() || !HostHooks::ms_pfnElementsByTagName)
        return true;
    // Rooted because the conversions below can run a collection, and the object is still needed
    // for the hook at the end.
    JS::RootedObject self(cx, &args.thisv().toObject());
    XMLElement* element = elementOf(self);
    XMLDocument* document = nullptr;
    // An object that is not an element falls to getXMLDocument, which answers with the running
    // container for anything but a Document wrapper. From here on exactly one of `element` and
    // `document` is set.
    if (!element) {
        Container* container = nullptr;
        document = getXMLDocument(cx, self, &container);
        if (!document)
            return true;
    }
    unsigned localIndex = ns ? 1 : 0;
    std::string local, nsText;
    // The name is the first argument in the plain form and the second in the NS form. An empty
    // name gives null and not an empty collection.
    if (args.length() <= localIndex || !argText(cx, args[localIndex], local) || local.empty())
        return true;
    // A null pointer tells the hook that no namespace was given, which also covers the plain form.
    // `nsText` is declared outside the block so that the pointer stays valid until the call.
    const std::string* nsPointer = nullptr;
    // A null namespace matches every namespace, as "*" does.
    if (ns && !args[0].isNullOrUndefined()) {
        if (!argText(cx, args[0], nsText))
            return true;
        nsPointer = &nsText;
    }
    args.rval().setObjectOrNull(HostHooks::ms_pfnElementsByTagName(cx, self, document, element, local, nsPointer));
    return true;
}

bool getElementsByTagName(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return elementsByTagName(cx, JS::CallArgsFromVp(argc, vp), false);
}

bool getElementsByTagNameNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    return elementsByTagName(cx, JS::CallArgsFromVp(argc, vp), true);
}

// --- CharacterData ------------------------------------------------------------------------

bool nodeName(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Fixed for the whole CharacterData class, nodes made by createCDATASection included.
    return setString(cx, args.rval(), "#text");
}

// --- Document and SVGDocument -------------------------------------------------------------

bool documentNodeType(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // DOCUMENT_NODE in setNodeConstants.
    args.rval().setInt32(9);
    return true;
}

XMLDocument* thisDocument(JSContext* cx, const JS::CallArgs& args)
{
    if (!args.thisv().isObject())
        return nullptr;
    // getXMLDocument falls back to the running container, so null comes only from a `this` that is
    // no object, a missing container or a Document wrapper without its native. The creating
    // functions then use the running container.
    JS::RootedObject self(cx, &args.thisv().toObject());
    return getXMLDocument(cx, self, nullptr);
}

bool documentElement(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    XMLDocument* document = thisDocument(cx, args);
    XMLElement* root = nullptr;
    // A container is asked for its root element in its own way, and other documents through
    // documentElement. The choice follows the document found and not the class of the wrapper.
    if (document)
        root = document->asContainer() ? document->asContainer()->getRootElement() : document->documentElement();
    return setNodeResult(cx, args.rval(), root);
}

bool documentURI(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The answer comes from the running container alone; `this` is not looked at. Null is given
    // when the container has no resource.
    Container* container = ms_cx.container;
    if (!container || !container->resource()) {
        args.rval().setNull();
        return true;
    }
    return setString(cx, args.rval(), container->resource()->effectiveURI().toString());
}

bool documentGlobalGetter(JSContext*, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setObjectOrNull(jsa::documentGlobal(ms_cx.container));
    return true;
}

bool hierarchyError(JSContext* cx, unsigned, JS::Value*)
{
    // Documents refuse appendChild, insertBefore and removeChild through this one function,
    // whatever the arguments, so a script cannot change a document's own child list.
    return raiseCode(cx, 3);
}

bool notSupported(JSContext* cx, unsigned, JS::Value*)
{
    // Installed as cloneNode of documents.
    return raiseCode(cx, 9);
}

bool createElementNS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Errors come in a fixed order: no container or a missing name gives 9, then a malformed name
    // or the declaration namespace gives 14, and a factory that makes nothing gives 9 again.
    if (!ms_cx.container)
        return raiseCode(cx, 9);
    XMLDocument* document = thisDocument(cx, args);
    if (!document)
        document = ms_cx.container;
    std::string qname, nsText;
    if (args.length() < 2 || !argText(cx, args[1], qname))
        return raiseCode(cx, 9);
    if (!XMLNamespaces::validateQName(qname))
        return raiseCode(cx, 14);
    size_t colon = qname.find(':');
    // The prefix only has to be well formed; it is not kept. "svg:rect" creates an element with
    // the local name "rect" in the namespace of the first argument.
    std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
    // With a null namespace the element goes into GLOBAL. There is no element to borrow a
    // namespace from, as setAttributeNS does.
    Quark ns = XMLNamespaces::GLOBAL;
    if (!args[0].isNullOrUndefined() && argText(cx, args[0], nsText))
        ns = Quark(nsText.c_str());
    if (ns == XMLNamespaces::XMLNS)
        return raiseCode(cx, 14);
    XMLElement* e =
        Element::factory(SVG_NONE, XMLName(Quark(local.c_str()), ns), nullptr, XMLAttributeMap(), document, 0);
    if (!e)
        return raiseCode(cx, 9);
    // Noted only after an element really exists, and only where there is a top level.
    if (ms_cx.topLevel)
        ms_cx.topLevel->addActivity();
    // The new element has no parent, so the document must own it before it is handed out; a failed
    // wrapper then leaves it owned all the same.
    document->addDetached(e);
    return setNodeResult(cx, args.rval(), e);
}

bool createTextNode(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string text;
    if (!ms_cx.container || args.length() < 1 || !argText(cx, args[0], text))
        return raiseCode(cx, 9);
    XMLDocument* document = thisDocument(cx, args);
    if (!document)
        document = ms_cx.container;
    auto* node = new CharacterData(nullptr, text, document);
    // Made before the document takes the node, the reverse of createElementNS. On failure nobody
    // else holds the node, so it can simply be deleted.
    JSObject* object = getNodeObject(cx, node);
    if (!object) {
        delete node;
        args.rval().setNull();
        return true;
    }
    // Owned by its document until it is inserted, as a new element is: a node that nobody owns
    // would outlive its document and reach it freed when its wrapper goes.
    document->addDetached(node);
    args.rval().setObject(*object);
    return true;
}

bool getElementById(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    std::string id;
    // A missing container or an unusable argument gives null, the same answer as an id that is not
    // found.
    if (!ms_cx.container || args.length() < 1 || !argText(cx, args[0], id))
        return true;
    XMLDocument* document = thisDocument(cx, args);
    if (!document)
        document = ms_cx.container;
    return setNodeResult(cx, args.rval(), document->getElementById(id));
}

// --- tables -------------------------------------------------------------------------------

constexpr uint8_t kAttrs = JSPROP_PERMANENT;

// These sit on the prototype, and SVGElement inherits them through getSVGElementProto. The
// attribute kAttrs makes them permanent, so scripts cannot delete or reconfigure them. nodeValue
// reads null and ignores writes, as elements have no value of their own.
const JSPropertySpec kElementProperties[] = {JS_PSG("namespaceURI", namespaceURI, kAttrs),
                                             JS_PSG("localName", localName, kAttrs),
                                             JS_PSG("parentNode", parentNode, kAttrs),
                                             JS_PSG("ownerDocument", ownerDocument, kAttrs),
                                             JS_PSGS("textContent", textContentGet, textContentSet, kAttrs),
                                             JS_PSG("innerHTML", innerHTML, kAttrs),
                                             JS_PSG("outerHTML", outerHTML, kAttrs),
                                             JS_PSG("firstElementChild", firstElementChild, kAttrs),
                                             JS_PSG("lastElementChild", lastElementChild, kAttrs),
                                             JS_PSG("nextElementSibling", nextElementSibling, kAttrs),
                                             JS_PSG("previousElementSibling", previousElementSibling, kAttrs),
                                             JS_PSG("childElementCount", childElementCount, kAttrs),
                                             JS_PSG("firstChild", firstChild, kAttrs),
                                             JS_PSG("lastChild", lastChild, kAttrs),
                                             JS_PSG("nextSibling", nextSibling, kAttrs),
                                             JS_PSG("previousSibling", previousSibling, kAttrs),
                                             JS_PSG("childCount", childCount, kAttrs),
                                             JS_PSG("nodeType", nodeType, kAttrs),
                                             JS_PSGS("nodeValue", nullGetter, ignoreSetter, kAttrs),
                                             JS_PS_END};

// The number after each function is only its `length` as scripts see it. The engine does not
// enforce it, so each native checks args.length() itself. The flags are 0, so scripts can replace
// these functions.
const JSFunctionSpec kElementFunctions[] = {JS_FN("appendChild", appendChild, 1, 0),
                                            JS_FN("insertBefore", insertBefore, 2, 0),
                                            JS_FN("removeChild", removeChild, 1, 0),
                                            JS_FN("cloneNode", cloneNode, 1, 0),
                                            JS_FN("getAttribute", getAttribute, 1, 0),
                                            JS_FN("getAttributeNS", getAttributeNS, 2, 0),
                                            JS_FN("setAttribute", setAttribute, 2, 0),
                                            JS_FN("setAttributeNS", setAttributeNS, 3, 0),
                                            JS_FN("hasAttribute", hasAttribute, 1, 0),
                                            JS_FN("hasAttributeNS", hasAttributeNS, 2, 0),
                                            JS_FN("removeAttribute", removeAttribute, 1, 0),
                                            JS_FN("removeAttributeNS", removeAttributeNS, 2, 0),
                                            JS_FN("getElementsByTagName", getElementsByTagName, 1, 0),
                                            JS_FN("getElementsByTagNameNS", getElementsByTagNameNS, 2, 0),
                                            JS_FS_END};

// Listeners are offered on SVGElement only; a wrapper of the plain Element class has none of these
// functions.
const JSFunctionSpec kSVGElementFunctions[] = {JS_FN("addEventListener", eventtarget_addEventListener, 2, 0),
                                               JS_FN("removeEventListener", eventtarget_removeEventListener, 2, 0),
                                               JS_FN("addEventListenerNS", eventtarget_addEventListenerNS, 3, 0),
                                               JS_FN("removeEventListenerNS", eventtarget_removeEventListenerNS, 3, 0),
                                               JS_FS_END};

// textContent, nodeValue and data are three names for one text and share a getter and setter. Each
// function listed must accept a text node, so only those built on thisNode belong here, along with
// the constant nodeName.
const JSPropertySpec kCharacterDataProperties[] = {JS_PSG("parentNode", parentNode, kAttrs),
                                                   JS_PSG("ownerDocument", ownerDocument, kAttrs),
                                                   JS_PSGS("textContent", textContentGet, textContentSet, kAttrs),
                                                   JS_PSG("nextSibling", nextSibling, kAttrs),
                                                   JS_PSG("previousSibling", previousSibling, kAttrs),
                                                   JS_PSG("childCount", childCount, kAttrs),
                                                   JS_PSG("nodeType", nodeType, kAttrs),
                                                   JS_PSG("nodeName", nodeName, kAttrs),
                                                   JS_PSGS("nodeValue", textContentGet, textContentSet, kAttrs),
                                                   JS_PSGS("data", textContentGet, textContentSet, kAttrs),
                                                   JS_PS_END};

// Shared by both document tables, since neither prototype inherits from the other. A property
// added here appears on both kinds of document.
#define QOV_DOCUMENT_PROPERTIES                                                                                        \
    JS_PSG("namespaceURI", nullGetter, kAttrs), JS_PSG("localName", nullGetter, kAttrs),                               \
        JS_PSG("parentNode", nullGetter, kAttrs), JS_PSG("ownerDocument", nullGetter, kAttrs),                         \
        JS_PSG("implementation", nullGetter, kAttrs), JS_PSG("nodeType", documentNodeType, kAttrs),                    \
        JS_PSGS("textContent", nullGetter, ignoreSetter, kAttrs), JS_PSG("documentElement", documentElement, kAttrs),  \
        JS_PSG("documentURI", documentURI, kAttrs)

const JSPropertySpec kDocumentProperties[] = {QOV_DOCUMENT_PROPERTIES, JS_PS_END};
// Adds `global`, which yields the global of the running document and so has no meaning for a
// document made by a script.
const JSPropertySpec kSVGDocumentProperties[] = {QOV_DOCUMENT_PROPERTIES,
                                                 JS_PSG("global", documentGlobalGetter, kAttrs), JS_PS_END};
#undef QOV_DOCUMENT_PROPERTIES

// The functions both kinds of document offer. createCDATASection is the same native as
// createTextNode, so the two kinds of text cannot be told apart later.
#define QOV_DOCUMENT_FUNCTIONS                                                                                         \
    JS_FN("appendChild", hierarchyError, 1, 0), JS_FN("insertBefore", hierarchyError, 2, 0),                           \
        JS_FN("removeChild", hierarchyError, 1, 0), JS_FN("cloneNode", notSupported, 1, 0),                            \
        JS_FN("createElementNS", createElementNS, 2, 0), JS_FN("createTextNode", createTextNode, 1, 0),                \
        JS_FN("createCDATASection", createTextNode, 1, 0), JS_FN("getElementById", getElementById, 1, 0),              \
        JS_FN("getElementsByTagName", getElementsByTagName, 1, 0),                                                     \
        JS_FN("getElementsByTagNameNS", getElementsByTagNameNS, 2, 0)

const JSFunctionSpec kDocumentFunctions[] = {QOV_DOCUMENT_FUNCTIONS, JS_FS_END};
// Only the SVGDocument takes listeners; script-made documents have no event functions.
const JSFunctionSpec kSVGDocumentFunctions[] = {QOV_DOCUMENT_FUNCTIONS,
                                                JS_FN("addEventListener", eventtarget_addEventListener, 2, 0),
                                                JS_FN("removeEventListener", eventtarget_removeEventListener, 2, 0),
                                                JS_FN("addEventListenerNS", eventtarget_addEventListenerNS, 3, 0),
                                                JS_FN("removeEventListenerNS", eventtarget_removeEventListenerNS, 3, 0),
                                                JS_FS_END};
#undef QOV_DOCUMENT_FUNCTIONS

// A wrapper of `clasp` with the runtime root's prototype `slot`, in the shared realm.
JSObject* newWrapper(JSContext* cx, const JSClass* clasp, ScriptSlot slot, void* native)
{
    // Returns null when the runtime, its shared global or the prototype is not there yet, so
    // callers must cope with null.
    ScriptRuntime* runtime = runtimeForCall(cx);
    if (!runtime || !runtime->sharedGlobal)
        return nullptr;
    JS::RootedObject proto(cx, runtime->slot(slot));
    if (!proto)
        return nullptr;
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    // The object is created in the shared realm whichever document's script is calling, so
    // wrappers do not belong to the caller's own global. The prototype comes from the same
    // runtime.
    JSAutoRealm realm(cx, shared);
    JSObject* object = JS_NewObjectWithGivenProto(cx, clasp, proto);
    // The native pointer is stored as it is given, so it must have the exact type that readers
    // take it for: XMLNode for nodes and XMLDocument for documents. It may be null.
    if (object)
        jsa::setPrivate(object, native);
    return object;
}

} // namespace

const JSClass* svgSVGElementClass()
{
    // Classes are recognised by address, so bindings must use this object and not a copy with the
    // same name.
    return &kSVGSVGElementClass;
}

const JSClass* htmlCanvasElementClass()
{
    return &kHTMLCanvasElementClass;
}

const JSClass* svgElementInstanceClass()
{
    return &kSVGElementInstanceClass;
}

void registerElementClass(const JSClass* clasp, int which, ScriptSlot slot)
{
    // Only the pointer is kept, so the class must live as long as the program uses wrappers.
    // Registration has to come before such an element is first wrapped, because a wrapper once
    // made is reused and keeps its class.
    elementClasses().push_back(clasp);
    // A `which` outside 0 to 2 is allowed: the class then counts as an element class, but
    // getElementObject does not choose it.
    if (which >= 0 && which < 3)
        gs_aSpecialClasses[which] = WrapperClass{clasp, slot};
}

XMLNode* nodeOf(JSObject* object)
{
    if (!object)
        return nullptr;
    const JSClass* clasp = JS::GetClass(object);
    // The class is checked before the slot is read, because a document's slot holds another type
    // and reading it as a node would give a wild pointer.
    if (clasp != &kCharacterDataClass && !isElementClass(clasp))
        return nullptr;
    return jsa::privateOf<XMLNode>(object);
}

XMLElement* elementOf(JSObject* object)
{
    if (!object || !isElementClass(JS::GetClass(object)))
        return nullptr;
    XMLNode* node = jsa::privateOf<XMLNode>(object);
    // Null also covers a wrapper that has lost its native, so callers need only one test.
    return node && node->isElement() ? static_cast<XMLElement*>(node) : nullptr;
}

bool isDocumentObject(JSObject* object)
{
    return object && (JS::GetClass(object) == &kSVGDocumentClass || JS::GetClass(object) == &kDocumentClass);
}

bool isSVGDocumentObject(JSObject* object)
{
    return object && JS::GetClass(object) == &kSVGDocumentClass;
}

JSObject* getElementObject(JSContext* cx, XMLElement* element)
{
    if (!element)
        return nullptr;
    // This lookup is what keeps one wrapper per node; a second one would break comparisons by
    // identity and lose properties a script has set.
    if (JSObject* existing = jsa::refObject(element->scriptObject()))
        return existing;
    const JSClass* clasp = &kSVGElementClass;
    ScriptSlot slot = SLOT_SVGELEMENT_PROTO;
    auto special = [&](int which) {
        // With nothing registered the SVGElement defaults above stay in force, so these elements
        // can be wrapped before their own bindings are set up.
        if (gs_aSpecialClasses[which].clasp) {
            clasp = gs_aSpecialClasses[which].clasp;
            slot = gs_aSpecialClasses[which].slot;
        }
    };
    // The order of the branches matters. Plain elements come first because the casts below need an
    // engine element, and instances come before the kinds, so an SVG_SVG inside a use tree is
    // wrapped as an instance and not as SVGSVGElement.
    if (!element->isEngineElement()) {
        clasp = &kElementClass;
        slot = SLOT_ELEMENT_PROTO;
    } else if (static_cast<Element*>(element)->isInstance()) {
        special(0);
    } else if (element->kind() == SVG_SVG) {
        special(1);
    } else if (element->kind() == SVG_CANVAS) {
        special(2);
    }
    // Cast to XMLNode before it becomes a void pointer, because the slot is read back as XMLNode.
    // Storing the element pointer could give a different address if the base does not lie at the
    // start.
    JS::RootedObject object(cx, newWrapper(cx, clasp, slot, static_cast<XMLNode*>(element)));
    // If no wrapper could be made the node's reference is emptied, so a later call tries again.
    element->setScriptObject(object ? jsa::refForNew(cx, object) : nullptr);
    return object;
}

JSObject* getCharacterDataObject(JSContext* cx, CharacterData* node)
{
    // Here `node` must not be null; getNodeObject makes that test for its callers.
    if (JSObject* existing = jsa::refObject(node->scriptObject()))
        return existing;
    JS::RootedObject object(
        cx, newWrapper(cx, &kCharacterDataClass, SLOT_CHARACTERDATA_PROTO, static_cast<XMLNode*>(node)));
    node->setScriptObject(object ? jsa::refForNew(cx, object) : nullptr);
    return object;
}

JSObject* getNodeObject(JSContext* cx, XMLNode* node)
{
    if (!node)
        return nullptr;
    // There are just two cases: whatever is not an element is cast to CharacterData. A new kind of
    // node would need its own branch here and in the getters that cast the same way.
    if (node->isElement())
        return getElementObject(cx, static_cast<XMLElement*>(node));
    return getCharacterDataObject(cx, static_cast<CharacterData*>(node));
}

JSObject* getXMLDocumentObject(JSContext* cx, XMLDocument* document)
{
    if (!document)
        return nullptr;
    // Containers never get a Document wrapper; their object is looked up and not created, so null
    // is possible here.
    if (Container* container = document->asContainer())
        return getDocumentObject(cx, container);
    if (JSObject* existing = jsa::refObject(document->scriptObject()))
        return existing;
    JS::RootedObject object(cx, newWrapper(cx, &kDocumentClass, SLOT_DOCUMENT_PROTO, document));
    document->setScriptObject(object ? jsa::refFor(cx, object) : nullptr);
    return object;
}

JSObject* getDocumentObject(JSContext*, Container* container)
{
    // A pure lookup, which is why the context is unused. The object itself is made by
    // newSVGDocumentObject and must have been stored in the container beforehand.
    return container ? jsa::refObject(container->scriptObject()) : nullptr;
}

JSObject* newSVGDocumentObject(JSContext* cx)
{
    // Every SVGDocument object stands for the document of the running call.
    return newWrapper(cx, &kSVGDocumentClass, SLOT_SVGDOCUMENT_PROTO, nullptr);
}

XMLDocument* getXMLDocument(JSContext*, JS::HandleObject object, Container** container)
{
    if (!ms_cx.container)
        return nullptr;
    // Set for a Document wrapper as well, so the caller learns the running container even when the
    // result is another document.
    if (container)
        *container = ms_cx.container;
    // Only this class carries a native. An SVGDocument and any other object stand for the running
    // container, so callers must not take the result as proof that `object` is a document.
    if (object && JS::GetClass(object) == &kDocumentClass)
        return jsa::privateOf<XMLDocument>(object);
    return ms_cx.container;
}

JSObject* getElementProto(JSContext* cx, JS::HandleObject global)
{
    // Wrappers of script-made documents and their nodes are what keeps those trees.
    static const bool s_bRegistered = (registerOwningClass(&kNodeOps, OWNED_NODE, &releaseScriptTrees),
                                       registerOwningClass(&kDocumentOps, OWNED_NODE, &releaseScriptTrees), true);
    (void)s_bRegistered;
    // The registration above runs once for the whole process, while a prototype is made for each
    // global. Putting the registration in this function ties it to the setup that comes before any
    // node wrapper.
    return jsa::initClass(cx, global, nullptr, &kElementClass, &no_constructor, 0, kElementProperties,
                          kElementFunctions);
}

JSObject* getSVGElementProto(JSContext* cx, JS::HandleObject global, JS::HandleObject elementProto)
{
    // Built on `elementProto`, so SVG elements get the Element getters and functions by
    // inheritance and only the listener functions are added. The Element prototype must therefore
    // be made first.
    JS::RootedObject proto(cx, jsa::initClass(cx, global, elementProto, &kSVGElementClass, &no_constructor, 0, nullptr,
                                              kSVGElementFunctions));
    // Failure to add the further members is not fatal: the exception is cleared and the prototype
    // is returned with the members it has.
    if (proto && !defineSVGElementMembers(cx, proto))
        JS_ClearPendingException(cx);
    return proto;
}

JSObject* getCharacterDataProto(JSContext* cx, JS::HandleObject global)
{
    // Has no parent prototype, so text nodes do not inherit the element functions; what they share
    // with elements is listed again in their own table.
    return jsa::initClass(cx, global, nullptr, &kCharacterDataClass, &no_constructor, 0, kCharacterDataProperties,
                          nullptr);
}

JSObject* getDocumentProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kDocumentClass, &no_constructor, 0, kDocumentProperties,
                          kDocumentFunctions);
}

JSObject* getSVGDocumentProto(JSContext* cx, JS::HandleObject global)
{
    // Does not inherit from the Document prototype, which is why the shared entries are repeated
    // through macros. A change made by a script to one prototype does not show on the other.
    return jsa::initClass(cx, global, nullptr, &kSVGDocumentClass, &no_constructor, 0, kSVGDocumentProperties,
                          kSVGDocumentFunctions);
}

bool setNodeConstants(JSContext* cx, JS::HandleObject global)
{
    // The complete DOM list, so that scripts can compare with any of the names, although the
    // nodeType getters here return only 1, 3 and 9. The null entry ends the table.
    static const JSConstIntSpec kNodeTypes[] = {{"ELEMENT_NODE", 1},
                                                {"ATTRIBUTE_NODE", 2},
                                                {"TEXT_NODE", 3},
                                                {"CDATA_SECTION_NODE", 4},
                                                {"ENTITY_REFERENCE_NODE", 5},
                                                {"ENTITY_NODE", 6},
                                                {"PROCESSING_INSTRUCTION_NODE", 7},
                                                {"COMMENT_NODE", 8},
                                                {"DOCUMENT_NODE", 9},
                                                {"DOCUMENT_TYPE_NODE", 10},
                                                {"DOCUMENT_FRAGMENT_NODE", 11},
                                                {"NOTATION_NODE", 12},
                                                {nullptr, 0}};
    // A plain object and not a class: Node.ELEMENT_NODE works, but `instanceof Node` throws, since
    // the object cannot be called.
    JS::RootedObject node(cx, JS_NewPlainObject(cx));
    // Each step runs only if the one before it succeeded, and false tells the caller that the
    // setup failed. The name is read-only and permanent, so scripts cannot put another Node in its
    // place.
    return node && JS_DefineConstInts(cx, node, kNodeTypes) &&
           JS_DefineProperty(cx, global, "Node", node, JSPROP_READONLY | JSPROP_PERMANENT);
}

} // namespace svg
