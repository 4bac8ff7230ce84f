// ByteBuffer: growth in size classes, the escaping writer and the element serialiser.
#include "device/svglib/scripthost/ByteBuffer.h"

#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/XMLElement.h"
#include "utils/Unicode.h"
#include "utils/XMLNamespaces.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Small buffers jump between two fixed sizes, larger ones grow in steps of 1 MiB, which keeps the
// number of reallocations low for many short appends.
constexpr uint64_t kSmallClass = 0x4000;
constexpr uint64_t kMediumClass = 0x20000;
constexpr uint64_t kLargeStep = 1u << 20;

} // namespace

ByteBuffer::~ByteBuffer()
{
    std::free(storage);
}

uint64_t ByteBuffer::sizeClass(uint64_t need)
{
    // The comparisons are strict, so a need of exactly 0x4000 already takes 0x20000. Above that
    // the need is rounded up to a whole step: 0x20000 gives 1 MiB, and 1 MiB plus one byte gives 2
    // MiB.
    if (need < kSmallClass)
        return kSmallClass;
    if (need < kMediumClass)
        return kMediumClass;
    return (need + kLargeStep - 1) / kLargeStep * kLargeStep;
}

char* ByteBuffer::extend(int n)
{
    // The sum is done in 64 bits so that neither a large length nor a negative n wraps; a negative
    // total counts as 0. Storage is always reallocated to the resulting class, so a negative n can
    // shrink it.
    const int64_t need = static_cast<int64_t>(length) + n;
    const uint64_t size = sizeClass(need < 0 ? 0 : static_cast<uint64_t>(need));
    if (size > UINT32_MAX)
        return nullptr;
    // realloc leaves the old block untouched on failure, so the result is kept apart until it is
    // known to be good. Unlike reserve, a failure here does not set m_bFailed.
    char* fresh = static_cast<char*>(std::realloc(storage, size));
    if (!fresh)
        return nullptr;
    storage = fresh;
    capacity = static_cast<uint32_t>(size);
    // After shrinking, the length must not point past the block; append and c_str rely on length
    // <= capacity.
    if (length > capacity)
        length = capacity;
    return storage;
}

bool ByteBuffer::reserve(size_t n)
{
    // Failure is sticky: after one refused growth, later appends write nothing, even those that
    // would fit. The buffer therefore holds an unbroken beginning of the text, not text with a
    // gap. Any pointer into storage may be stale after a successful call.
    if (m_bFailed)
        return false;
    const uint64_t need = static_cast<uint64_t>(length) + n;
    if (need <= capacity)
        return true;
    const uint64_t size = sizeClass(need);
    char* fresh = size <= UINT32_MAX ? static_cast<char*>(std::realloc(storage, size)) : nullptr;
    if (!fresh) {
        m_bFailed = true;
        return false;
    }
    storage = fresh;
    capacity = static_cast<uint32_t>(size);
    return true;
}

// Ownership passes to the caller, who must release the block with std::free because it came from
// realloc. The bytes are not necessarily terminated, so outLength is the measure. The result is
// null if nothing was ever allocated.
char* ByteBuffer::detach(uint32_t& outLength)
{
    char* out = storage;
    outLength = length;
    storage = nullptr;
    capacity = 0;
    length = 0;
    return out;
}

void ByteBuffer::append(const char* bytes, size_t count)
{
    // `bytes` must not point into this buffer: reserve may move the storage before the copy.
    if (count == 0 || !reserve(count))
        return;
    std::memcpy(storage + length, bytes, count);
    length += static_cast<uint32_t>(count);
}

void ByteBuffer::appendXML(const char* text)
{
    appendEscaped(text, false, false);
}

void ByteBuffer::appendMarkupText(const char* text, bool attribute)
{
    appendEscaped(text, true, attribute);
}

void ByteBuffer::appendEscaped(const char* text, bool markup, bool attribute)
{
    if (!text)
        return;
    // Ordinary characters are not copied one at a time: `run` marks the start of the pending
    // stretch, which is written when an entity or the end is met. For "a<b" the appends are "a",
    // "&lt;" and "b". The `continue` statements go on with the for loop and leave the run open.
    const char* run = text;
    for (const char* p = text;; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\r':
            // An XML parser turns a raw carriage return into a line feed, so markup needs the
            // character reference for it to survive reading back.
            if (!markup)
                continue;
            entity = "&#13;";
            break;
        case '\t':
        case '\n':
            // In an attribute value, a parser replaces raw tabs and line feeds with spaces, so
            // they are written as references there. In element text they are kept by parsers and
            // pass through as they are.
            if (!attribute)
                continue;
            entity = *p == '\t' ? "&#9;" : "&#10;";
            break;
        case '\0': append(run, static_cast<size_t>(p - run)); return;
        default: continue;
        }
        append(run, static_cast<size_t>(p - run));
        append(entity, std::strlen(entity));
        run = p + 1;
    }
}

