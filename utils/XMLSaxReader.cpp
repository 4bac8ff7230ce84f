#include "utils/XMLSaxReader.h"

#include "utils/URI.h"
#include "utils/XMLInput.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"
#include "utils/XMLUtils.h"
#include "utils/internal/XMLReaderSupport.h"
#include "utils/qovlog.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(XMLUtils::loggerName());

// The text reader pushes its input to libxml2 in these pieces, after a first piece of 4 bytes
// (the encoding guess), refilling 4096 bytes at a time: the same pieces give the same parse,
// message for message.
constexpr size_t CHUNK = 512;
constexpr int REFILL = 4096;
// The deepest element the node tree takes (libxml2's default maximum depth).
constexpr size_t MAX_DEPTH = 256;

// The namespace name the text reader gives namespace declarations.
const char* const XMLNS_NAMESPACE = "http://www.w3.org/2000/xmlns/";

const char* C(const xmlChar* s)
{
    return reinterpret_cast<const char*>(s);
}

bool isBlankText(const std::string& text)
{
    for (char c : text)
        if (c != 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)
            return false;
    return true;
}

// The input libxml2 would name in a message raised now: an entity's own input has no file name,
// so its messages show the position in the input that referred to it.
xmlParserInputPtr messageInput(xmlParserCtxtPtr ctxt)
{
    xmlParserInputPtr input = ctxt->input;
    if (input && !input->filename && ctxt->inputNr > 1)
        input = ctxt->inputTab[ctxt->inputNr - 2];
    return input;
}

} // namespace

// libxml2's SAX2 callbacks; the context is the parser context, whose _private is the reader.
struct XMLSaxReader::Callbacks {
    static void startElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                               int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                               const xmlChar** attributes)
    {
        (void)nbDefaulted; // the defaults are among the attributes: the reader is made with DTD defaults on
        XMLSaxReader* self = of(ctx);
        if (!self || !self->live())
            return;
        auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        self->flushText();
        XMLName name;
        if (prefix && !uri) {
            // An undeclared prefix: the node tree names such an element by its qualified name.
            std::string qualified = std::string(C(prefix)) + ":" + C(localname);
            name = XMLName(Quark(qualified), XMLNamespaces::GLOBAL);
        } else {
            name.name = self->m_nameCache.intern(C(localname));
            name.ns = uri ? self->internNamespace(uri) : XMLNamespaces::GLOBAL;
        }
        if (ctx == self->m_pContext && self->m_vOpen.size() > MAX_DEPTH && !(ctxt->options & XML_PARSE_HUGE)) {
            // The node tree takes no deeper element; a reader stops there.
            self->raise(ctxt, XML_FROM_PARSER, XML_ERR_INTERNAL_ERROR, XML_ERR_FATAL,
                        "Excessive depth in document: " + std::to_string(MAX_DEPTH) + " use XML_PARSE_HUGE option\n",
                        nullptr, static_cast<int>(MAX_DEPTH), true);
            ctxt->wellFormed = 0;
            xmlStopParser(ctxt);
            return;
        }
        long line = self->lineOf(ctxt);
        if (ctx == self->m_pContext && !ctxt->inSubset)
            self->registerIds(ctxt, localname, prefix, nbAttributes, attributes);
        self->m_vOpen.push_back(line);
        self->m_ppNamespaces = namespaces;
        self->m_iNamespaces = nbNamespaces;
        self->m_ppAttributes = attributes;
        self->m_iAttributes = nbAttributes;
        bool go = self->m_pHandler->startElement(*self, name, line);
        self->m_ppNamespaces = self->m_ppAttributes = nullptr;
        self->m_iNamespaces = self->m_iAttributes = 0;
        if (!go) {
            self->m_bStopped = true;
            xmlStopParser(ctxt);
        }
    }

    static void endElementNs(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        XMLSaxReader* self = of(ctx);
        if (!self || !self->live() || self->m_vOpen.empty())
            return;
        self->flushText();
        self->m_vOpen.pop_back();
        self->m_pHandler->endElement();
    }

    static void text(void* ctx, const xmlChar* ch, int len, int type)
    {
        XMLSaxReader* self = of(ctx);
        if (!self || !self->live() || self->m_vOpen.empty() || len < 0)
            return;
        if (self->m_iTextType != type) {
            self->flushText();
            self->m_iTextType = type;
            auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
            self->m_iTextLine = type == CDATA ? self->m_vOpen.back() : self->lineOf(ctxt);
        }
        if (self->admitText(static_cast<size_t>(len)))
            self->m_strText.append(C(ch), static_cast<size_t>(len));
    }

    static xmlEntityPtr getEntity(void* ctx, const xmlChar* name)
    {
        xmlEntityPtr entity = xmlSAX2GetEntity(ctx, name);
        XMLSaxReader* self = of(ctx);
        auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        // Inside text that is being left out a reference gives no characters: libxml2 would
        // parse the entity's whole expansion again for every reference. In an attribute value
        // the entity stays itself (libxml2 bounds attribute values on its own).
        if (entity && self && self->m_bTextLeftOut && self->m_pNoText && entity->etype == XML_INTERNAL_GENERAL_ENTITY &&
            ctxt->instate != XML_PARSER_ATTRIBUTE_VALUE)
            return self->m_pNoText;
        return entity;
    }

    static void characters(void* ctx, const xmlChar* ch, int len) { text(ctx, ch, len, TEXT); }
    static void cdataBlock(void* ctx, const xmlChar* ch, int len) { text(ctx, ch, len, CDATA); }

    static void comment(void* ctx, const xmlChar* value)
    {
        XMLSaxReader* self = of(ctx);
        auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        if (!self || !self->live() || ctxt->inSubset)
            return;
        self->flushText();
        self->m_pHandler->comment(value ? C(value) : "");
    }

    static void processingInstruction(void* ctx, const xmlChar*, const xmlChar*)
    {
        XMLSaxReader* self = of(ctx);
        auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        if (self && self->live() && !ctxt->inSubset)
            self->flushText(); // a node of its own between two texts
    }

    static void reference(void* ctx, const xmlChar*)
    {
        XMLSaxReader* self = of(ctx);
        auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        if (!self || !self->live() || ctxt->inSubset || self->m_vOpen.empty())
            return;
        self->flushText();
        self->m_pHandler->otherNode(ENTITY_REFERENCE);
    }

    static void structuredError(void* ctx, xmlErrorPtr error)
    {
        XMLSaxReader* self = of(ctx);
        if (self && xml_internal::reportError(self->m_strDisplayName, self->m_iOptions | XMLReader::OPT_RECOVER,
                                              self->m_pMessages, error))
            self->m_bErrorPending = true;
    }
};

