// JsonFile: reads a small JSON configuration file into a json-glib root node, with the connector's
// file checks. Main thread.
#pragma once

#include "modeset/JsonObjectInput.h"

#include <string>

namespace jsonfile {

struct Messages {
    const char* parseFailed; // "failed to parse JSON from ... file %s: %s"
    const char* empty;       // "... file %s is empty"
};

// The parsed root, or an empty pointer after a warning. With trusted_owner the file must be a
// regular file owned by root or the running user and writable by nobody else.
JsonNodePtr load(const std::string& path, const Messages& messages, bool trusted_owner);

} // namespace jsonfile
