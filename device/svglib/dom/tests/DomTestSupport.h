// Test helpers of the element-tree tests: documents from text and files, and file accessors.
#pragma once

#include "device/resac/ResAcFile.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "utils/XMLInput.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace domtest {

inline std::string dataPath(const std::string& name)
{
    return std::string(QOV_TEST_DATA) + "/" + name;
}

// A document whose messages name an address, as a played container's do.
class AddressedDocument : public svg::XMLDocument {
public:
    explicit AddressedDocument(std::string address = "file:///data/media.svg") : m_strAddress(std::move(address)) {}
    std::string resourceUserString() const override { return m_strAddress; }

private:
    std::string m_strAddress;
};

// Parses text into the document; false when no root was made.
inline bool parseText(svg::XMLDocument& doc, const std::string& text, int* line = nullptr, int* column = nullptr)
{
    int l = -1, c = -1;
    unsigned elements = 0;
    bool ok = doc.parse(std::make_unique<XMLStringInput>(text), l, c, elements, true);
    if (line)
        *line = l;
    if (column)
        *column = c;
    return ok;
}

inline std::shared_ptr<ResAcFile> openFile(const std::string& path)
{
    auto file = std::make_shared<ResAcFile>(nullptr, URI::fromFileName(path), URI(), -1, ResAcConfig());
    file->get(ResAc::GET_DEFAULT);
    return file;
}

inline svg::XMLElement* child(const svg::XMLElement* e, int index)
{
    svg::XMLNode* n = e->firstChild();
    for (int i = 0; n && i < index; ++i)
        n = n->rawNextSibling();
    return n && n->isElement() ? static_cast<svg::XMLElement*>(n) : nullptr;
}

inline XMLName svgName(const char* local)
{
    return XMLName(Quark(local), XMLNamespaces::SVG);
}

} // namespace domtest

namespace domtest {

// An accessor serving a text, of any accessor type, with a settable change stamp; counts reads
// and closes, and can fail its reads.
class StringResAc : public ResAc {
public:
    StringResAc(std::string text, ResAcType type = TYPE_FILE, const char* uri = "file:///data/doc.svg")
        : ResAc(nullptr, type, URI::fromString(uri), URI(), -1), m_strText(std::move(text))
    {
        m_iLength = static_cast<int64_t>(m_strText.size());
        m_bLengthKnown = true;
        m_strETag = "stamp-1";
    }
    size_t read(void* buffer, size_t count, bool) override
    {
        ++reads;
        if (failReads) {
            m_bError = true;
            throw std::runtime_error("read failed");
        }
        size_t n = std::min(count, m_strText.size() - m_nPos);
        std::copy_n(m_strText.data() + m_nPos, n, static_cast<char*>(buffer));
        m_nPos += n;
        return n;
    }
    void close() override
    {
        ++closes;
        m_nPos = 0;
        ResAc::close();
    }
    int64_t seek(int64_t offset, Seek) override
    {
        m_nPos = std::min(static_cast<size_t>(offset), m_strText.size());
        return static_cast<int64_t>(m_nPos);
    }
    bool hasChanged(GetType, size_t) override { return false; }
    bool get(GetType) override { return true; }
    size_t skip(size_t) override { return 0; }
    bool eof() const override { return m_nPos == m_strText.size(); }

    int reads = 0;
    int closes = 0;
    bool failReads = false;

private:
    std::string m_strText;
    size_t m_nPos = 0;
};

} // namespace domtest