XMLSaxReader::XMLSaxReader(int options, std::list<std::string>* messages)
    : m_iOptions(options | XMLReader::OPT_RECOVER), m_pMessages(messages)
{
}

XMLSaxReader::~XMLSaxReader()
{
    delete m_pNoText;
}

XMLSaxReader* XMLSaxReader::of(void* context)
{
    return context ? static_cast<XMLSaxReader*>(static_cast<xmlParserCtxtPtr>(context)->_private) : nullptr;
}

bool XMLSaxReader::live() const
{
    // The text reader hands out no node once its read is failing, and neither does this.
    return !m_bStopped && !m_bErrorPending && m_pContext && m_pContext->wellFormed;
}

long XMLSaxReader::lineOf(_xmlParserCtxt* context) const
{
    // An entity's nodes are copies in the text reader's tree, made without their lines.
    if (context != m_pContext || !context->input)
        return 0;
    return context->input->line;
}

Quark XMLSaxReader::internNamespace(const unsigned char* text)
{
    // The parser's namespace names are its dictionary's texts: they stay for the whole read.
    return m_nameCache.intern(C(text));
}

void XMLSaxReader::raise(_xmlParserCtxt* context, int domain, int code, int level, const std::string& message,
                         const char* str1, int int1, bool setsErrorNumber)
{
    // As libxml2 raises its own: at the current position, the error number set first.
    xmlError error{};
    error.domain = domain;
    error.code = code;
    error.message = const_cast<char*>(message.c_str());
    error.level = static_cast<xmlErrorLevel>(level);
    xmlParserInputPtr input = messageInput(context);
    if (input) {
        error.file = const_cast<char*>(input->filename);
        error.line = input->line;
        error.int2 = input->col;
    }
    error.str1 = const_cast<char*>(str1);
    error.int1 = int1;
    error.ctxt = context;
    if (setsErrorNumber)
        context->errNo = code;
    Callbacks::structuredError(context, &error);
}

