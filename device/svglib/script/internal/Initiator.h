// The script location that starts a network request, for the network log. Folder-private
// (script and scripthost natives that start requests).
#pragma once

#include "utils/URI.h"

#include <cstdint>

struct JSContext;

namespace svg {

class Container;

// With the network log of the container's resource factory on: the running script's file and
// line, else the document's address and -1; both untouched with the log off (callers preset
// an empty address and -1).
void getInitiator(JSContext* cx, Container* container, URI& uri, int32_t& line);

// The handler seams of the document engine (handler elements, event attributes, listeners).
void installHandlerSeams();
void uninstallHandlerSeams();

} // namespace svg
