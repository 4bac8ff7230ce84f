// MediaSignature: what a medium's first bytes say it is, and the type it is played as when its
// server's type is generic, names nothing playable, or disagrees with the bytes. Pure functions
// of their arguments; any thread.
#pragma once

#include "device/resac/ContentType.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace svg {

struct MediaSignature {
    // The type the bytes are played as (a type the media factories know); null: not recognised.
    const char* mime = nullptr;
    // What the bytes are, for the log ("a Matroska file").
    const char* what = nullptr;
    // Told by text (an XML document) rather than by a binary signature: it corrects a generic or
    // unplayable type only, never a specific media type (a DASH manifest is XML too).
    bool text = false;

    explicit operator bool() const { return mime != nullptr; }
};

// The bytes of a medium's start that every signature needs: an XML document's root element
// after its declaration, doctype and comments, three MPEG-TS packets.
constexpr size_t kSignatureBytes = 1024;
// The fewest first bytes that may refuse a medium's type (unlikeSignature): every picture
// signature is told by its first 12 bytes; fewer were not read yet, not wrong.
constexpr size_t kSignatureEvidenceBytes = 12;

// The signature of a medium from its first `size` bytes (at most kSignatureBytes are looked at).
MediaSignature sniffMediaSignature(const uint8_t* data, size_t size);

// The types that say nothing of the content: empty, "application/octet-stream",
// "binary/octet-stream", "text/plain".
bool isGenericMimeType(const std::string& mime);

// Whether `mime` (lower case) names the format the signature found, under any of its usual
// names ("audio/mp4" and "video/quicktime" for an MP4 file).
bool namesSignature(const std::string& mime, const MediaSignature& signature);

// The type a medium served as `served` whose bytes have `signature` is played as: the signature's
// type where the served one is generic, names no media kind, or names another format than the
// bytes' (a binary signature only); else `served` unchanged. `retyped` tells which.
ContentType playedType(const ContentType& served, const MediaSignature& signature, bool& retyped);

// Why a medium played as `type` cannot be what the type says: a picture format (or PDF) the
// signatures know whose bytes are not of it, as an HTML error page served as "image/png"; null
// when nothing speaks against it.
const char* unlikeSignature(const ContentType& type, const MediaSignature& signature);

} // namespace svg
