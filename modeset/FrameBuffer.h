// modeset::FrameBuffer: a picture another process can name by its handle text (boot images).
// Abstract; implementations own whatever maps the picture.
#pragma once

#include <string>

namespace modeset {

class FrameBuffer {
public:
    FrameBuffer(unsigned w, unsigned h) : width(w), height(h) {}
    virtual ~FrameBuffer() = default;
    virtual std::string handle() const = 0;

    unsigned width;
    unsigned height;
};

} // namespace modeset
