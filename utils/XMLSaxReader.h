// XMLSaxReader: a whole document read in one pass through libxml2's SAX2 interface, without the
// node tree a text reader builds and frees. It reports what an XMLReader with OPT_RECOVER reports
// for the same input node by node: the same elements, names, attributes in the same order, whole
// text nodes of the same types, comments, lines and errors (the same messages, the same first
// error). Where the node tree's 16-bit line field gave up (from line 65535 on), the real line is
// reported. Unlike the text reader it bounds text (XMLReader::MAX_TEXT_NODE_BYTES and
// MAX_DOCUMENT_TEXT_BYTES): a text node past them is left out, logged once. One thread; a
// handler must not start another read on the same reader.
#pragma once

#include "utils/XMLAttributeMap.h"
#include "utils/XMLNameCache.h"

#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class XMLInput;
struct _xmlEntity;
struct _xmlParserCtxt;

class XMLSaxReader {
public:
    // Node types of text, as XMLReader::nodeType numbers them.
    // (The text reader's type 13, whitespace outside xml:space="preserve", never occurs: it asks
    // xml:space of the text node itself.)
    enum TextType { TEXT = 3, CDATA = 4, SIGNIFICANT_WHITESPACE = 14 };
    // XMLReader's type of an entity reference left in the document (an undeclared entity).
    static constexpr int ENTITY_REFERENCE = 5;

    class Handler {
    public:
        virtual ~Handler() = default;
        // An element start, `line` the line where its start tag ends (0 inside an entity's text). readAttributes gives its
        // attributes while this runs. False ends the read here, without an error.
        virtual bool startElement(XMLSaxReader& reader, const XMLName& name, long line) = 0;
        virtual void endElement() = 0;
        // One whole text node, never empty and zero-terminated: character data between two other
        // nodes, a CDATA section apart. `line` is where it starts (0 inside an entity's text); a
        // CDATA section has its element's line, as the text reader found it.
        virtual void text(int type, const char* value, size_t length, long line) = 0;
        // A comment outside the document type declaration, zero-terminated, possibly empty.
        virtual void comment(const char* value) = 0;
        // Another node the text reader would have stopped on: only ENTITY_REFERENCE.
        virtual void otherNode(int type) { (void)type; }
    };

    // `options` are XMLReader's (OPT_ALLOW_UNDECLARED_XLINK, OPT_IGNORE_ENCODING); OPT_RECOVER and
    // the document parsing it brings (entities, DTD attribute defaults) are always on. Warnings
    // and errors are appended to `messages` (caller-owned, may be null) as XMLReader writes them.
    explicit XMLSaxReader(int options = 0, std::list<std::string>* messages = nullptr);
    XMLSaxReader(const XMLSaxReader&) = delete;
    XMLSaxReader& operator=(const XMLSaxReader&) = delete;
    ~XMLSaxReader();

    // Reads the input to its end, its first failure or the handler's stop; the input is closed
    // and destroyed here in every case. False (logged at error level, and failed) when no parser
    // could be set up.
    bool parse(std::unique_ptr<XMLInput>&& input, Handler& handler);
    // Inside startElement: the element's attributes in XMLReader::readAttributes' order
    // (namespace declarations, then attributes, DTD defaults last); an attribute without a
    // namespace gets `element`'s.
    void readAttributes(XMLAttributeMap& attributes, const XMLName& element);
    // After parse: true when the read failed (not when the handler stopped it); then the
    // parser's line and column at the stop go to the non-null pointers.
    bool readError(int* line = nullptr, int* column = nullptr) const;
    // After parse: the handler ended the read.
    bool isStopped() const { return m_bStopped; }

private:
    struct Callbacks;
    // The reader of a parser context (the document's, or an entity's).
    static XMLSaxReader* of(void* context);
    void flushText();
    // Pushes `length` bytes of m_vBuffer from m_nCursor; false once the read has failed.
    bool push(size_t length, bool terminate);
    Quark internNamespace(const unsigned char* text);
    // Whether nodes are still handed to the handler: not stopped, not failing.
    bool live() const;
    // Counts `length` more characters of the text node being gathered against the text bounds
    // (XMLReader::MAX_TEXT_NODE_BYTES, MAX_DOCUMENT_TEXT_BYTES); false once the node is left out.
    bool admitText(size_t length);
    // The line of a node starting now in that context.
    long lineOf(_xmlParserCtxt* context) const;
    // Raises an error the node tree's builder would raise (it is not there to raise it).
    void raise(_xmlParserCtxt* context, int domain, int code, int level, const std::string& message, const char* str1,
               int int1, bool setsErrorNumber);
    // The tree builder's checks of an element's ID attributes.
    void registerIds(_xmlParserCtxt* context, const unsigned char* localname, const unsigned char* prefix,
                     int nbAttributes, const unsigned char** attributes);

    int m_iOptions;
    std::list<std::string>* m_pMessages;
    std::string m_strDisplayName;
    Handler* m_pHandler = nullptr;
    _xmlParserCtxt* m_pContext = nullptr;
    bool m_bFailed = false;
    bool m_bStopped = false;
    bool m_bErrorPending = false; // an unforgiven namespace or DTD error
    int m_iLine = -1, m_iColumn = -1;
    std::vector<char> m_vBuffer; // input read ahead of the parser
    size_t m_nCursor = 0;        // the next byte of m_vBuffer to push

    std::vector<long> m_vOpen; // the open elements' lines
    std::unordered_set<std::string> m_ids;
    // The text node being gathered.
    std::string m_strText;
    int m_iTextType = 0; // 0: none; TEXT or CDATA
    long m_iTextLine = 0;
    size_t m_nDocumentText = 0;  // characters of text met so far, entities expanded, left-out ones too
    bool m_bTextLeftOut = false; // the node being gathered passed a bound
    bool m_bLoggedNodeBound = false, m_bLoggedDocumentBound = false;
    _xmlEntity* m_pNoText = nullptr; // what an entity reference in text left out expands to: nothing
    // The element start being reported (libxml2's arrays, valid during startElement).
    const unsigned char** m_ppNamespaces = nullptr;
    int m_iNamespaces = 0;
    const unsigned char** m_ppAttributes = nullptr;
    int m_iAttributes = 0;
    std::vector<XMLAttributeMap::NV> m_vEntries;
    std::vector<size_t> m_vLengths;
    XMLNameCache m_nameCache;
};