void ByteBuffer::append(const unsigned short* units, size_t count)
{
    // The converter counts in int, hence the upper limit. The UTF-8 size is measured first so that
    // reserve makes room for the whole result before it is written straight into storage.
    if (!units || count == 0 || count > INT32_MAX)
        return;
    const int bytes = utf16NumBytes(units, static_cast<int>(count));
    if (bytes <= 0 || !reserve(static_cast<size_t>(bytes)))
        return;
    length += static_cast<uint32_t>(utf16To8N(units, static_cast<int>(count), storage + length, false));
}

const char* ByteBuffer::c_str()
{
    // The terminator needs one byte beyond the text, so a full buffer must grow. A buffer never
    // written to has length and capacity 0 and takes this path too, which gives it its first
    // block.
    if (length == capacity) {
        const uint64_t size = sizeClass(static_cast<uint64_t>(length) + 1);
        char* fresh = size <= UINT32_MAX ? static_cast<char*>(std::realloc(storage, size)) : nullptr;
        if (!fresh) {
            // No room for the terminator: the last byte gives way, so the text stays terminated.
            m_bFailed = true;
            if (length == 0)
                return "";
            storage[--length] = '\0';
            return storage;
        }
        storage = fresh;
        capacity = static_cast<uint32_t>(size);
    }
    // The terminator is not counted in length, so the next append overwrites it. The pointer
    // returned is good only until the buffer grows, is detached or is destroyed.
    if (storage[length] != '\0')
        storage[length] = '\0';
    return storage;
}

// --- the serialiser ------------------------------------------------------------------------

namespace {

using svg::CharacterData;
using svg::XMLElement;
using svg::XMLNode;

// The namespace scope of the text being written: the default namespace of each open element
// and the prefixes declared on it.
class Scope {
public:
    // `bindings` is the number of prefix bindings that existed when the element was opened.
    // Everything from that index on was declared by the element itself, and close() cuts the list
    // back to it.
    struct Frame {
        Quark defaultNs;
        size_t bindings;
    };

    // The bottom frame stands for the surroundings of the output, with no default namespace. Each
    // open() needs one close(), so this frame is never popped and back() stays valid.
    Scope() { m_vFrames.push_back(Frame{XMLNamespaces::GLOBAL, 0}); }

    const Quark& defaultNs() const { return m_vFrames.back().defaultNs; }
    void open() { m_vFrames.push_back(Frame{defaultNs(), m_vBindings.size()}); }
    void close()
    {
        m_vBindings.resize(m_vFrames.back().bindings);
        m_vFrames.pop_back();
    }
    void setDefault(const Quark& ns) { m_vFrames.back().defaultNs = ns; }
    bool bound(const std::string& prefix, const Quark& ns) const
    {
        if (prefix == "xml")
            return ns == XMLNamespaces::XML;
        // The search runs from the newest binding because an inner declaration hides an outer one:
        // with p bound to A outside and to B inside, bound("p", A) is false inside.
        for (auto it = m_vBindings.rbegin(); it != m_vBindings.rend(); ++it)
            if (it->first == prefix)
                return it->second == ns;
        return false;
    }
    // Declared on the element being written already (a second declaration would repeat it).
    bool declaredHere(const std::string& prefix) const
    {
        for (size_t i = m_vFrames.back().bindings; i < m_vBindings.size(); ++i)
            if (m_vBindings[i].first == prefix)
                return true;
        return false;
    }
    void bind(const std::string& prefix, const Quark& ns) { m_vBindings.emplace_back(prefix, ns); }

private:
    std::vector<Frame> m_vFrames;
    std::vector<std::pair<std::string, Quark>> m_vBindings;
};

class Serialiser {
public:
    Serialiser(ByteBuffer& out, const Quark& rootNs) : m_oOut(out), m_oRootNs(rootNs) {}

