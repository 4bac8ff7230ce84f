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

// Node types of the reader.
enum : int {
    NODE_END_OF_INPUT = 0,
    NODE_ELEMENT = 1,
    NODE_TEXT = 3,
    NODE_CDATA = 4,
    NODE_PI = 7,
    NODE_COMMENT = 8,
    NODE_DOCTYPE = 10,
    NODE_WHITESPACE = 13,
    NODE_SIGNIFICANT_WHITESPACE = 14,
    NODE_END_ELEMENT = 15,
};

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

void XMLDocument::parse(std::unique_ptr<XMLInput>&& input, int& line, int& column, XMLDocument* document,
                        XMLElement*& root, unsigned& elements, unsigned& textBytes, unsigned& attributeBytes,
                        std::string& generator, bool decoded)
{
    line = column = -1;
    root = nullptr;
    elements = textBytes = attributeBytes = 0;
    std::list<std::string> messages; // the reader's errors, first one first
    XMLReader reader(decoded ? XMLReader::OPT_RECOVER | XMLReader::OPT_ALLOW_UNDECLARED_XLINK |
                                   XMLReader::OPT_IGNORE_ENCODING
                             : XMLReader::OPT_RECOVER | XMLReader::OPT_ALLOW_UNDECLARED_XLINK,
                     &messages);
    if (!reader.init(std::move(input)))
        return;

    std::vector<XMLElement*> open;
    CharacterData* text = nullptr;
    bool generatorAllowed = true;
    bool svgRootMade = false;
    Quark rootNamespace, rootMappedNamespace;
    XMLAttributeMap attributes;

    for (int type; (type = reader.readNode()) != NODE_END_OF_INPUT;) {
        switch (type) {
        case NODE_ELEMENT: {
            XMLName name;
            bool empty = false;
            reader.readElementName(name, empty);
            auto lineNumber = static_cast<int32_t>(reader.readLineNumber());
            XMLElement* parent = open.empty() ? nullptr : open.back();
            if (!parent && root) {
                if (!empty)
                    reader.skipElement();
                break;
            }
            if (!parent) {
                rootNamespace = name.ns;
                if (name.name == SVG::_SVG && (name.ns == XMLNamespaces::SVG || name.ns == XMLNamespaces::GLOBAL))
                    name.ns = XMLNamespaces::SVG;
                else if (name.name == Quark("smil"))
                    name.ns = XMLNamespaces::SMIL;
                rootMappedNamespace = name.ns;
            } else if (name.ns == rootNamespace) {
                name.ns = rootMappedNamespace;
            } else if (name.ns == XMLNamespaces::GLOBAL) {
                SVGElement k;
                if (parent->name().ns == XMLNamespaces::SVG && ElementNames::parseElement(name.name, k))
                    name.ns = XMLNamespaces::SVG;
                else if (parent->name().ns == XMLNamespaces::SMIL && ElementNames::parseSmilElement(name.name, k))
                    name.ns = XMLNamespaces::SMIL;
            }
            if (open.size() >= dom_limits::kMaxElementDepth) {
                // Deeper trees are refused whole: every tree walk of the engine stays bounded.
                line = static_cast<int>(reader.readLineNumber());
                column = 1;
                freeTree(root);
                root = nullptr;
                QOVLOG_WARN(parseLogger(), "Element nesting deeper than %u at line %d",
                            static_cast<unsigned>(dom_limits::kMaxElementDepth), line);
                return;
            }
            if (elements >= dom_limits::kMaxDocumentElements) {
                line = static_cast<int>(reader.readLineNumber());
                column = 1;
                freeTree(root);
                root = nullptr;
                QOVLOG_WARN(parseLogger(), "More than %u elements at line %d", dom_limits::kMaxDocumentElements,
                            line);
                return;
            }
            ++elements;
            reader.readAttributes(attributes, name);
            // The map's live bytes are its values with their terminators.
            attributeBytes += static_cast<unsigned>(attributes.liveBytes() - attributes.size());
            XMLElement* node;
            if (name.name == SVG::_SVG && name.ns == XMLNamespaces::SVG) {
                if (!svgRootMade) {
                    node = new SVG(parent, attributes, document, lineNumber);
                    svgRootMade = true;
                } else {
                    node = new XMLElement(parent, name, attributes, document, SVG_NONE);
                    node->parseAttributes();
                }
            } else {
                node = Element::factory(SVG_NONE, name, parent, attributes, document, lineNumber);
            }
            if (!parent)
                root = node;
            if (!empty)
                open.push_back(node);
            if (text)
                textBytes += static_cast<unsigned>(text->text().size());
            text = nullptr;
            generatorAllowed = false;
            break;
        }
        case NODE_TEXT:
        case NODE_CDATA:
        case NODE_SIGNIFICANT_WHITESPACE: {
            const char* value = reader.readValue();
            if (!value)
                break;
            if (text) {
                text->appendText(value);
                break;
            }
            if (open.empty())
                break;
            XMLElement* top = open.back();
            const XMLElement* deciding = top;
            while (deciding && (deciding->kind() == SVG_A || deciding->kind() == SVG_SWITCH))
                deciding = deciding->parent();
            if (type == NODE_SIGNIFICANT_WHITESPACE && !(deciding && keepsWhitespace(deciding->kind())))
                break;
            text = new CharacterData(top, value, document);
            if (top->kind() == SVG_HANDLER || top->kind() == SVG_SCRIPT || top->kind() == SMIL_SCRIPT)
                text->setLine(static_cast<int32_t>(reader.readLineNumber()));
            break;
        }
        case NODE_COMMENT:
            if (generatorAllowed) {
                const char* value = reader.readValue();
                if (value && generatorOf(value, generator))
                    generatorAllowed = false;
            }
            break;
        case NODE_END_ELEMENT:
            if (!open.empty())
                open.pop_back();
            if (text)
                textBytes += static_cast<unsigned>(text->text().size());
            text = nullptr;
            break;
        case NODE_PI:
        case NODE_DOCTYPE:
        case NODE_WHITESPACE:
            break;
        default:
            QOVLOG_WARN(parseLogger(), "Unknown node type %d", type);
            break;
        }
    }
    if (text)
        textBytes += static_cast<unsigned>(text->text().size());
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
