// modeset::ImageLoader: decodes a PNG (libpng) or JPEG (libjpeg) file into 8-bit RGB rows without
// gaps. load() throws on failure and leaves the loader empty. One thread at a time per loader.
#pragma once

#include "modeset/Logger.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace modeset {

class ImageLoader {
public:
    ImageLoader(const std::string& path, flog::Logger* logger);
    ~ImageLoader();

    void load();
    // Decodes bytes in memory the same way (the path names them in messages).
    void load(const uint8_t* data, size_t length);
    void unload();
    void load_png(FILE* file);
    void load_jpeg(FILE* file);

    std::system_error system_error(const std::string& what) const;
    std::runtime_error decode_error(const std::string& message) const;

    flog::Logger* logger;
    std::string path;
    size_t width = 0;
    size_t height = 0;
    std::unique_ptr<uint8_t[]> pixels;

private:
    void decode(FILE* file);
};

} // namespace modeset
