/*
 * Pull-parses XML through a libxml2 text reader. init hands over an XMLInput and installs the
 * error callback; then the caller either steps with readNode and skipElement or lets parse call
 * parseElement for node after node. Both ways go through readRaw, which turns a reported error
 * into -1. m_bErrorPending counts on the reader that owns the handle, m_bFailed on each reader by
 * itself, and many accessors give a neutral answer once the latter is set. A reader may borrow
 * another's handle, and both then move the same cursor. Names come back as quarks through
 * m_nameCache.
 */
#include "utils/XMLReader.h"

#include "utils/StringUtils.h"
#include "utils/URI.h"
#include "utils/XMLAttributeMap.h"
#include "utils/XMLInput.h"
#include "utils/XMLName.h"
#include "utils/XMLUtils.h"
#include "utils/internal/XMLReaderSupport.h"
#include "utils/qovlog.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static const qovlog::LoggerPtr s_log = qovlog::getLogger(XMLUtils::loggerName());

namespace {

const char* C(const xmlChar* s)
{
    return reinterpret_cast<const char*>(s);
}

const xmlChar* X(const std::string& s)
{
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

// libxml2 allocates such a string for the caller, so it is copied first and then released with
// xmlFree; null becomes an empty string.
std::string takeString(xmlChar* s)
{
    if (!s)
        return std::string();
    std::string r(C(s));
    xmlFree(s);
    return r;
}

// Decimal digits only, at least one; false on overflow of `max`.
bool parseDigits(const char* p, unsigned long long max, unsigned long long& out)
{
    if (!*p)
        return false;
    unsigned long long v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        unsigned d = static_cast<unsigned>(*p - '0');
        // Tested before multiplying, so v cannot wrap: with max 4294967295 and v 429496729, a next
        // digit 5 passes (4294967290 / 10 = 429496729) while 6 fails (4294967289 / 10 = 428496728
        // + 1000000 = 429496728).
        if (v > (max - d) / 10)
            return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

bool parseInt64(const char* p, long& out)
{
    bool negative = *p == '-';
    if (negative)
        ++p;
    // An empty text lands here too and also gives 0, whereas parseDigits alone refuses it.
    if (!*p) {
        out = 0; // "-" alone
        return true;
    }
    unsigned long long v = 0;
    // The magnitude is capped at LONG_MAX for both signs, so the negation below cannot overflow;
    // the lowest long itself is therefore refused.
    if (!parseDigits(p, LONG_MAX, v))
        return false;
    out = negative ? -static_cast<long>(v) : static_cast<long>(v);
    return true;
}

// The namespace name of the reader's current element or attribute, read from the node: the
// reader's own accessor looks the text up in the parser's dictionary on every call. The pointer
// lives only as long as the declaring element's node (see internNamespace).
const xmlChar* namespaceOf(xmlTextReaderPtr reader)
{
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    if (!node)
        return nullptr;
    // For an xmlns declaration libxml2 returns an xmlNs cast to xmlNode. The two structs agree on
    // the place of the type field but not on what follows, so this test has to come before
    // node->ns is touched.
    if (node->type == XML_NAMESPACE_DECL)
        return BAD_CAST "http://www.w3.org/2000/xmlns/";
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE)
        return nullptr;
    return node->ns ? node->ns->href : nullptr;
}

} // namespace

XMLReader::XMLReader(int options, std::list<std::string>* messages) : m_iOptions(options), m_pMessages(messages) {}

XMLReader::~XMLReader()
{
    freeHandle();
}

// Frees only an owned handle; a borrowed one is merely forgotten, since its owner frees it.
// m_pHandleOwner may keep its old value, because readRaw, parse and readError test m_pReader
// before they follow it.
void XMLReader::freeHandle()
{
    if (m_pReader && m_bOwnsHandle)
        xmlFreeTextReader(m_pReader); // closes and deletes the input
    m_pReader = nullptr;
    m_bOwnsHandle = false;
}

bool XMLReader::init(std::unique_ptr<XMLInput>&& input)
{
    XMLUtils::resetErrorHandler();
    m_bFailed = false;
    freeHandle();

    int options = XML_PARSE_NSCLEAN | XML_PARSE_COMPACT | XML_PARSE_NONET;
    // Only documents get their DTD's attribute defaults and entity substitution; configuration,
    // credentials, protocol and server-response readers parse without any DTD processing.
    if (m_iOptions & OPT_RECOVER)
        options |= XML_PARSE_RECOVER | XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;
    if (m_iOptions & OPT_IGNORE_ENCODING)
        options |= XML_PARSE_IGNORE_ENC;

    if (!input) {
        QOVLOG_ERROR(s_log, "Unable to open '%s' for parsing", "");
        return false;
    }
    // Name, URL and encoding are copied out before the release: a failing xmlReaderForIO deletes
    // the input, and the error message below still needs the name.
    URI base = input->baseURI();
    m_strDisplayName = base.toUserString(false);
    std::string url = base.toString(false);
    std::string encoding = input->encoding();

    // libxml2 owns the input from here on, also when it fails (it closes it on every error path).
    XMLInput* raw = input.release();
    // Entity substitution comes only with OPT_RECOVER. The input is then wrapped, and the wrapper,
    // not raw, is the context its own pair of callbacks expects.
    if (options & XML_PARSE_NOENT) {
        auto* counted = new xml_internal::EntityCountingInput(raw, m_strDisplayName);
        m_pReader =
            xmlReaderForIO(&xml_internal::EntityCountingInput::readCallback, &xml_internal::EntityCountingInput::closeCallback, counted,
                           url.empty() ? nullptr : url.c_str(), encoding.empty() ? nullptr : encoding.c_str(), options);
    } else {
        m_pReader =
            xmlReaderForIO(&XMLInput::readCallback, &XMLInput::closeCallback, raw, url.empty() ? nullptr : url.c_str(),
                           encoding.empty() ? nullptr : encoding.c_str(), options);
    }
    if (!m_pReader) {
        QOVLOG_ERROR(s_log, "Unable to open '%s' for parsing", m_strDisplayName.c_str());
        return false;
    }
    m_bOwnsHandle = true;
    // This reader becomes both owner and error context, so it has to stay at its address while the
    // handle lives. Clearing the flag keeps an error of an earlier document from failing the first
    // read of this one.
    m_pHandleOwner = this;
    m_bErrorPending = false;
    xmlTextReaderSetStructuredErrorHandler(m_pReader, &XMLReader::structuredErrorCallback, this);
    return true;
}

Quark XMLReader::intern(const unsigned char* text)
{
    return m_nameCache.intern(C(text));
}

Quark XMLReader::internNamespace(const unsigned char* text)
{
    const char* t = C(text);
    if (!t)
        return Quark();
    bool hit;
    auto& slot = m_nameCache.slot(t, hit);
    // Elements under one declaration pass the same href address, so after the first of them the
    // dictionary lookup below is usually skipped.
    if (hit)
        return slot.second;
    // A namespace name lives in its declaring node, which may go with its element: the parser's
    // dictionary gives the text an address that stays, and the cache then knows both.
    Quark q = intern(xmlTextReaderConstString(m_pReader, text));
    auto& again = m_nameCache.slot(t, hit); // intern may have taken the slot found first
    again = {t, q};
    return q;
}

// Borrows the handle: m_bOwnsHandle stays false after freeHandle, so the owner's handle has to
// outlive its use here. m_pHandleOwner is copied from the other reader instead of pointing to it,
// so that a chain of borrowers still watches the one reader that receives the libxml2 errors.
bool XMLReader::init(XMLReader* other)
{
    m_bFailed = false;
    freeHandle();
    if (!other)
        return false;
    m_pReader = other->m_pReader;
    m_iOptions = other->m_iOptions;
    m_pHandleOwner = other->m_pHandleOwner;
    return true;
}

// The result steers parse: 1 reads on, 0 ends the loop quietly, and a negative value ends it and
// sets m_bFailed.
int XMLReader::parseElement()
{
    return 1;
}

bool XMLReader::initForString(const std::string& text)
{
    // Empty text is refused before any input is made, and m_bFailed makes readError answer true.
    if (text.empty()) {
        m_bFailed = true;
        return false;
    }
    std::unique_ptr<XMLInput> input = std::make_unique<XMLStringInput>(text);
    return init(std::move(input));
}

int XMLReader::readRaw()
{
    if (!m_pReader)
        return -1;
    int rc = xmlTextReaderRead(m_pReader);
    // The error callback runs inside the read and may set the flag although rc is 1. Only init
    // with an input clears it, so later reads through this handle, a borrower's included, give -1
    // as well.
    return m_pHandleOwner->m_bErrorPending ? -1 : rc;
}

// Returns 1 on reaching a node at `depth`, 0 at the end of the document or when parseElement stops
// the loop, and a negative value on failure. Started on a start tag with content at depth 2, it
// sees the children at 3 and the end tag at 2 again; that tag ends the loop without going to
// parseElement.
int XMLReader::parse(int depth)
{
    // Started on an empty element of that depth, the subtree is already over: reading on would
    // report (and swallow) the next sibling as the end of it.
    if (depth >= 0 && m_pReader && !m_pHandleOwner->m_bErrorPending &&
        xmlTextReaderNodeType(m_pReader) == XML_READER_TYPE_ELEMENT && xmlTextReaderDepth(m_pReader) == depth &&
        xmlTextReaderIsEmptyElement(m_pReader) == 1)
        return 1;
    int rc = readRaw();
    while (rc == 1) {
        int d = xmlTextReaderDepth(m_pReader);
        if (d == depth)
            return 1;
        // Keep the stepper's depth in step, so that parseElement may skip what it stands on.
        if (xmlTextReaderNodeType(m_pReader) == XML_READER_TYPE_ELEMENT && xmlTextReaderIsEmptyElement(m_pReader) != 1)
            m_iDepth = d;
        rc = parseElement();
        if (rc <= 0)
            break;
        rc = readRaw();
    }
    if (rc < 0)
        m_bFailed = true;
    return rc;
}

// m_iDepth is the depth of the innermost open element: a start tag with content sets it, and the
// matching end tag lowers it to the parent's. In <a><b/></a> it is 0 at a, stays 0 at b, for which
// libxml2 reports no end tag, and is -1 after </a>. A result of 0 means the end or a failure;
// m_bFailed tells which.
int XMLReader::nextNode()
{
    for (;;) {
        int rc = readRaw();
        if (rc < 0) {
            m_bFailed = true;
            return 0;
        }
        if (rc == 0)
            return 0;
        int type = xmlTextReaderNodeType(m_pReader);
        if (type == XML_READER_TYPE_ELEMENT) {
            if (xmlTextReaderIsEmptyElement(m_pReader) != 1)
                m_iDepth = nodeDepth();
            return type;
        }
        if (type == XML_READER_TYPE_END_ELEMENT) {
            // An end tag at any other depth is passed over, so callers see only the one that
            // closes the element being tracked.
            if (nodeDepth() != m_iDepth)
                continue;
            --m_iDepth;
            return type;
        }
        return type;
    }
}

// Once a read has failed, the reader is not touched again and the answer stays 0.
int XMLReader::readNode()
{
    if (m_bFailed)
        return 0;
    return nextNode();
}

void XMLReader::skipElement()
{
    // Brings m_iDepth in line with the start tag the reader stands on. After its attributes were
    // read the reader stands on an attribute instead, and the depth set by nextNode or parse is
    // used.
    if (!m_bFailed && m_pReader && xmlTextReaderNodeType(m_pReader) == XML_READER_TYPE_ELEMENT &&
        xmlTextReaderIsEmptyElement(m_pReader) != 1)
        m_iDepth = nodeDepth();
    // Counts open elements, the current one included. For <a><c>t</c><b/></a> started at a: c
    // makes it 2, </c> 1, the empty b changes nothing, and </a> ends the loop.
    int count = 1;
    while (!m_bFailed) {
        int type = nextNode();
        if (type == 0)
            break;
        if (type == XML_READER_TYPE_END_ELEMENT) {
            if (count == 1)
                break;
            --count;
        } else if (type == XML_READER_TYPE_ELEMENT && xmlTextReaderIsEmptyElement(m_pReader) != 1) {
            ++count;
        }
    }
}

// Consumes nodes up to the first end tag nextNode reports and returns the text met on the way,
// trimmed at both ends. A node of significant whitespace counts as one space, whatever its length.
std::string XMLReader::skipSignificantText()
{
    if (!m_bFailed && m_pReader && xmlTextReaderNodeType(m_pReader) == XML_READER_TYPE_ELEMENT &&
        xmlTextReaderIsEmptyElement(m_pReader) != 1)
        m_iDepth = nodeDepth();
    std::string text;
    while (!m_bFailed) {
        int type = nextNode();
        if (type == 0 || type == XML_READER_TYPE_END_ELEMENT)
            break;
        if (type == XML_READER_TYPE_TEXT)
            text += takeString(xmlTextReaderReadString(m_pReader));
        else if (type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE)
            text += ' ';
    }
    return trim(text);
}

int XMLReader::nodeType() const
{
    if (m_bFailed || !m_pReader)
        return 0;
    return xmlTextReaderNodeType(m_pReader);
}

// -1 stands for no position, since the root element already has depth 0.
int XMLReader::nodeDepth() const
{
    if (m_bFailed || !m_pReader)
        return -1;
    return xmlTextReaderDepth(m_pReader);
}

std::string XMLReader::nodeName() const
{
    if (m_bFailed || !m_pReader)
        return std::string();
    const xmlChar* n = xmlTextReaderConstName(m_pReader);
    return n ? C(n) : std::string();
}

std::string XMLReader::prefix() const
{
    if (m_bFailed || !m_pReader)
        return std::string();
    const xmlChar* p = xmlTextReaderConstPrefix(m_pReader);
    return p ? C(p) : std::string();
}

std::string XMLReader::baseUri() const
{
    if (m_bFailed || !m_pReader)
        return std::string();
    const xmlChar* b = xmlTextReaderConstBaseUri(m_pReader);
    return b ? C(b) : std::string();
}

bool XMLReader::isEmptyElement() const
{
    // libxml2 answers this for the element only: after a move to one of its attributes the result
    // is false, so ask before reading them.
    return !m_bFailed && m_pReader && xmlTextReaderIsEmptyElement(m_pReader) != 0;
}

bool XMLReader::hasAttribute() const
{
    return !m_bFailed && m_pReader && xmlTextReaderHasAttributes(m_pReader) != 0;
}

bool XMLReader::hasValue() const
{
    return !m_bFailed && m_pReader && xmlTextReaderHasValue(m_pReader) != 0;
}

int XMLReader::attributeCount() const
{
    if (m_bFailed || !m_pReader)
        return 0;
    return xmlTextReaderAttributeCount(m_pReader);
}

long XMLReader::byteConsumed() const
{
    // m_bFailed is not tested here, so the position can still be asked for after a failure.
    if (!m_pReader)
        return 0;
    return xmlTextReaderByteConsumed(m_pReader);
}

long XMLReader::readLineNumber() const
{
    if (m_bFailed || !m_pReader)
        return 0;
    xmlNodePtr node = xmlTextReaderCurrentNode(m_pReader);
    return node ? xmlGetLineNo(node) : 0;
}

// The node belongs to the reader, which frees nodes as it moves on; use the pointer before the
// next read.
_xmlNode* XMLReader::currentNodePtr() const
{
    if (m_bFailed || !m_pReader)
        return nullptr;
    return xmlTextReaderCurrentNode(m_pReader);
}

void XMLReader::readElementName(XMLName& name)
{
    if (m_bFailed || !m_pReader)
        return;
    name.name = intern(xmlTextReaderConstLocalName(m_pReader));
    const xmlChar* ns = namespaceOf(m_pReader);
    // No namespace becomes GLOBAL and not a null quark, so the result equals a name built with
    // XMLName(localName). On a failed reader the caller's name keeps its old value.
    name.ns = ns ? internNamespace(ns) : XMLNamespaces::GLOBAL;
}

void XMLReader::readElementName(XMLName& name, bool& empty)
{
    if (m_bFailed || !m_pReader)
        return;
    readElementName(name);
    // Compared with 1 because libxml2 returns -1 on an error, which must not pass for an empty
    // element.
    empty = xmlTextReaderIsEmptyElement(m_pReader) == 1;
}

void XMLReader::readElementName(XMLName& name, std::string& qualifiedName)
{
    if (m_bFailed || !m_pReader)
        return;
    readElementName(name);
    readName(qualifiedName);
}

void XMLReader::readElementName(XMLName& name, std::string& qualifiedName, bool& empty)
{
    if (m_bFailed || !m_pReader)
        return;
    readElementName(name, qualifiedName);
    empty = xmlTextReaderIsEmptyElement(m_pReader) == 1;
}

void XMLReader::readName(std::string& qualifiedName)
{
    if (m_bFailed || !m_pReader)
        return;
    qualifiedName = nodeName();
}

void XMLReader::readElement(XMLName& name, bool& empty, XMLAttributeMap& attributes)
{
    // This order is needed: the attribute pass moves the reader off the element, after which
    // libxml2 no longer reports it as empty, and attributes without a namespace take theirs from
    // the name read here.
    readElementName(name, empty);
    readAttributes(attributes, name);
}

void XMLReader::readAttributes(XMLAttributeMap& attributes, const XMLName& element)
{
    collectAttributes(attributes, element, nullptr);
}

void XMLReader::readAttributes(XMLAttributeMap& attributes, const XMLName& element, XMLNamespaces::Registry& prefixes)
{
    // Drops the well-known prefixes too; afterwards the registry holds only those used by this
    // element's attributes.
    prefixes.m_mapPrefixes.clear();
    collectAttributes(attributes, element, &prefixes);
}

void XMLReader::collectAttributes(XMLAttributeMap& attributes, const XMLName& element,
                                  XMLNamespaces::Registry* prefixes)
{
    // Cleared before the checks, so a failed reader or an element without attributes leaves an
    // empty map and not the previous element's entries.
    attributes.clear();
    if (m_bFailed || !m_pReader || xmlTextReaderHasAttributes(m_pReader) != 1)
        return;
    // Names and values are gathered first and the map made in one block of their size. A value
    // that is the attribute's own text lives as long as the element; one the reader put together
    // in its buffer only until the next is read, so that kind is copied aside (an entry without
    // a value yet, its text at the next offset in m_vNameScratch).
    m_strValueScratch.clear();
    m_vNameScratch.clear();
    m_vEntryScratch.clear();
    int rc;
    while ((rc = xmlTextReaderMoveToNextAttribute(m_pReader)) == 1) {
        const xmlChar* value = xmlTextReaderConstValue(m_pReader);
        if (!value)
            continue;
        const xmlChar* ns = namespaceOf(m_pReader);
        // An attribute without a namespace takes the element's: x on an SVG element is stored as
        // (x, SVG) and has to be looked up that way.
        Quark nsQuark = ns ? internNamespace(ns) : element.ns;
        XMLName name(intern(xmlTextReaderConstLocalName(m_pReader)), nsQuark);
        xmlNodePtr node = xmlTextReaderCurrentNode(m_pReader);
        // Pointer equality shows that the value is the attribute's single text node and not the
        // reader's buffer. An xmlns declaration is no attribute node and takes the copying branch.
        if (node && node->type == XML_ATTRIBUTE_NODE && node->children && value == node->children->content) {
            m_vEntryScratch.push_back({name, C(value)});
        } else {
            m_vEntryScratch.push_back({name, nullptr});
            // An offset is kept, not a pointer, because a later append may move the buffer. Copied
            // values "ab" and "c" get offsets 0 and 3, each ending in its own zero byte.
            m_vNameScratch.push_back({name, m_strValueScratch.size()});
            m_strValueScratch.append(C(value)).push_back('\0');
        }
        if (!prefixes)
            continue;
        const xmlChar* pfx = xmlTextReaderConstPrefix(m_pReader);
        // Attributes without a prefix are left out, as are those whose namespace was merely taken
        // from the element.
        if (ns && pfx && *pfx)
            prefixes->m_mapPrefixes[nsQuark] = C(pfx);
    }
    if (rc < 0)
        m_bFailed = true;
    size_t copied = 0;
    // The buffer no longer grows, so pointers into it can be taken. Entries without a value follow
    // the same order as m_vNameScratch, so one running index pairs them.
    for (XMLAttributeMap::NV& e : m_vEntryScratch)
        if (!e.value)
            e.value = m_strValueScratch.data() + m_vNameScratch[copied++].second;
    attributes.assign(m_vEntryScratch.data(), static_cast<int>(m_vEntryScratch.size()));
}

bool XMLReader::moveToNextAttribute()
{
    if (m_bFailed || !m_pReader)
        return false;
    int rc = xmlTextReaderMoveToNextAttribute(m_pReader);
    // A result of 0 only means that no attribute is left; a negative one marks the whole reader as
    // failed.
    if (rc < 0) {
        m_bFailed = true;
        return false;
    }
    return rc == 1;
}

std::string XMLReader::attributeValue(const std::string& name, const std::string& def) const
{
    if (m_bFailed || !m_pReader)
        return def;
    xmlChar* v = xmlTextReaderGetAttribute(m_pReader, X(name));
    // The default replaces a missing attribute only; one that is present but empty gives an empty
    // string.
    if (!v)
        return def;
    return takeString(v);
}

// The attribute's text, or false when the reader failed or the attribute is absent.
#define QOV_ATTRIBUTE_TEXT(name, text)                                                                                 \
    if (m_bFailed || !m_pReader)                                                                                       \
        return def;                                                                                                    \
    xmlChar* raw_ = xmlTextReaderGetAttribute(m_pReader, X(name));                                                     \
    if (!raw_)                                                                                                         \
        return def;                                                                                                    \
    std::string text = takeString(raw_)

int XMLReader::attributeValueAsInt(const std::string& name, int def) const
{
    // The macro itself returns def from this method when there is nothing to convert. strtol then
    // takes the leading number: "12px" gives 12, and a text without digits gives 0, not def.
    QOV_ATTRIBUTE_TEXT(name, text);
    return static_cast<int>(strtol(text.c_str(), nullptr, 10));
}

unsigned XMLReader::attributeValueAsUnsigned(const std::string& name, unsigned def) const
{
    QOV_ATTRIBUTE_TEXT(name, text);
    unsigned long long v = 0;
    // The whole text has to be digits within range: "", "-1", "+5" and "5 " all give def, and so
    // does a number above UINT_MAX.
    return parseDigits(text.c_str(), UINT_MAX, v) ? static_cast<unsigned>(v) : def;
}

unsigned long XMLReader::attributeValueAsUnsigned64(const std::string& name, unsigned long def) const
{
    QOV_ATTRIBUTE_TEXT(name, text);
    unsigned long long v = 0;
    return parseDigits(text.c_str(), ULONG_MAX, v) ? static_cast<unsigned long>(v) : def;
}

long XMLReader::attributeValueAsInt64(const std::string& name, long def) const
{
    QOV_ATTRIBUTE_TEXT(name, text);
    long v = 0;
    // An empty attribute or a lone "-" gives 0 here, unlike in the unsigned forms; other malformed
    // or too large texts give def.
    return parseInt64(text.c_str(), v) ? v : def;
}

long XMLReader::attributeValueAsTime(const std::string& name, long def) const
{
    return attributeValueAsInt64(name, def);
}

float XMLReader::attributeValueAsFloat(const std::string& name, float def) const
{
    QOV_ATTRIBUTE_TEXT(name, text);
    float v = 0;
    return from_string(text, v) ? v : def;
}

double XMLReader::attributeValueAsDouble(const std::string& name, double def) const
{
    QOV_ATTRIBUTE_TEXT(name, text);
    double v = 0;
    return from_string(text, v) ? v : def;
}

bool XMLReader::attributeValueAsBool(const std::string& name, bool def) const
{
    QOV_ATTRIBUTE_TEXT(name, text);
    // Exact, case-sensitive words: "TRUE" and "1" match neither list and give def.
    if (text == "on" || text == "true")
        return true;
    if (text == "off" || text == "false")
        return false;
    return def;
}

#undef QOV_ATTRIBUTE_TEXT

// A node without a value empties the string, while a failed reader leaves it as it was.
void XMLReader::readValue(std::string& value) const
{
    if (m_bFailed || !m_pReader)
        return;
    const xmlChar* v = xmlTextReaderConstValue(m_pReader);
    value = v ? C(v) : "";
}

// An empty value is reported as null, just like a missing one. The text belongs to the reader, so
// copy it before moving on.
const char* XMLReader::readValue() const
{
    if (m_bFailed || !m_pReader)
        return nullptr;
    const xmlChar* v = xmlTextReaderConstValue(m_pReader);
    return v && *v ? C(v) : nullptr;
}

void XMLReader::readString(std::string& text) const
{
    // Like the two methods below, this tests the handle but not m_bFailed, and it overwrites the
    // caller's string in either case.
    text = m_pReader ? takeString(xmlTextReaderReadString(m_pReader)) : std::string();
}

void XMLReader::readInnerXml(std::string& xml) const
{
    xml = m_pReader ? takeString(xmlTextReaderReadInnerXml(m_pReader)) : std::string();
}

// Includes the current node's own tags, which readInnerXml leaves out. Neither moves the reader:
// the next read still enters the element.
void XMLReader::readOuterXml(std::string& xml) const
{
    xml = m_pReader ? takeString(xmlTextReaderReadOuterXml(m_pReader)) : std::string();
}

bool XMLReader::readError(int* line, int* column) const
{
    // Three signs of failure count: this reader's own flag, libxml2's read state, and an error the
    // handle's owner was told of but no read has returned yet.
    if (!m_bFailed && (!m_pReader || (xmlTextReaderReadState(m_pReader) != XML_TEXTREADER_MODE_ERROR &&
                                      !m_pHandleOwner->m_bErrorPending)))
        return false;
    // A reader can fail without a handle, for instance in initForString on an empty text; the
    // result is then true and line and column keep the caller's values.
    if (m_pReader) {
        if (line)
            *line = xmlTextReaderGetParserLineNumber(m_pReader);
        if (column)
            *column = xmlTextReaderGetParserColumnNumber(m_pReader);
    }
    return true;
}

// The position is the parser's, which may be ahead of the current node because libxml2 parses its
// input in chunks. The column is also the return value, -1 without a handle.
int XMLReader::getParsePoint(int& line, int& column) const
{
    if (!m_pReader) {
        line = column = -1;
        return -1;
    }
    line = xmlTextReaderGetParserLineNumber(m_pReader);
    column = xmlTextReaderGetParserColumnNumber(m_pReader);
    return column;
}

// The context is the reader that created the handle, so errors raised while a borrower reads
// arrive at the owner.
void XMLReader::structuredErrorCallback(void* context, xmlErrorPtr error)
{
    if (context)
        static_cast<XMLReader*>(context)->structuredErrorFunc(error);
}

void XMLReader::structuredErrorFunc(xmlErrorPtr error)
{
    // reportError decides whether the error counts. If so, nothing is thrown through libxml2; the
    // flag makes the running or next readRaw return -1.
    if (xml_internal::reportError(m_strDisplayName, m_iOptions, m_pMessages, error))
        m_bErrorPending = true;
}
