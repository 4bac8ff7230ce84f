#include "device/svglib/dom/NodePool.h"

#include <sanitizer/asan_interface.h> // no-ops outside AddressSanitizer builds

#include <chrono>
#include <cstdlib>
#include <new>

namespace svg {

// The header at the start of each slab; blocks follow it, from kSlabHeaderBytes on.
struct NodePool::Slab {
    struct FreeBlock {
        FreeBlock* next;
    };
    Slab* openPrev = nullptr; // links in the class's open list while listed, or in the reserve
    Slab* openNext = nullptr;
    Slab* allPrev = nullptr; // links in the class's list of every slab
    Slab* allNext = nullptr;
    FreeBlock* free = nullptr; // freed blocks, last freed first
    char* tail;                // the first block never handed out
    char* end;                 // past the last whole block
    std::chrono::steady_clock::rep emptiedAt = 0; // when it entered the reserve
    uint32_t live = 0;
    uint32_t blockSize;
    bool listed = false; // in the open list

    void carve(size_t size)
    {
        blockSize = static_cast<uint32_t>(size);
        free = nullptr;
        tail = reinterpret_cast<char*>(this) + NodePool::kSlabHeaderBytes;
        end = tail + (NodePool::kSlabBytes - NodePool::kSlabHeaderBytes) / size * size;
        // Nothing past the header is handed out yet.
        ASAN_POISON_MEMORY_REGION(tail, NodePool::kSlabBytes - NodePool::kSlabHeaderBytes);
    }

    // Back to the global allocator, which poisons the memory itself.
    void giveBack()
    {
        ASAN_UNPOISON_MEMORY_REGION(this, NodePool::kSlabBytes);
        this->~Slab();
        ::operator delete(static_cast<void*>(this), std::align_val_t(NodePool::kSlabBytes));
    }
};

namespace {

constexpr size_t kHeaderBytes = NodePool::kSlabHeaderBytes;
static_assert(NodePool::kMaxBlock * 8 <= NodePool::kSlabBytes - kHeaderBytes, "a slab holds several blocks");

constexpr size_t classOf(size_t size)
{
    return size == 0 ? 0 : (size - 1) / NodePool::kGranule;
}

} // namespace

NodePool::~NodePool()
{
    for (SizeClass& c : m_aClasses) {
        for (Slab* s = c.all; s;) {
            Slab* next = s->allNext;
            s->giveBack();
            s = next;
        }
    }
    release(m_reserve.oldest);
}

void NodePool::release(Slab* list)
{
    while (list) {
        Slab* next = list->openNext;
        list->giveBack();
        list = next;
    }
}

NodePool::Slab* NodePool::takeReserved()
{
    std::lock_guard<std::mutex> hold(m_reserve.lock);
    Slab* s = m_reserve.newest;
    if (!s)
        return nullptr;
    m_reserve.newest = s->openPrev;
    (s->openPrev ? s->openPrev->openNext : m_reserve.oldest) = nullptr;
    s->openPrev = nullptr;
    --m_reserve.count;
    return s;
}

NodePool::Slab* NodePool::expired(std::chrono::steady_clock::rep limit)
{
    Slab* first = m_reserve.oldest;
    Slab* last = nullptr;
    for (Slab* s = first; s && s->emptiedAt <= limit; s = s->openNext) {
        last = s;
        --m_reserve.count;
    }
    if (!last)
        return nullptr;
    m_reserve.oldest = last->openNext;
    if (last->openNext)
        last->openNext->openPrev = nullptr;
    else
        m_reserve.newest = nullptr;
    last->openNext = nullptr;
    return first;
}

void NodePool::reserve(Slab* s)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    Slab* old;
    {
        std::lock_guard<std::mutex> hold(m_reserve.lock);
        s->emptiedAt = now;
        s->openNext = nullptr;
        s->openPrev = m_reserve.newest;
        (m_reserve.newest ? m_reserve.newest->openNext : m_reserve.oldest) = s;
        m_reserve.newest = s;
        ++m_reserve.count;
        old = expired(now - m_reserveAge.count());
    }
    release(old);
}

void NodePool::trim(std::chrono::nanoseconds age)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    Slab* old;
    {
        std::lock_guard<std::mutex> hold(m_reserve.lock);
        old = expired(now - age.count());
    }
    release(old);
}

