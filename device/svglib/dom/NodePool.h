// svg::NodePool: a size-class allocator for the nodes of element trees, so that parsing or copying
// a large tree does not take the system allocator's slow path for every block of a kilobyte or
// more. Thread-safe: a block may be freed on another thread than the one that allocated it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QOV_NODE_POOL_STEPS_ASIDE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QOV_NODE_POOL_STEPS_ASIDE 1
#endif
#endif

namespace svg {

// Policy:
// - A request is rounded up to a multiple of kGranule (16 bytes, so every block is 16-aligned).
//   Requests up to kMaxBlock (4 KiB) are served from the pool, larger ones by the global
//   operator new (and deallocate gives them back to it).
// - Each size class carves its blocks from slabs of kSlabBytes (64 KiB) taken from the global
//   operator new aligned to their own size, so a block finds its slab from its address. A slab
//   hands out its freed blocks first (last freed first), then its untouched tail, so pages of a
//   slab are not written before a block in them is used.
// - A slab whose last block is freed is returned to the global allocator, unless it would be its
//   class's only empty slab: each class keeps at most one spare, so a large document followed by
//   small ones does not keep the large one's memory.
// - One lock per size class guards its slabs.
// - deallocate must be given the size given to allocate (a sized delete of a class with a virtual
//   destructor receives the most derived size, as allocated).
// The process's pool for nodes is nodes(); XMLNode's operator new and delete use it, except in
// builds with AddressSanitizer, ThreadSanitizer or MemorySanitizer, where nodes go to the global
// operator new and delete unchanged so that use after free, overflow and races on nodes are still
// found (kNodesPooled is false there). The pool itself works the same in every build.
class NodePool {
public:
    static constexpr size_t kGranule = 16;
    static constexpr size_t kMaxBlock = 4096;
    static constexpr size_t kSlabBytes = 64 * 1024;
    static constexpr size_t kSlabHeaderBytes = 128; // blocks start after it
    static constexpr size_t kClasses = kMaxBlock / kGranule;
#ifdef QOV_NODE_POOL_STEPS_ASIDE
    static constexpr bool kNodesPooled = false;
#else
    static constexpr bool kNodesPooled = true;
#endif

    constexpr NodePool() = default;
    // Returns every slab to the global allocator: blocks still allocated become invalid.
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // At least `size` bytes, 16-aligned; throws std::bad_alloc when no slab can be had.
    void* allocate(size_t size);
    // `p` from allocate(size) of this pool with the same size; null does nothing.
    void deallocate(void* p, size_t size) noexcept;

    struct Stats {
        size_t slabs = 0;       // slabs held
        size_t emptySlabs = 0;  // of them with no block allocated (at most one a class)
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

    static void link(SizeClass& c, Slab* s);
    static void unlink(SizeClass& c, Slab* s);

    SizeClass m_aClasses[kClasses];
};

} // namespace svg
