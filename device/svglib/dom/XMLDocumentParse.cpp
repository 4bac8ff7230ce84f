// svg::XMLDocument parsing: XML text to an element tree, and the cached parse of a resource.
#include "device/svglib/dom/XMLDocument.h"

#include "device/resac/ResAc.h"
#include "device/resac/XMLInputResource.h"
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/ElementNames.h"
#include "device/svglib/dom/ParseCache.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/internal/DomLimits.h"
#include "device/svglib/dom/internal/DomLoggers.h"
#include "device/svglib/style/ColorSpec.h"
#include "utils/XMLAttributeMap.h"
#include "utils/XMLInput.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"
#include "utils/XMLSaxReader.h"
#include "utils/qovlog.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <list>
#include <string>
#include <vector>

namespace svg {

namespace {

bool isBlank(unsigned char c)
{
    return c >= 1 && c <= 32;
}

// Whitespace-only text stays only inside these (and inside elements the engine does not model).
bool keepsWhitespace(SVGElement kind)
{
    switch (kind) {
    case SVG_NONE:
    case SVG_DESC:
    case SVG_FOREIGN_OBJECT:
    case SVG_HANDLER:
    case SVG_METADATA:
    case SVG_SCRIPT:
    case SVG_TEXT:
    case SVG_TEXT_AREA:
    case SVG_TITLE:
    case SVG_TSPAN:
    case SMIL_SCRIPT:
        return true;
    default:
        return false;
    }
}

// The generator text of a "Generator: X" comment, or false.
bool generatorOf(const char* comment, std::string& out)
{
    static const char kTag[] = "Generator:";
    const char* p = comment;
    while (isBlank(static_cast<unsigned char>(*p)))
        ++p;
    if (strncmp(p, kTag, sizeof(kTag) - 1) != 0)
        return false;
    p += sizeof(kTag) - 1;
    while (isBlank(static_cast<unsigned char>(*p)))
        ++p;
    const char* e = p + strlen(p);
    while (e > p && isBlank(static_cast<unsigned char>(e[-1])))
        --e;
    out.assign(p, e);
    return true;
}

void freeTree(XMLElement* root)
{
    if (root) {
        root->clear();
        delete root;
    }
}

} // namespace

namespace {

// Builds the element tree from the reader's nodes. A refusal (too deep, too many elements) ends
// the read with `refused` set and the tree freed.
class TreeBuilder : public XMLSaxReader::Handler {
public:
    TreeBuilder(XMLDocument* document, unsigned& elements, unsigned& textBytes, unsigned& attributeBytes,
                std::string& generator)
        : m_pDocument(document), m_nElements(elements), m_nTextBytes(textBytes), m_nAttributeBytes(attributeBytes),
          m_strGenerator(generator)
    {
    }

    bool startElement(XMLSaxReader& reader, const XMLName& read, long line) override
    {
        XMLName name = read;
        auto lineNumber = static_cast<int32_t>(line);
        XMLElement* parent = m_vOpen.empty() ? nullptr : m_vOpen.back();
        if (m_iSkipDepth > 0 || (!parent && root)) {
            ++m_iSkipDepth; // a second document element and what it holds
            return true;
        }
        if (!parent) {
            m_rootNamespace = name.ns;
            if (name.name == SVG::_SVG && (name.ns == XMLNamespaces::SVG || name.ns == XMLNamespaces::GLOBAL))
                name.ns = XMLNamespaces::SVG;
            else if (name.name == Quark("smil"))
                name.ns = XMLNamespaces::SMIL;
            m_rootMappedNamespace = name.ns;
        } else if (name.ns == m_rootNamespace) {
            name.ns = m_rootMappedNamespace;
        } else if (name.ns == XMLNamespaces::GLOBAL) {
            SVGElement k;
            if (parent->name().ns == XMLNamespaces::SVG && ElementNames::parseElement(name.name, k))
                name.ns = XMLNamespaces::SVG;
            else if (parent->name().ns == XMLNamespaces::SMIL && ElementNames::parseSmilElement(name.name, k))
                name.ns = XMLNamespaces::SMIL;
        }
        if (m_vOpen.size() >= dom_limits::kMaxElementDepth) {
            // Deeper trees are refused whole: every tree walk of the engine stays bounded.
            refuse(static_cast<int>(line));
            QOVLOG_WARN(parseLogger(), "Element nesting deeper than %u at line %d",
                        static_cast<unsigned>(dom_limits::kMaxElementDepth), refusedLine);
            return false;
        }
        if (m_nElements >= dom_limits::kMaxDocumentElements) {
            refuse(static_cast<int>(line));
            QOVLOG_WARN(parseLogger(), "More than %u elements at line %d", dom_limits::kMaxDocumentElements,
                        refusedLine);
            return false;
        }
        ++m_nElements;
        reader.readAttributes(m_attributes, name);
        // The map's live bytes are its values with their terminators.
        m_nAttributeBytes += static_cast<unsigned>(m_attributes.liveBytes() - m_attributes.size());
        XMLElement* node;
        if (name.name == SVG::_SVG && name.ns == XMLNamespaces::SVG) {
            if (!m_bSvgRootMade) {
                node = new SVG(parent, m_attributes, m_pDocument, lineNumber);
                m_bSvgRootMade = true;
            } else {
                node = new XMLElement(parent, name, m_attributes, m_pDocument, SVG_NONE);
                node->parseAttributes();
            }
        } else {
            node = Element::factory(SVG_NONE, name, parent, m_attributes, m_pDocument, lineNumber);
        }
        if (!parent)
            root = node;
        m_vOpen.push_back(node);
        endText();
        m_bGeneratorAllowed = false;
        return true;
    }

