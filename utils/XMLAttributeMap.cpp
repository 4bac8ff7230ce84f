#include "utils/XMLAttributeMap.h"

#include "utils/XMLNamespaces.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// A block ends with the count of the maps that share it (a copy of a compact map shares the
// block until either side changes; blocks are never changed while shared). Its place follows from
// the capacities, which sharing maps have in common.
using Owners = std::atomic<int>;

size_t ownersOffset(int entries, int poolBytes)
{
    size_t end = static_cast<size_t>(entries) * sizeof(XMLAttributeMap::NV) + static_cast<size_t>(poolBytes);
    return (end + alignof(Owners) - 1) / alignof(Owners) * alignof(Owners);
}

Owners& ownersOf(char* block, int entries, int poolBytes)
{
    return *std::launder(reinterpret_cast<Owners*>(block + ownersOffset(entries, poolBytes)));
}

char* allocate(int entries, int poolBytes)
{
    void* p = std::malloc(ownersOffset(entries, poolBytes) + sizeof(Owners));
    if (!p)
        throw std::bad_alloc();
    new (static_cast<char*>(p) + ownersOffset(entries, poolBytes)) Owners(1);
    return static_cast<char*>(p);
}

void release(char* block, int entries, int poolBytes)
{
    if (block && ownersOf(block, entries, poolBytes).fetch_sub(1, std::memory_order_acq_rel) == 1)
        std::free(block);
}

bool shared(char* block, int entries, int poolBytes)
{
    return block && ownersOf(block, entries, poolBytes).load(std::memory_order_acquire) > 1;
}

// Before a map changes a shared block it packs the entries into a block of its own (`repack`
// makes it from the old one) and lets go of the shared one.
template <typename Repack> void ownBlock(char* block, int entries, int poolBytes, Repack&& repack)
{
    if (!shared(block, entries, poolBytes))
        return;
    repack(block);
    release(block, entries, poolBytes);
}

} // namespace

XMLAttributeMap::XMLAttributeMap(const XMLAttributeMap& other)
    : m_iCount(other.m_iCount), m_iEntryCapacity(other.m_iEntryCapacity), m_iPoolUsed(other.m_iPoolUsed),
      m_iPoolCapacity(other.m_iPoolCapacity), m_iLiveBytes(other.m_iLiveBytes)
{
    if (!other.m_pBlock)
        return;
    // A compact map's block holds what a copy would: shared. One with dead bytes is packed into a
    // block of the copy's own.
    if (other.m_iPoolUsed == other.m_iLiveBytes) {
        ownersOf(other.m_pBlock, m_iEntryCapacity, m_iPoolCapacity).fetch_add(1, std::memory_order_relaxed);
        m_pBlock = other.m_pBlock;
        return;
    }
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
    release(m_pBlock, m_iEntryCapacity, m_iPoolCapacity);
}

void XMLAttributeMap::clear()
{
    release(m_pBlock, m_iEntryCapacity, m_iPoolCapacity);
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
    ownBlock(m_pBlock, m_iEntryCapacity, m_iPoolCapacity, [this](char* old) { rebuild(old, -1); });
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
    std::string keep; // a value from the shared block must outlive letting go of it
    ownBlock(m_pBlock, m_iEntryCapacity, m_iPoolCapacity, [&](char* old) {
        keep = value ? value : "";
        value = keep.c_str();
        rebuild(old, -1);
    });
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
    ownBlock(m_pBlock, m_iEntryCapacity, m_iPoolCapacity, [this](char* old) { rebuild(old, -1); });

    if (!m_pBlock) {
        m_iEntryCapacity = 8;
        m_iPoolCapacity = n < 63 ? 128 : 2 * n + 2;
        m_pBlock = allocate(m_iEntryCapacity, m_iPoolCapacity);
        m_iCount = m_iPoolUsed = m_iLiveBytes = 0;
    } else {
        const int oldEntries = m_iEntryCapacity, oldPool = m_iPoolCapacity;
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
            release(old, oldEntries, oldPool);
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

void XMLAttributeMap::assign(const NV* entries, int count)
{
    assign(entries, nullptr, count);
}

void XMLAttributeMap::assign(const NV* entries, const size_t* lengths, int count)
{
    if (count <= 0) {
        clear();
        return;
    }
    auto length = [&](int i) { return lengths ? lengths[i] : strlen(entries[i].value ? entries[i].value : ""); };
    int bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += static_cast<int>(length(i)) + 1;
    // The new block is filled before the old one goes: values may come from it.
    char* block = allocate(count, bytes);
    NV* dst = reinterpret_cast<NV*>(block);
    char* p = block + static_cast<size_t>(count) * sizeof(NV);
    for (int i = 0; i < count; ++i) {
        size_t n = length(i);
        if (n)
            memcpy(p, entries[i].value, n);
        p[n] = '\0';
        dst[i].name = entries[i].name;
        dst[i].value = p;
        p += n + 1;
    }
    release(m_pBlock, m_iEntryCapacity, m_iPoolCapacity);
    m_pBlock = block;
    m_iCount = m_iEntryCapacity = count;
    m_iPoolUsed = m_iPoolCapacity = m_iLiveBytes = bytes;
}
