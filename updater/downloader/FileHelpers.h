// Path and file helpers of the updater: base names, extensions, readability, directory creation,
// rewinding a download file and copying a local file into one. Stateless.
#pragma once

#include <string>

namespace updater {

std::string baseName(const std::string& path);
// From the first "." of the base name; empty without one or when it is the first character.
std::string fileExtension(const std::string& path);
bool isReadable(const std::string& path);
// One mkdir with mode 0755 (cache folders are never group or world writable); an existing
// directory counts as success.
bool createDirectory(const std::string& path);
bool resetFile(int fd);
bool copyFile(const std::string& path, int fd);

} // namespace updater