void XMLSaxReader::registerIds(_xmlParserCtxt* context, const unsigned char* localname, const unsigned char* prefix,
                               int nbAttributes, const unsigned char** attributes)
{
    // The node tree registers each ID attribute (xml:id, or one the DTD declares ID) as it stores
    // it and, reading as a text reader, keeps every ID to the end: a value seen before is an
    // error of the validity domain, which changes nothing else. An entity's elements are copies
    // there, neither checked nor registered: the caller leaves them out.
    xmlDocPtr doc = context->myDoc;
    const bool dtd = doc && (doc->intSubset || doc->extSubset);
    std::string element;
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        bool xmlId = a[1] && a[1] == context->str_xml && strcmp(C(a[0]), "id") == 0;
        bool id = xmlId;
        if (!id && dtd) {
            if (element.empty())
                element = prefix ? std::string(C(prefix)) + ":" + C(localname) : std::string(C(localname));
            std::string attribute = a[1] ? std::string(C(a[1])) + ":" + C(a[0]) : std::string(C(a[0]));
            xmlAttributePtr decl = xmlGetDtdAttrDesc(doc->intSubset, BAD_CAST element.c_str(), BAD_CAST attribute.c_str());
            if (!decl && doc->extSubset)
                decl = xmlGetDtdAttrDesc(doc->extSubset, BAD_CAST element.c_str(), BAD_CAST attribute.c_str());
            id = decl && decl->atype == XML_ATTRIBUTE_ID;
        }
        if (!id)
            continue;
        std::string value(C(a[3]), static_cast<size_t>(a[4] - a[3]));
        if (xmlId && xmlValidateNCName(BAD_CAST value.c_str(), 1) != 0) {
            raise(context, XML_FROM_DTD, XML_DTD_XMLID_VALUE, XML_ERR_ERROR,
                  "xml:id : attribute value " + value + " is not an NCName\n", value.c_str(), 0, true);
            context->valid = 0;
        }
        if (!value.empty() && !m_ids.insert(value).second) // an empty value is never registered
            raise(context, XML_FROM_VALID, XML_DTD_ID_REDEFINED, XML_ERR_ERROR, "ID " + value + " already defined\n",
                  value.c_str(), 0, false);
    }
}

bool XMLSaxReader::admitText(size_t length)
{
    m_nDocumentText += length;
    if (m_bTextLeftOut)
        return false;
    const bool node = m_strText.size() + length > XMLReader::MAX_TEXT_NODE_BYTES;
    const bool document = m_nDocumentText > XMLReader::MAX_DOCUMENT_TEXT_BYTES;
    if (!node && !document)
        return true;
    m_bTextLeftOut = true;
    m_strText.clear();
    m_strText.shrink_to_fit();
    // Where the document's own input is now (an entity's text has no line of its own).
    const long line = m_pContext && m_pContext->input ? m_pContext->input->line : m_iTextLine;
    if (document && !m_bLoggedDocumentBound) {
        m_bLoggedDocumentBound = m_bLoggedNodeBound = true;
        QOVLOG_WARN(s_log,
                    "File %s: the text of the document passes %zu characters with its entities expanded at "
                    "line %ld; the text from there on is left out",
                    m_strDisplayName.c_str(), XMLReader::MAX_DOCUMENT_TEXT_BYTES, line);
    } else if (!document && !m_bLoggedNodeBound) {
        m_bLoggedNodeBound = true;
        QOVLOG_WARN(s_log, "File %s: a text at line %ld holds more than %zu characters; it is left out",
                    m_strDisplayName.c_str(), line, XMLReader::MAX_TEXT_NODE_BYTES);
    }
    return false;
}

