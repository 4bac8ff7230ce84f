// comport limits: the bounds that protocol descriptions, device bytes and the run loop keep.
// Constants only; each is enforced once, where its input enters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace comport {

// A protocol description: states, transitions and actions in the whole text, global parameters,
// and the bytes of one match or data attribute as written. Past a limit the parse fails.
inline constexpr size_t MAX_STATES = 10000;
inline constexpr size_t MAX_TRANSITIONS = 100000;
inline constexpr size_t MAX_ACTIONS = 200000;
inline constexpr size_t MAX_PARAMS = 10000;
inline constexpr size_t MAX_PATTERN_SOURCE = 4096;

// A pattern as made at re-arm (after its template ran); longer ones are cut with a warning.
inline constexpr size_t MAX_PATTERN_BYTES = 4096;
// Bytes one capture group may collect; the byte past it fails the match with a warning.
inline constexpr size_t MAX_CAPTURE_BYTES = 65536;

// Format templates: width and precision of one conversion, and the output of one template
// (cut with one warning).
inline constexpr int MAX_FORMAT_WIDTH = 4096;
inline constexpr size_t MAX_TEMPLATE_OUTPUT = 65536;
// Nesting of parentheses in one expression; deeper is a syntax error.
inline constexpr int MAX_EXPRESSION_DEPTH = 200;

// Transitions one step may take; a cycle of always-taken transitions ends the step there.
inline constexpr int MAX_TRANSITIONS_PER_STEP = 10000;

// Serial writes: how long one writability wait may hold the thread lock.
inline constexpr int WRITE_WAIT_MS = 1000;
// Bytes read from a lock file; a longer file is not a lock this helper wrote or reads.
inline constexpr size_t MAX_LOCK_FILE_BYTES = 64;
// A lock file whose content names no process is stale once it is this old (a writer that just
// created it has not written its PID yet).
inline constexpr int64_t UNREADABLE_LOCK_STALE_SECONDS = 10;

} // namespace comport