    void startTag(const XMLElement* e, bool empty)
    {
        // A frame is opened for childless elements as well, and in that case closed again at the
        // end of this method. So endTag must be called only for an element started with `empty`
        // false.
        m_oScope.open();
        // The element's own declarations name its prefixes, its own name's included.
        for (const XMLAttributeMap::NV& a : e->attributes())
            if (a.name.ns == XMLNamespaces::XMLNS && a.name.name.str() != "xmlns" && a.value && *a.value)
                m_oRegistry.addPrefixForNS(Quark(a.value), a.name.name.str());
        const Quark& ns = e->name().ns;
        std::string prefix;
        bool declareDefault = false;
        if (ns != m_oScope.defaultNs()) {
            // Elements in the root's namespace or in none are written without a prefix,
            // redeclaring the default where it differs. Under a root in namespace S, a child in
            // none gets xmlns="" and an S element inside that child gets xmlns="S" again. Other
            // namespaces get a prefix.
            if (ns == m_oRootNs || ns == XMLNamespaces::GLOBAL)
                declareDefault = true;
            else
                prefix = m_oRegistry.prefixForNS(ns);
        }
        put("<");
        if (!prefix.empty()) {
            put(prefix);
            put(":");
        }
        m_oOut.appendXML(e->name().name.c_str());
        if (declareDefault) {
            m_oScope.setDefault(ns);
            put(" xmlns=\"");
            m_oOut.appendMarkupText(ns.c_str(), true);
            put("\"");
        }
        // A prefix may be used in the tag name before its declaration, since declarations apply to
        // the whole start tag. ensureBound writes nothing if the prefix is already in force with
        // this namespace.
        if (!prefix.empty())
            ensureBound(prefix, ns);
        for (const XMLAttributeMap::NV& a : e->attributes()) {
            if (a.name.ns == XMLNamespaces::XMLNS) {
                // The default namespace is the scope's; prefixed declarations keep their
                // namespace under the prefix the registry gives it.
                if (a.name.name.str() == "xmlns")
                    continue;
                const Quark declared(a.value ? a.value : "");
                if (declared == XMLNamespaces::GLOBAL)
                    continue; // an undeclaration: not allowed for prefixes in XML 1.0
                ensureBound(m_oRegistry.addPrefixForNS(declared, a.name.name.str()), declared);
                continue;
            }
            // Unprefixed attributes are read into their element's namespace.
            std::string attributePrefix;
            if (a.name.ns != XMLNamespaces::GLOBAL && a.name.ns != ns) {
                attributePrefix = m_oRegistry.prefixForNS(a.name.ns);
                // ensureBound may write an xmlns declaration directly to the output, so it must
                // run before the space and name of this attribute are put.
                ensureBound(attributePrefix, a.name.ns);
            }
            put(" ");
            if (!attributePrefix.empty()) {
                put(attributePrefix);
                put(":");
            }
            put(a.name.name.str());
            put("=\"");
            m_oOut.appendMarkupText(a.value ? a.value : "", true);
            put("\"");
        }
        put(empty ? "/>" : ">");
        if (empty)
            m_oScope.close();
    }

    void endTag(const XMLElement* e)
    {
        const Quark& ns = e->name().ns;
        put("</");
        // The scope is still the one startTag left, including a default it declared, so an element
        // that redeclared the default compares equal here and closes without a prefix. Closing the
        // scope earlier would break that match.
        if (ns != m_oScope.defaultNs()) {
            m_oOut.appendXML(m_oRegistry.prefixForNS(ns).c_str());
            put(":");
        }
        m_oOut.appendXML(e->name().name.c_str());
        put(">");
        m_oScope.close();
    }

    void text(const CharacterData* t) { m_oOut.appendMarkupText(t->text().c_str(), false); }

private:
    void put(const std::string& s) { m_oOut.append(s.data(), s.size()); }
    void put(const char* s) { m_oOut.append(s, std::strlen(s)); }

    void ensureBound(const std::string& prefix, const Quark& ns)
    {
        if (prefix.empty() || prefix == "xmlns" || m_oScope.bound(prefix, ns) || m_oScope.declaredHere(prefix))
            return;
        m_oScope.bind(prefix, ns);
        put(" xmlns:");
        put(prefix);
        put("=\"");
        m_oOut.appendMarkupText(ns.c_str(), true);
        put("\"");
    }

    ByteBuffer& m_oOut;
    Quark m_oRootNs;
    XMLNamespaces::Registry m_oRegistry;
    Scope m_oScope;
};

} // namespace

void ByteBuffer::appendElement(const svg::XMLElement* root, bool withElement)
{
    if (!root)
        return;
    Serialiser writer(*this, root->name().ns);
    // Without the element itself no default namespace has been declared, so each top-level child
    // in the root's namespace carries its own xmlns. That lets the children stand as separate
    // fragments.
    if (withElement)
        writer.startTag(root, root->firstChild() == nullptr);
    // Depth first without recursion: the path from the root is the explicit stack.
    std::vector<const XMLNode*> path;
    path.reserve(8);
    const XMLNode* node = root->firstChild();
    while (node) {
        if (node->isElement()) {
            auto* e = static_cast<const XMLElement*>(node);
            writer.startTag(e, e->firstChild() == nullptr);
            // An element with children goes on the path and its end tag waits until the climb
            // below. For children b and c, with d inside c, the order is: b, start of c, d, end of
            // c.
            if (e->firstChild()) {
                path.push_back(node);
                node = e->firstChild();
                continue;
            }
        } else {
            // Any node that is not an element is cast to CharacterData, so the tree must hold no
            // other kind of node.
            writer.text(static_cast<const CharacterData*>(node));
        }
        // Next sibling, else close parents until one has a next sibling.
        while (node && !node->rawNextSibling()) {
            // The root is never on the path, so an empty path means its last child is done.
            // Stopping here also keeps the walk from going on to the root's own siblings.
            if (path.empty()) {
                node = nullptr;
                break;
            }
            node = path.back();
            path.pop_back();
            writer.endTag(static_cast<const XMLElement*>(node));
        }
        if (node)
            node = node->rawNextSibling();
    }
    // A childless root was already closed by startTag with "/>", so it gets no end tag.
    if (withElement && root->firstChild())
        writer.endTag(root);
}
