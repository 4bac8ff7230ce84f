// Limits of the element tree on outside input, in one place. Constants; any thread. Each copy
// of an instance tree costs a few kilobytes, so the instance budget bounds memory, too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svg::dom_limits {

// Deepest element nesting a parsed document may have; deeper documents are refused whole, so
// that the recursive copies, frees and walks of the tree stay within the stack.
constexpr size_t kMaxElementDepth = 256;
// Most elements one parsed document may hold; larger documents are refused whole like a parse
// error. An element costs a few kilobytes, so this keeps one document within a few hundred MB.
constexpr unsigned kMaxDocumentElements = 100000;
// Largest failed document whose text is logged at debug level.
constexpr int64_t kMaxLoggedDocumentBytes = 4095;

// Instance trees of `use` elements nest (a use inside the copy of a group that holds a use...):
// the deepest nesting built, and the most element copies all instance trees of one document may
// hold together, so that a small document cannot ask for exponentially many copies.
constexpr int32_t kMaxInstanceNesting = 16;

// Nested documents (images, animations, SMIL refs showing documents) open at once below one top
// document. The nesting depth alone lets every level double; a document on its own chain of
// embedding documents is refused outright, this bounds the rest.
constexpr int32_t kMaxNestedDocuments = 256;
constexpr int64_t kMaxInstanceElements = 20000;

// Timed items one frame may expire: this many per item scheduled when the frame began, and at
// least the minimum. Elements that keep rescheduling each other at one instant (an excl's
// children deferring and stopping one another) give the frame back and go on at the next one,
// so that no document keeps the player thread in one frame.
constexpr size_t kFrameExpiriesPerTimedItem = 64;
constexpr size_t kMinFrameExpiries = 4096;

} // namespace svg::dom_limits