void XMLSaxReader::flushText()
{
    if (!m_iTextType)
        return;
    int type = m_iTextType;
    m_iTextType = 0;
    if (m_bTextLeftOut) {
        m_bTextLeftOut = m_nDocumentText > XMLReader::MAX_DOCUMENT_TEXT_BYTES;
        m_strText.clear();
        return;
    }
    if (m_strText.empty())
        return;
    // The text reader asks xml:space of the text node itself, which never has one: blank text is
    // always significant whitespace to it.
    if (type == TEXT && isBlankText(m_strText))
        type = SIGNIFICANT_WHITESPACE;
    m_pHandler->text(type, m_strText.c_str(), m_strText.size(), m_iTextLine);
    m_strText.clear();
}

void XMLSaxReader::readAttributes(XMLAttributeMap& attributes, const XMLName& element)
{
    m_vEntries.clear();
    m_vLengths.clear();
    static const Quark xmlns(XMLNS_NAMESPACE);
    for (int i = 0; i < m_iNamespaces; ++i) {
        const xmlChar* prefix = m_ppNamespaces[2 * i];
        const xmlChar* uri = m_ppNamespaces[2 * i + 1];
        // The tree keeps no declaration of the predefined "xml" prefix.
        if (prefix && strcmp(C(prefix), "xml") == 0)
            continue;
        m_vEntries.push_back({XMLName(m_nameCache.intern(prefix ? C(prefix) : "xmlns"), xmlns), C(uri)});
        m_vLengths.push_back(uri ? strlen(C(uri)) : 0);
    }
    for (int i = 0; i < m_iAttributes; ++i) {
        const xmlChar** a = m_ppAttributes + 5 * i;
        XMLName name;
        if (a[1] && !a[2]) {
            // An undeclared prefix: the tree names the attribute by its qualified name.
            name = XMLName(Quark(std::string(C(a[1])) + ":" + C(a[0])), element.ns);
        } else {
            name = XMLName(m_nameCache.intern(C(a[0])), a[2] ? internNamespace(a[2]) : element.ns);
        }
        m_vEntries.push_back({name, C(a[3])});
        m_vLengths.push_back(static_cast<size_t>(a[4] - a[3]));
    }
    attributes.assign(m_vEntries.data(), m_vLengths.data(), static_cast<int>(m_vEntries.size()));
}

bool XMLSaxReader::push(size_t length, bool terminate)
{
    int rc = xmlParseChunk(m_pContext, m_vBuffer.data() + m_nCursor, static_cast<int>(length), terminate ? 1 : 0);
    m_nCursor += length;
    if (m_bStopped)
        return false;
    if (rc != 0)
        m_pContext->wellFormed = 0;
    if (m_pContext->wellFormed == 0 || m_bErrorPending) {
        m_bFailed = true;
        return false;
    }
    return true;
}

