// Masking shared by the JSON log entries: a URI as it may be logged (no user-information password,
// no secret query value), and URI text inside header values masked in place.
#pragma once

#include "utils/URI.h"

#include <cstddef>
#include <string>

namespace logmask {

// The URI with the password of its user information as "***" and every byte of the values of
// secret-named query parameters as '*' (URI::isSecretQueryName). Parses back as a URI.
URI forLog(const URI& uri);

// Masks, keeping the length, the user-information password and the secret query values of the
// URI text between begin and end (a Location value, say).
void maskURIText(std::string& text, size_t begin, size_t end);

} // namespace logmask
