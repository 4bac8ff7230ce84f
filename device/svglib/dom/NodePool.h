// svg::NodePool: a size-class allocator for the nodes of element trees, so that parsing or copying
// a large tree does not take the system allocator's slow path for every block of a kilobyte or
// more. Thread-safe: a block may be freed on another thread than the one that allocated it.
//
// Size classes 16 bytes apart up to 4 KiB, carved from 64 KiB slabs aligned to their size (a
// block finds its slab from its address), one lock per class. A slab whose last block is freed
// stays as its class's one spare or waits in a shared reserve that every class takes from first;
// a reserved slab goes back to the system after a second (checked whenever a slab enters the
// reserve, and at each document's close). Larger nodes use the global operator new.
// Sanitizer builds pool too, so that they check the code users run: under AddressSanitizer a
// block is poisoned from its release (and a slab's untouched tail until it is handed out), so a
// use after free or past a block into a free one is reported; a leaked node, inside a slab the
// pool still holds, is not.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace svg {

// Policy:
// - A request is rounded up to a multiple of kGranule (16 bytes, so every block is 16-aligned).
//   Requests up to kMaxBlock (4 KiB) are served from the pool, larger ones by the global
//   operator new (and deallocate gives them back to it).
// - Each size class carves its blocks from slabs of kSlabBytes (64 KiB) taken from the global
//   operator new aligned to their own size, so a block finds its slab from its address. A slab
//   hands out its freed blocks first (last freed first), then its untouched tail, so pages of a
//   slab are not written before a block in them is used.
// - A slab whose last block is freed stays with its class if it is the class's only empty slab
//   (each class keeps at most one spare). Otherwise it joins the pool's reserve of empty slabs,
//   which every class takes from before asking the global allocator, so freeing one large tree
//   and building the next does not fault its pages in again. A slab goes from the reserve back to
//   the global allocator once it has waited there the reserve age (kReserveAge, one second): when
//   the next slab enters the reserve, or at trim() (a document's close calls it).
//   So a large document followed by small ones does not keep the large one's memory.
// - One lock per size class guards its slabs, one more the reserve (taken inside a class's).
// - deallocate must be given the size given to allocate (a sized delete of a class with a virtual
//   destructor receives the most derived size, as allocated); a size of another class than the
//   block's stops the program rather than corrupt the pool.
class NodePool {
public:
    static constexpr size_t kGranule = 16;
    static constexpr size_t kMaxBlock = 4096;
    static constexpr size_t kSlabBytes = 64 * 1024;
    static constexpr size_t kSlabHeaderBytes = 128; // blocks start after it
    static constexpr size_t kClasses = kMaxBlock / kGranule;
    static constexpr std::chrono::nanoseconds kReserveAge = std::chrono::seconds(1);

    // `reserveAge`: how long an empty slab waits in the reserve (0: it goes back at once).
    constexpr explicit NodePool(std::chrono::nanoseconds reserveAge = kReserveAge) : m_reserveAge(reserveAge) {}
    // Returns every slab to the global allocator: blocks still allocated become invalid.
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // At least `size` bytes, 16-aligned; throws std::bad_alloc when no slab can be had.
    void* allocate(size_t size);
    // `p` from allocate(size) of this pool with the same size; null does nothing.
    void deallocate(void* p, size_t size) noexcept;

    // Gives the reserve's slabs that have waited `age` or longer back to the global allocator.
    void trim(std::chrono::nanoseconds age);
    void trim() { trim(m_reserveAge); }

    struct Stats {
        size_t slabs = 0;       // slabs held by size classes
        size_t emptySlabs = 0;  // of them with no block allocated (at most one a class)
        size_t reserveSlabs = 0; // empty slabs in the reserve (whole-pool stats only)
        size_t liveBlocks = 0;  // blocks allocated and not yet freed
        size_t classesUsed = 0; // size classes holding a slab
    };
    // The whole pool, or (size > 0) only the class that serves `size`; requests above kMaxBlock
    // are counted nowhere.
    Stats stats(size_t size = 0) const;

    // The pool of the element trees; never destroyed (nodes may be freed during exit).
    static NodePool& nodes();

private:
    struct Slab;
    struct alignas(64) SizeClass {
        mutable std::mutex lock; // guards every field of the class and of its slabs
        Slab* open = nullptr;    // slabs with a block to give, most recently freed into first
        Slab* all = nullptr;     // every slab of the class
        size_t slabs = 0;
        size_t emptySlabs = 0;
        size_t liveBlocks = 0;
    };

    struct Reserve {
        mutable std::mutex lock; // guards the list
        Slab* oldest = nullptr;  // linked through the slabs' open links, oldest first
        Slab* newest = nullptr;
        size_t count = 0;
    };

    static void link(SizeClass& c, Slab* s);
    static void unlink(SizeClass& c, Slab* s);
    // The newest slab of the reserve, or null.
    Slab* takeReserved();
    // Puts an emptied slab into the reserve and gives back what waited long enough.
    void reserve(Slab* s);
    // Unlinks the reserve's slabs emptied at `limit` or before; returns them linked oldest first.
    Slab* expired(std::chrono::steady_clock::rep limit);
    static void release(Slab* list);

    const std::chrono::nanoseconds m_reserveAge;
    SizeClass m_aClasses[kClasses];
    Reserve m_reserve;
};

} // namespace svg