void NodePool::link(SizeClass& c, Slab* s)
{
    s->openPrev = nullptr;
    s->openNext = c.open;
    if (c.open)
        c.open->openPrev = s;
    c.open = s;
    s->listed = true;
}

void NodePool::unlink(SizeClass& c, Slab* s)
{
    (s->openPrev ? s->openPrev->openNext : c.open) = s->openNext;
    if (s->openNext)
        s->openNext->openPrev = s->openPrev;
    s->openPrev = s->openNext = nullptr;
    s->listed = false;
}

void* NodePool::allocate(size_t size)
{
    if (size > kMaxBlock)
        return ::operator new(size);
    const size_t index = classOf(size);
    const size_t blockSize = (index + 1) * kGranule;
    static_assert(sizeof(Slab) <= kHeaderBytes);
    SizeClass& c = m_aClasses[index];
    std::lock_guard<std::mutex> hold(c.lock);
    Slab* s = c.open;
    if (!s) {
        s = takeReserved();
        if (!s)
            s = new (::operator new(kSlabBytes, std::align_val_t(kSlabBytes))) Slab;
        s->carve(blockSize);
        s->allPrev = nullptr;
        s->allNext = c.all;
        if (c.all)
            c.all->allPrev = s;
        c.all = s;
        link(c, s);
        ++c.slabs;
        ++c.emptySlabs;
    }
    void* block;
    if (s->free) {
        block = s->free;
        ASAN_UNPOISON_MEMORY_REGION(block, blockSize);
        s->free = s->free->next;
    } else {
        block = s->tail;
        ASAN_UNPOISON_MEMORY_REGION(block, blockSize);
        s->tail += blockSize;
    }
    if (s->live++ == 0)
        --c.emptySlabs;
    ++c.liveBlocks;
    if (!s->free && s->tail == s->end)
        unlink(c, s);
    return block;
}

void NodePool::deallocate(void* p, size_t size) noexcept
{
    if (!p)
        return;
    if (size > kMaxBlock) {
        ::operator delete(p);
        return;
    }
    auto* s = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kSlabBytes - 1));
    SizeClass& c = m_aClasses[classOf(size)];
    Slab* emptied = nullptr;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (s->blockSize != (classOf(size) + 1) * kGranule)
            std::abort(); // deleted with another size than it was made with: going on corrupts the heap
        auto* block = static_cast<Slab::FreeBlock*>(p);
        block->next = s->free; // a block freed twice is poisoned here already
        s->free = block;
        ASAN_POISON_MEMORY_REGION(block, s->blockSize);
        --c.liveBlocks;
        if (--s->live == 0 && c.emptySlabs > 0) {
            // The class has its spare already: this slab goes to the reserve.
            if (s->listed)
                unlink(c, s);
            (s->allPrev ? s->allPrev->allNext : c.all) = s->allNext;
            if (s->allNext)
                s->allNext->allPrev = s->allPrev;
            --c.slabs;
            emptied = s;
        } else {
            if (s->live == 0)
                ++c.emptySlabs;
            if (!s->listed)
                link(c, s);
        }
    }
    if (emptied)
        reserve(emptied);
}

NodePool::Stats NodePool::stats(size_t size) const
{
    Stats out;
    auto add = [&out](const SizeClass& c) {
        std::lock_guard<std::mutex> hold(c.lock);
        out.slabs += c.slabs;
        out.emptySlabs += c.emptySlabs;
        out.liveBlocks += c.liveBlocks;
        out.classesUsed += c.slabs != 0;
    };
    if (size == 0) {
        std::lock_guard<std::mutex> hold(m_reserve.lock);
        out.reserveSlabs = m_reserve.count;
    }
    if (size > 0) {
        if (size <= kMaxBlock)
            add(m_aClasses[classOf(size)]);
        return out;
    }
    for (const SizeClass& c : m_aClasses)
        add(c);
    return out;
}

namespace {

// Never destroyed: trees freed by other static destructors still give their blocks back.
union NodesHolder {
    constexpr NodesHolder() : pool() {}
    ~NodesHolder() {}
    NodePool pool;
};
constinit NodesHolder gs_nodes;

} // namespace

NodePool& NodePool::nodes()
{
    return gs_nodes.pool;
}

} // namespace svg