    void endElement() override
    {
        if (m_iSkipDepth > 0) {
            --m_iSkipDepth;
            return;
        }
        if (!m_vOpen.empty())
            m_vOpen.pop_back();
        endText();
    }

    void text(int type, const char* value, size_t, long line) override
    {
        if (m_iSkipDepth > 0)
            return;
        if (m_pText) {
            m_pText->appendText(value);
            return;
        }
        if (m_vOpen.empty())
            return;
        XMLElement* top = m_vOpen.back();
        const XMLElement* deciding = top;
        while (deciding && (deciding->kind() == SVG_A || deciding->kind() == SVG_SWITCH))
            deciding = deciding->parent();
        if (type == XMLSaxReader::SIGNIFICANT_WHITESPACE && !(deciding && keepsWhitespace(deciding->kind())))
            return;
        m_pText = new CharacterData(top, value, m_pDocument);
        if (top->kind() == SVG_HANDLER || top->kind() == SVG_SCRIPT || top->kind() == SMIL_SCRIPT)
            m_pText->setLine(static_cast<int32_t>(line));
    }

    void comment(const char* value) override
    {
        if (m_bGeneratorAllowed && *value && generatorOf(value, m_strGenerator))
            m_bGeneratorAllowed = false;
    }

    void otherNode(int type) override { QOVLOG_WARN(parseLogger(), "Unknown node type %d", type); }

    // The text node being filled is complete.
    void endText()
    {
        if (m_pText)
            m_nTextBytes += static_cast<unsigned>(m_pText->text().size());
        m_pText = nullptr;
    }

    XMLElement* root = nullptr;
    bool refused = false;
    int refusedLine = -1;

private:
    void refuse(int line)
    {
        refused = true;
        refusedLine = line;
        freeTree(root);
        root = nullptr;
        m_vOpen.clear();
        m_pText = nullptr;
    }