bool XMLSaxReader::parse(std::unique_ptr<XMLInput>&& input, Handler& handler)
{
    XMLUtils::resetErrorHandler();
    m_bFailed = m_bStopped = m_bErrorPending = false;
    m_iLine = m_iColumn = -1;
    m_vOpen.clear();
    m_ids.clear();
    m_strText.clear();
    m_iTextType = 0;
    m_nDocumentText = 0;
    m_bTextLeftOut = m_bLoggedNodeBound = m_bLoggedDocumentBound = false;
    if (!m_pNoText) {
        m_pNoText = new xmlEntity{};
        m_pNoText->type = XML_ENTITY_DECL;
        m_pNoText->etype = XML_INTERNAL_GENERAL_ENTITY;
        // No name and empty content: libxml2 inlines it as it inlines a predefined entity.
        m_pNoText->content = const_cast<xmlChar*>(reinterpret_cast<const xmlChar*>(""));
        m_pNoText->checked = 2;
    }
    m_pHandler = &handler;
    if (!input) {
        QOVLOG_ERROR(s_log, "Unable to open '%s' for parsing", "");
        m_bFailed = true;
        return false;
    }
    URI base = input->baseURI();
    m_strDisplayName = base.toUserString(false);
    std::string url = base.toString(false);
    std::string encoding = input->encoding();
    auto* counted = new xml_internal::EntityCountingInput(input.release(), m_strDisplayName);

    // Read ahead of the parser; false on a read error.
    bool atEnd = false;
    auto refill = [&](int want) {
        if (m_nCursor > 0 && m_nCursor == m_vBuffer.size()) {
            m_vBuffer.clear();
            m_nCursor = 0;
        }
        size_t used = m_vBuffer.size();
        m_vBuffer.resize(used + static_cast<size_t>(want) + 1);
        int n = xml_internal::EntityCountingInput::readCallback(counted, m_vBuffer.data() + used, want);
        m_vBuffer.resize(used + static_cast<size_t>(n > 0 ? n : 0));
        if (n == 0)
            atEnd = true;
        return n >= 0;
    };
    m_vBuffer.clear();
    m_nCursor = 0;
    bool readOk = refill(4);

    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = &Callbacks::startElementNs;
    sax.endElementNs = &Callbacks::endElementNs;
    sax.startElement = nullptr;
    sax.endElement = nullptr;
    sax.characters = &Callbacks::characters;
    sax.ignorableWhitespace = &Callbacks::characters;
    sax.cdataBlock = &Callbacks::cdataBlock;
    sax.comment = &Callbacks::comment;
    sax.processingInstruction = &Callbacks::processingInstruction;
    sax.reference = &Callbacks::reference;
    sax.getEntity = &Callbacks::getEntity;
    sax.serror = &Callbacks::structuredError;
    sax.error = nullptr;
    sax.warning = nullptr;

    const bool head = m_vBuffer.size() >= 4;
    m_pContext = xmlCreatePushParserCtxt(&sax, nullptr, head ? m_vBuffer.data() : nullptr, head ? 4 : 0,
                                         url.empty() ? nullptr : url.c_str());
    if (!m_pContext) {
        xml_internal::EntityCountingInput::closeCallback(counted);
        QOVLOG_ERROR(s_log, "Unable to open '%s' for parsing", m_strDisplayName.c_str());
        m_bFailed = true;
        return false;
    }
    m_nCursor = head ? 4 : 0;
    int options = XML_PARSE_NSCLEAN | XML_PARSE_COMPACT | XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOENT |
                  XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;
    if (m_iOptions & XMLReader::OPT_IGNORE_ENCODING)
        options |= XML_PARSE_IGNORE_ENC;
    xmlCtxtUseOptions(m_pContext, options);
    if (!encoding.empty()) {
        if (xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(encoding.c_str()))
            xmlSwitchToEncoding(m_pContext, h);
    }
    m_pContext->_private = this;
    m_pContext->linenumbers = 1;
    m_pContext->dictNames = 1;
    m_pContext->vctxt.error = nullptr;
    m_pContext->vctxt.warning = nullptr;

    // The text reader's own pump: whole pieces while there are, a short piece after a refill
    // that stays short, the rest with the end mark once the input ends. A failed piece ends it.
    while (readOk) {
        size_t left = m_vBuffer.size() - m_nCursor;
        if (left < CHUNK && !atEnd) {
            if (!refill(REFILL)) {
                readOk = false; // what was read before the failure stays unparsed
                break;
            }
            left = m_vBuffer.size() - m_nCursor;
            if (!atEnd && left < CHUNK) {
                if (!push(left, false))
                    break;
                continue;
            }
        }
        if (atEnd) {
            push(left, true);
            break;
        }
        if (!push(CHUNK, false))
            break;
    }
    if (!readOk)
        m_bFailed = true;
    if (!m_bStopped && !m_bFailed)
        flushText();
    if (m_pContext->input) {
        m_iLine = m_pContext->input->line;
        m_iColumn = m_pContext->input->col;
    }
    if (m_pContext->myDoc) {
        xmlFreeDoc(m_pContext->myDoc);
        m_pContext->myDoc = nullptr;
    }
    xmlFreeParserCtxt(m_pContext);
    m_pContext = nullptr;
    xml_internal::EntityCountingInput::closeCallback(counted);
    m_vBuffer.clear();
    m_vBuffer.shrink_to_fit();
    m_pHandler = nullptr;
    return true;
}

bool XMLSaxReader::readError(int* line, int* column) const
{
    if (!m_bFailed || m_bStopped)
        return false;
    if (line)
        *line = m_iLine;
    if (column)
        *column = m_iColumn;
    return true;
}
