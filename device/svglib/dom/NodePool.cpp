#include "device/svglib/dom/NodePool.h"

#include <cstdlib>
#include <new>

namespace svg {

// The header at the start of each slab; blocks follow it, from kSlabHeaderBytes on.
struct NodePool::Slab {
    struct FreeBlock {
        FreeBlock* next;
    };
    Slab* openPrev = nullptr; // links in the class's open list, while listed
    Slab* openNext = nullptr;
    Slab* allPrev = nullptr; // links in the class's list of every slab
    Slab* allNext = nullptr;
    FreeBlock* free = nullptr; // freed blocks, last freed first
    char* tail;                // the first block never handed out
    char* end;                 // past the last whole block
    uint32_t live = 0;
    uint32_t blockSize;
    bool listed = false; // in the open list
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
            s->~Slab();
            ::operator delete(static_cast<void*>(s), kSlabBytes, std::align_val_t(kSlabBytes));
            s = next;
        }
    }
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
        void* memory = ::operator new(kSlabBytes, std::align_val_t(kSlabBytes));
        s = new (memory) Slab;
        s->blockSize = static_cast<uint32_t>(blockSize);
        s->tail = static_cast<char*>(memory) + kHeaderBytes;
        s->end = s->tail + (kSlabBytes - kHeaderBytes) / blockSize * blockSize;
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
        s->free = s->free->next;
    } else {
        block = s->tail;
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
        ::operator delete(p, size);
        return;
    }
    auto* s = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kSlabBytes - 1));
    SizeClass& c = m_aClasses[classOf(size)];
    Slab* release = nullptr;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (s->blockSize != (classOf(size) + 1) * kGranule)
            std::abort(); // deleted with another size than it was made with: going on corrupts the heap
        auto* block = static_cast<Slab::FreeBlock*>(p);
        block->next = s->free;
        s->free = block;
        --c.liveBlocks;
        if (--s->live == 0 && c.emptySlabs > 0) {
            // The class has its spare already: this slab goes back.
            if (s->listed)
                unlink(c, s);
            (s->allPrev ? s->allPrev->allNext : c.all) = s->allNext;
            if (s->allNext)
                s->allNext->allPrev = s->allPrev;
            --c.slabs;
            release = s;
        } else {
            if (s->live == 0)
                ++c.emptySlabs;
            if (!s->listed)
                link(c, s);
        }
    }
    if (release) {
        release->~Slab();
        ::operator delete(static_cast<void*>(release), kSlabBytes, std::align_val_t(kSlabBytes));
    }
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