    XMLDocument* m_pDocument;
    unsigned& m_nElements;
    unsigned& m_nTextBytes;
    unsigned& m_nAttributeBytes;
    std::string& m_strGenerator;
    std::vector<XMLElement*> m_vOpen;
    int m_iSkipDepth = 0;
    CharacterData* m_pText = nullptr;
    bool m_bGeneratorAllowed = true;
    bool m_bSvgRootMade = false;
    Quark m_rootNamespace, m_rootMappedNamespace;
    XMLAttributeMap m_attributes;
};

} // namespace

void XMLDocument::parse(std::unique_ptr<XMLInput>&& input, int& line, int& column, XMLDocument* document,
                        XMLElement*& root, unsigned& elements, unsigned& textBytes, unsigned& attributeBytes,
                        std::string& generator, bool decoded)
{
    line = column = -1;
    root = nullptr;
    elements = textBytes = attributeBytes = 0;
    std::list<std::string> messages; // the reader's errors, first one first
    XMLSaxReader reader(decoded ? XMLReader::OPT_ALLOW_UNDECLARED_XLINK | XMLReader::OPT_IGNORE_ENCODING
                                : XMLReader::OPT_ALLOW_UNDECLARED_XLINK,
                        &messages);
    TreeBuilder builder(document, elements, textBytes, attributeBytes, generator);
    if (!reader.parse(std::move(input), builder))
        return;
    if (builder.refused) {
        line = builder.refusedLine;
        column = 1;
        return;
    }
    builder.endText();
    root = builder.root;
    if (reader.readError(&line, &column)) {
        // The reader stops at its last error; the position worth reporting is the first one.
        for (const std::string& m : messages) {
            int l = 0, c = 0;
            if (sscanf(m.c_str(), "ERROR: line %d column %d", &l, &c) == 2) {
                line = l;
                column = c;
                break;
            }
        }
        freeTree(root);
        root = nullptr;
    }
}

void XMLDocument::replaceDocumentElement(XMLElement* root)
{
    // A document parsed again must not leak the tree it held.
    if (m_pDocumentElement && m_pDocumentElement != root)
        freeTree(m_pDocumentElement);
    m_pDocumentElement = root;
}

bool XMLDocument::parse(std::unique_ptr<XMLInput>&& input, int& line, int& column, unsigned& elements, bool decoded)
{
    if (input)
        setURI(input->baseURI());
    replaceDocumentElement(nullptr);
    XMLElement* root = nullptr;
    unsigned textBytes = 0, attributeBytes = 0;
    parse(std::move(input), line, column, this, root, elements, textBytes, attributeBytes, m_strGenerator, decoded);
    m_pDocumentElement = root;
    return root != nullptr;
}

namespace {

// The calling thread's colour target, which parsed colours depend on; empty before one is set.
std::string colourModeOfThisThread()
{
    const ColorSpec::TargetSpace* space = ColorSpec::targetSpace();
    if (!space)
        return std::string();
    return std::to_string(space->renderingMode) + "/" + std::to_string(space->hdrMode) + "/" +
           std::to_string(space->whiteReference);
}

} // namespace

bool XMLDocument::cachedParse(const std::shared_ptr<ResAc>& resource, ParseCache* cache)
{
    auto closeResource = [&resource] {
        try {
            resource->close();
        } catch (const std::exception&) {
        }
    };
    setURI(resource->baseURI());
    replaceDocumentElement(nullptr);
    bool useCache = cache && (resource->type() == ResAc::TYPE_FILE || resource->type() == ResAc::TYPE_NET ||
                              resource->type() == ResAc::TYPE_CACHED);
    const std::string colourMode = colourModeOfThisThread();
    if (useCache) {
        if (ParseCache::ParsedXMLDocument* entry = cache->use(m_oURI)) {
            if (entry->changeStamp == resource->eTag() && entry->colourMode == colourMode) {
                m_pDocumentElement = static_cast<XMLElement*>(entry->root->clone(nullptr, true, this, nullptr));
                m_strGenerator = entry->generator;
                closeResource();
                return true;
            }
            cache->drop(m_oURI);
        }
        if (cache->isTooLarge(m_oURI))
            useCache = false;
    }

    std::exception_ptr failure;
    auto input = std::make_unique<XMLInputResource>(resource, &failure);
    if (!input->init(std::string())) {
        QOVLOG_WARN(parseLogger(), "File error reading '%s'", resource->getURIUserStr().c_str());
        closeResource();
        return false;
    }
    int line = -1, column = -1;
    XMLElement* root = nullptr;
    unsigned elements = 0, textBytes = 0, attributeBytes = 0;
    m_strGenerator.clear();
    parse(std::move(input), line, column, useCache ? nullptr : this, root, elements, textBytes, attributeBytes,
          m_strGenerator, false);

    if (root) {
        closeResource();
        if (!useCache) {
            m_pDocumentElement = root;
            return true;
        }
        // Computed wide and saturated: a wrapped weight would let a huge tree into the cache.
        uint64_t wide = static_cast<uint64_t>(ParseCache::kElementWeight) * elements + textBytes + attributeBytes;
        auto weight = static_cast<uint32_t>(std::min<uint64_t>(wide, std::numeric_limits<uint32_t>::max()));
        if (weight > ParseCache::kMaxEntryWeight) {
            m_pDocumentElement = static_cast<XMLElement*>(root->clone(nullptr, true, this, nullptr));
            delete root;
            cache->addTooLarge(m_oURI);
        } else {
            ParseCache::ParsedXMLDocument& entry = cache->add(m_oURI, resource->eTag(), root, weight, m_strGenerator);
            entry.colourMode = colourMode;
            m_pDocumentElement = static_cast<XMLElement*>(entry.root->clone(nullptr, true, this, nullptr));
        }
        return true;
    }

    std::string address = resource->getURIUserStr();
    if (failure || resource->hasError())
        QOVLOG_WARN(parseLogger(), "File error reading '%s'", address.c_str());
    else
        QOVLOG_WARN(parseLogger(), "Parse error at line %d, column %d in '%s'", line, column, address.c_str());
    int64_t size = resource->length();
    if (resource->isLengthKnown() && size >= 1 && size <= dom_limits::kMaxLoggedDocumentBytes &&
        qovlog::isEnabled(parseLogger(), qovlog::Level::Debug)) {
        try {
            // The parse closed the accessor; open it again to read from the start.
            resource->get(ResAc::GET_DEFAULT);
            resource->seek(0, Resource::FROM_START);
            std::string content(static_cast<size_t>(size), '\0');
            size_t got = 0;
            while (got < content.size()) {
                size_t n = resource->read(&content[got], content.size() - got, false);
                if (n == 0)
                    break;
                got += n;
            }
            content.resize(got);
            QOVLOG_DEBUG(parseLogger(), "%s", content.c_str());
        } catch (const std::exception&) {
        }
    }
    closeResource();
    return false;
}

} // namespace svg
