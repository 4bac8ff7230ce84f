#include "utils/Version.h"

#include "utils/StringUtils.h"

namespace {

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Orders by first component; a version without components has no major and orders before all.
int compareMajor(const VersionString& a, const VersionString& b)
{
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    uint32_t x = a.components().front(), y = b.components().front();
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

VersionString::VersionString(const std::string& text)
{
    size_t i = 0, n = text.size();
    if (n == 0)
        return;
    if (!isDigit(text[0])) {
        m_vComponents.push_back(0);
        while (i < n && !isDigit(text[i]))
            ++i;
    }
    while (i < n) {
        uint32_t value = 0;
        while (i < n && isDigit(text[i]))
            value = value * 10 + static_cast<uint32_t>(text[i++] - '0');  // wraps like unsigned 32-bit
        m_vComponents.push_back(value);
        while (i < n && !isDigit(text[i]))
            ++i;
    }
}

bool VersionString::operator<(const VersionStringCollection& collection) const
{
    const VersionString* entry = collection.find(*this);
    return entry ? *this < *entry : false;
}

std::string VersionString::toString() const
{
    std::string out;
    for (size_t i = 0; i < m_vComponents.size(); ++i) {
        if (i)
            out += '.';
        out += strfmt("%u", m_vComponents[i]);
    }
    return out;
}

VersionStringCollection::VersionStringCollection(const std::list<VersionString>& versions) : m_lVersions(versions)
{
    m_lVersions.sort();  // stable merge sort
}

VersionStringCollection::VersionStringCollection(const std::string& text)
{
    std::list<std::string> pieces;
    split(text, pieces, ',', false);
    for (const std::string& p : pieces)
        m_lVersions.emplace_back(p);
    m_lVersions.sort();
}

std::string VersionStringCollection::toString() const
{
    std::string out;
    bool first = true;
    for (const VersionString& v : m_lVersions) {
        if (!first)
            out += ',';
        out += v.toString();
        first = false;
    }
    return out;
}

std::string VersionStringCollection::toString(const VersionString& version) const
{
    const VersionString* entry = find(version);
    return entry ? entry->toString() : std::string();
}

const VersionString* VersionStringCollection::find(const VersionString& version) const
{
    if (m_lVersions.empty())
        return nullptr;
    if (!version.empty()) {
        const uint32_t major = version.components().front();
        for (const VersionString& v : m_lVersions)
            if (!v.empty() && v.components().front() == major)
                return &v;
    }
    return &m_lVersions.back();
}

void VersionStringCollection::takeMaxOf(const VersionStringCollection& other)
{
    auto it = m_lVersions.begin();
    auto ot = other.m_lVersions.begin();
    while (it != m_lVersions.end() && ot != other.m_lVersions.end()) {
        int c = compareMajor(*it, *ot);
        if (c < 0) {
            ++it;
        } else if (c > 0) {
            it = m_lVersions.insert(it, *ot);  // the copy becomes the current entry
            ++ot;
        } else {
            if (*it < *ot)
                *it = *ot;
            ++it;
            ++ot;
        }
    }
    for (; ot != other.m_lVersions.end(); ++ot)
        m_lVersions.push_back(*ot);
}
