// writeNoise: bytes no file format takes, written over part of a file (or a new file) to damage it
// in tests. Header only; test code only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace qovtest {

// Writes `bytes` bytes of a fixed pseudo-random pattern at offset `at` of `file`, making the file
// when it is missing and leaving the rest of it as it was. Returns false when it cannot.
inline bool writeNoise(const std::string& file, off_t at, size_t bytes)
{
    std::string noise(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, noise.data(), bytes, at) == static_cast<ssize_t>(bytes);
    return ::close(fd) == 0 && ok;
}

} // namespace qovtest
