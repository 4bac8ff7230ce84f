#include "utils/XMLAttributeMap.h"

#include "utils/XMLNamespaces.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

char* allocate(int entries, int poolBytes)
{
    void* p = std::malloc(static_cast<size_t>(entries) * sizeof(XMLAttributeMap::NV) + static_cast<size_t>(poolBytes));
    if (!p)
        throw std::bad_alloc();
    return static_cast<char*>(p);
}

} // namespace

XMLAttributeMap::XMLAttributeMap(const XMLAttributeMap& other)
    : m_iCount(other.m_iCount), m_iEntryCapacity(other.m_iEntryCapacity), m_iPoolUsed(other.m_iPoolUsed),
      m_iPoolCapacity(other.m_iPoolCapacity), m_iLiveBytes(other.m_iLiveBytes)
{
    if (other.m_pBlock)
        rebuild(other.m_pBlock, -1);
}

XMLAttributeMap& XMLAttributeMap::operator=(const XMLAttributeMap& other)
{
    if (this == &other)
        return *this;
    if (!other.m_pBlock) {
        clear();
        return *this;
    }
    XMLAttributeMap copy(other);
    std::swap(m_pBlock, copy.m_pBlock);
    std::swap(m_iCount, copy.m_iCount);
    std::swap(m_iEntryCapacity, copy.m_iEntryCapacity);
    std::swap(m_iPoolUsed, copy.m_iPoolUsed);
    std::swap(m_iPoolCapacity, copy.m_iPoolCapacity);
    std::swap(m_iLiveBytes, copy.m_iLiveBytes);
    return *this;
}

XMLAttributeMap::~XMLAttributeMap()
{
    std::free(m_pBlock);
}

void XMLAttributeMap::clear()
{
    std::free(m_pBlock);
    m_pBlock = nullptr;
    m_iCount = m_iEntryCapacity = m_iPoolUsed = m_iPoolCapacity = m_iLiveBytes = 0;
}

int XMLAttributeMap::find(const XMLName& name) const
{
    const NV* e = entries();
    for (int i = 0; i < m_iCount; ++i)
        if (e[i].name == name)
            return i;
    return -1;
}

const char* XMLAttributeMap::get(const XMLName& name) const
{
    int i = find(name);
    return i < 0 ? nullptr : entries()[i].value;
}

const char* XMLAttributeMap::getMyId() const
{
    const char* other = nullptr;
    for (const NV& e : *this) {
        if (e.name.name != XML::ID)
            continue;
        if (e.name.ns == XMLNamespaces::XML)
            return e.value;
        if (!other)
            other = e.value;
    }
    return other;
}

void XMLAttributeMap::erase(const XMLName& name)
{
    int i = find(name);
    if (i < 0)
        return;
    NV* e = entries();
    m_iLiveBytes -= static_cast<int>(strlen(e[i].value)) + 1;
    memmove(static_cast<void*>(e + i), e + i + 1, static_cast<size_t>(m_iCount - i - 1) * sizeof(NV));
    --m_iCount;
}

void XMLAttributeMap::set(const XMLName& name, const char* value)
{
    int i = find(name);
    if (i < 0) {
        addi(m_iCount, name, value);
        return;
    }
    // The old value's bytes stay in the pool until the next rebuild; addi must not count them.
    m_iLiveBytes -= static_cast<int>(strlen(entries()[i].value)) + 1;
    addi(i, name, value);
}

void XMLAttributeMap::rebuild(const char* source, int skip)
{
    // Entries sit at the start of a block whatever its capacities, and values are plain pointers,
    // so the source is readable with the new capacities already set.
    const NV* src = reinterpret_cast<const NV*>(source);
    char* block = allocate(m_iEntryCapacity, m_iPoolCapacity);
    NV* dst = reinterpret_cast<NV*>(block);
    char* pool = block + static_cast<size_t>(m_iEntryCapacity) * sizeof(NV);
    int used = 0;
    for (int i = 0; i < m_iCount; ++i) {
        dst[i].name = src[i].name;
        if (i == skip) {
            dst[i].value = ""; // replaced by the caller at once
            continue;
        }
        size_t n = strlen(src[i].value) + 1;
        memcpy(pool + used, src[i].value, n);
        dst[i].value = pool + used;
        used += static_cast<int>(n);
    }
    m_pBlock = block;
    m_iPoolUsed = m_iLiveBytes = used;
}

void XMLAttributeMap::addi(int index, const XMLName& name, const char* value)
{
    if (!value)
        value = "";
    if (index < 0 || index > m_iCount)
        index = m_iCount;
    // A value taken from this map's own pool would not survive a rebuild.
    std::string keep;
    if (m_pBlock && value >= m_pBlock && value < pool() + m_iPoolCapacity) {
        keep = value;
        value = keep.c_str();
    }
    int n = static_cast<int>(strlen(value));

    if (!m_pBlock) {
        m_iEntryCapacity = 8;
        m_iPoolCapacity = n < 63 ? 128 : 2 * n + 2;
        m_pBlock = allocate(m_iEntryCapacity, m_iPoolCapacity);
        m_iCount = m_iPoolUsed = m_iLiveBytes = 0;
    } else {
        bool fits = n + m_iPoolUsed < m_iPoolCapacity;
        bool needRebuild = false;
        if (index >= m_iEntryCapacity) {
            m_iEntryCapacity *= 2;
            needRebuild = true;
        }
        if (!fits) {
            if (n + m_iLiveBytes >= m_iPoolCapacity)
                m_iPoolCapacity = 2 * (n + m_iLiveBytes) + 2;
            needRebuild = true;
        }
        if (needRebuild) {
            char* old = m_pBlock;
            rebuild(old, index);
            std::free(old);
        }
    }
    NV* e = entries();
    char* p = pool() + m_iPoolUsed;
    memcpy(p, value, static_cast<size_t>(n) + 1);
    e[index].name = name;
    e[index].value = p;
    m_iPoolUsed += n + 1;
    m_iLiveBytes += n + 1;
    if (index == m_iCount)
        ++m_iCount;
}
