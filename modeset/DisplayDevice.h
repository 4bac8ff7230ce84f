// modeset::DisplayDevice: the library's abstract display device (one per card) with its mode and
// boot-image operations; modeset::DrmDevice is the implementation. Driven by one thread at a time.
#pragma once

#include "modeset/FrameBuffer.h"
#include "modeset/Logger.h"
#include "modeset/OutputModeDesc.h"
#include "modeset/OutputModeRequest.h"

#include <chrono>
#include <list>
#include <memory>
#include <string>

namespace modeset {

struct OutputModes {
    bool synchronized = false;
    std::list<OutputModeDesc> outputs;
};

class DisplayDevice {
public:
    // The logger is not owned and must outlive the device.
    DisplayDevice(int card, flog::Logger* logger) : m_iCard(card), m_pLogger(logger) {}
    virtual ~DisplayDevice();

    // A new, unopened DrmDevice.
    static std::shared_ptr<DisplayDevice> make(int card, flog::Logger* logger);

    virtual void open(std::chrono::seconds timeout, bool probe) = 0;
    virtual void reinit(bool probe) = 0;
    virtual void setMaster() {}
    virtual void dropMaster() {}
    virtual void setOutputModes(const RequestModes& modes, bool probe) = 0;
    virtual OutputModes getOutputModes(bool probe) const = 0;
    virtual std::unique_ptr<FrameBuffer> loadImage(const std::string& path) = 0;
    virtual std::unique_ptr<FrameBuffer> getImage(const std::string& handle) = 0;
    virtual std::unique_ptr<FrameBuffer> makeEmptyImage(unsigned width, unsigned height) = 0;
    virtual void unloadImage(std::unique_ptr<FrameBuffer>&& image) = 0;
    virtual void replaceImage(FrameBuffer* image, const std::string& path) = 0;

    int m_iCard;
    flog::Logger* m_pLogger;
};

} // namespace modeset
