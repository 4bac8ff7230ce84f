// The maker's content library: its addresses (one base, in http and https form), the local copy
// the library is read from, and the per-document object a document including the main file
// gets. Folder-private; player thread.
#pragma once

#include "device/svglib/script/internal/Runtime.h"

#include <string>

namespace svg {

// The http form of an address under the library base (https becomes http); others unchanged.
std::string libraryAddress(const std::string& address);
// An address under the base (either form): true, with the file of the device's own copy in
// `localFile` (empty when the rest of the address could leave the library folder).
bool contentLibraryPath(const std::string& address, std::string& localFile);
// Tests read the library from a folder of their own (empty: the device's copy).
void setContentLibraryFolder(const std::string& folder);
// A library file (run once per runtime root): under the base and not under "validation/".
bool isLibraryFile(const std::string& httpAddress);
bool isLibraryMainFile(const std::string& httpAddress);
// Gives the document its per-document library object (TopLevel::jPlenarEmulator): a new object
// of the library's per-document constructor as `__jPlenar__global` of its global.
void jPlenarEmulator(JSContext* cx, ScriptRuntime* runtime, Container* container);

} // namespace svg
