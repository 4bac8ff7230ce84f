// XMLReaderPlayer: the player section of the configuration document (animation, engine switches,
// overlay, power schedule, serial ports, interactivity, renderer, paths, reporting, multiscreen,
// info, touch calibration, capture devices). Matches element names as written, at any depth;
// never stops the parse. An element of the configuration's namespace or of none that neither it
// nor the display-settings reader knows is warned about through `unknown` (when given). One
// section per reader, on the loading thread.
#pragma once

#include "utils/XMLReader.h"

class SVGPlayerConfig;
struct UnknownElements;

class XMLReaderPlayer : public XMLReader {
public:
    explicit XMLReaderPlayer(SVGPlayerConfig* config, UnknownElements* unknown = nullptr);

    using XMLReader::init;
    int parseElement() override; // always 1

    // Whether colour and HDR settings are read: both CPU features the HDR kernels need.
    static bool hdrCapable();

private:
    void readAnimation();
    void readSvglib();
    void readIO();
    void readSerialPort();
    void readInteractivity();
    void readSvgrender();
    void readPath();
    void dailySchedule(const std::string& onText, const std::string& offText);

    SVGPlayerConfig* m_pConfig;
    UnknownElements* m_pUnknown;
    bool m_bInCapture = false;
};
