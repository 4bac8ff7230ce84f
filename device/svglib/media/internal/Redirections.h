// The redirection files the source factory follows: ASX playlists (the HREF of their REF
// elements), RAM files (one URI) and SDP descriptions (handed on whole), read with one size
// bound. Folder-private; the text functions are pure and any thread may call them.
#pragma once

#include "utils/URI.h"

#include <cstddef>
#include <string>

class ResAc;

namespace svg {

// Redirection files are read whole (on a worker: SourceOpening); a longer one is refused.
constexpr size_t kMaxRedirectionBytes = 65536;

// A redirection file's text as a worker read it (`read` false: unreadable or over the bound), so
// that the source factory reads nothing on the player thread.
struct RedirectionText {
    bool read = false;
    std::string text;
};

// Reads the accessor from where it stands to its end in blocks of 8,192 bytes, then closes it.
// False (text empty, accessor closed) when a read throws or the text would exceed `limit`.
bool readWholeResource(ResAc& resAc, std::string& text, size_t limit = kMaxRedirectionBytes);

// A URI that names nothing: no scheme, no path segments, no absolute-path mark.
bool isEmptyTarget(const URI& uri);

// The target of an ASX text: the HREF value of the last REF element whose URI is empty or has a
// scheme a live source plays; the empty URI when there is none.
URI scanASX(const std::string& text);

// The target of a RAM text: the whole text without its trailing CR and LF characters.
URI parseRAM(std::string text);

} // namespace svg
