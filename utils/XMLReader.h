// XMLReader: the one way the player reads XML: a pull parser over libxml2's text reader with
// typed attribute lookups and a per-reader error protocol. Subclasses override parseElement and
// drive it with parse. Nothing throws: failures show as results, a sticky failed flag and log
// lines. A reader and the sub-readers that borrow its handle are used by one thread.
#pragma once

#include "utils/XMLAttributeMap.h"
#include "utils/XMLNameCache.h"
#include "utils/XMLNamespaces.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class XMLInput;
class XMLName;
struct _xmlError;
struct _xmlNode;
struct _xmlTextReader;

class XMLReader {
public:
    enum Options {
        // libxml2's recover mode; an xml:id value that is not an NCName is forgiven. Readers of
        // documents pass it, and only they get DTD attribute defaults and entity substitution.
        OPT_RECOVER = 1,
        // An undeclared "xlink" prefix on an "href" attribute is forgiven.
        OPT_ALLOW_UNDECLARED_XLINK = 2,
        // The document's encoding declaration is not obeyed.
        OPT_IGNORE_ENCODING = 4
    };

    // Entity references (other than the five predefined ones) a substituting document reader
    // accepts per document, declarations included; past it the read fails with the reader's
    // error. libxml2's substitution costs time quadratic in their number.
    static constexpr size_t MAX_ENTITY_REFERENCES = 100000;
    // Characters of text the document reader (XMLSaxReader) hands out: one text node at most,
    // and all text of one document once its entities are expanded, the text past the bound
    // counted too. A text node past either is left out, logged once per document, and the
    // entity references of text left out expand to nothing (markup inside such an entity
    // with them), so that a small document cannot ask for gigabytes of characters; the
    // elements of the document itself are read as usual. Text layout costs about 100 bytes of
    // memory a character.
    static constexpr size_t MAX_TEXT_NODE_BYTES = 1u << 20;
    static constexpr size_t MAX_DOCUMENT_TEXT_BYTES = 4u << 20;

    // No handle and failed until an init succeeds. Warnings and errors are also appended to
    // `messages` (caller-owned, may be null) as lines.
    explicit XMLReader(int options = 0, std::list<std::string>* messages = nullptr);
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;
    virtual ~XMLReader();

    // Opens the parser on the input; the input passes to libxml2 (released from `input`) whether
    // or not this succeeds, and is destroyed exactly once. Logs at error level on failure.
    virtual bool init(std::unique_ptr<XMLInput>&& input);
    // Continues on another reader's handle without owning it; `other` must outlive this reader
    // and keeps reporting errors under its own name.
    virtual bool init(XMLReader* other);
    // Called by parse with the reader on a node: 1 goes on, 0 stops quietly, negative fails.
    virtual int parseElement();

    // False (and failed) for an empty text; otherwise init with an XMLStringInput of the text.
    bool initForString(const std::string& text);

    // Calls parseElement for every node until the end tag of the element of `depth` (returns 1),
    // the end of the input (0) or a stop (parseElement's result); -1 runs to the end.
    int parse(int depth);
    // The type of the next reported node; 0 at the end or when failed.
    int readNode();
    // From a non-empty element start to its own end tag.
    void skipElement();
    // The text up to the next end tag, trimmed; a blank-only node counts as one space.
    std::string skipSignificantText();

    bool isFailed() const { return m_bFailed; }
    int nodeType() const;
    int nodeDepth() const;
    std::string nodeName() const;
    std::string prefix() const;
    std::string baseUri() const;
    bool isEmptyElement() const;
    bool hasAttribute() const;
    bool hasValue() const;
    int attributeCount() const;
    long byteConsumed() const;
    long readLineNumber() const;
    _xmlNode* currentNodePtr() const;

    void readElementName(XMLName& name);
    void readElementName(XMLName& name, bool& empty);
    void readElementName(XMLName& name, std::string& qualifiedName);
    void readElementName(XMLName& name, std::string& qualifiedName, bool& empty);
    void readName(std::string& qualifiedName);
    void readElement(XMLName& name, bool& empty, XMLAttributeMap& attributes);

    // Fills the map in document order; an attribute without a namespace gets the element's.
    void readAttributes(XMLAttributeMap& attributes, const XMLName& element);
    // Also replaces the registry's contents with the prefixes the attributes use.
    void readAttributes(XMLAttributeMap& attributes, const XMLName& element, XMLNamespaces::Registry& prefixes);
    bool moveToNextAttribute();

    // Lookups by qualified name on the current element; the default when failed, absent or not
    // convertible.
    std::string attributeValue(const std::string& name, const std::string& def) const;
    int attributeValueAsInt(const std::string& name, int def) const; // strtol, no validation
    unsigned attributeValueAsUnsigned(const std::string& name, unsigned def) const;
    unsigned long attributeValueAsUnsigned64(const std::string& name, unsigned long def) const;
    long attributeValueAsInt64(const std::string& name, long def) const;
    long attributeValueAsTime(const std::string& name, long def) const;
    float attributeValueAsFloat(const std::string& name, float def) const;
    double attributeValueAsDouble(const std::string& name, double def) const;
    bool attributeValueAsBool(const std::string& name, bool def) const; // on/true, off/false

    void readValue(std::string& value) const;
    // Null when failed or the value is missing or empty; valid until the next read.
    const char* readValue() const;
    void readString(std::string& text) const;
    void readInnerXml(std::string& xml) const;
    void readOuterXml(std::string& xml) const;

    // True when the reader failed or libxml2's reader is in its error state; then the parser's
    // line and column go to the non-null pointers.
    bool readError(int* line = nullptr, int* column = nullptr) const;
    // The parser's line and column (-1 each without a handle); returns the column.
    int getParsePoint(int& line, int& column) const;

    static void structuredErrorCallback(void* context, _xmlError* error);

private:
    void structuredErrorFunc(_xmlError* error);
    // Both public forms; prefixes may be null.
    void collectAttributes(XMLAttributeMap& attributes, const XMLName& element, XMLNamespaces::Registry* prefixes);
    int nextNode();
    // One libxml2 read; negative also when an unforgiven error was reported on the handle.
    int readRaw();
    void freeHandle();
    // The quark of a name or namespace text from libxml2, through the name cache.
    Quark intern(const unsigned char* text);
    // The same for a namespace name read from its declaration (an address that may not last).
    Quark internNamespace(const unsigned char* text);

    _xmlTextReader* m_pReader = nullptr;
    bool m_bOwnsHandle = false;
    bool m_bFailed = true;
    int m_iDepth = 0; // depth of the last non-empty element start the stepper reported
    std::string m_strDisplayName;
    int m_iOptions;
    std::list<std::string>* m_pMessages;
    // The reader whose error handler serves the handle (this one, or the one lent it), and
    // whether that handler saw an error that was not forgiven: libxml2 lets namespace and
    // validity errors pass its text reader, the forgiveness rules presume they stop it.
    XMLReader* m_pHandleOwner = this;
    bool m_bErrorPending = false;
    // collectAttributes' buffers, kept for the next element.
    std::string m_strValueScratch;
    std::vector<std::pair<XMLName, size_t>> m_vNameScratch;
    std::vector<XMLAttributeMap::NV> m_vEntryScratch;
    XMLNameCache m_nameCache;
};
