// XMLReaderStreaming: reads RTSP, WebRTC, IPTV and RTMP outputs (a streaming document, or an
// inline streaming section) into SVGPlayerConfig::streaming, validating each element; invalid
// elements are logged and left out, nothing stops the parse. One document or section per reader.
#pragma once

#include "device/svgrender/StreamingConfig.h"
#include "utils/XMLReader.h"

#include <memory>

class SVGPlayerConfig;

class XMLReaderStreaming : public XMLReader {
public:
    // baseDepth: the depth of the elements read as level 1 (1 for a document's root children).
    XMLReaderStreaming(SVGPlayerConfig* config, unsigned baseDepth);
    ~XMLReaderStreaming() override;

    using XMLReader::init;
    // Always 1.
    int parseElement() override;
    // The stream parameters of the current element's attributes.
    StreamingConfig::StreamParams getStreamParams() const;

private:
    void elementStart(int level, const std::string& name);
    void elementEnd(int level);

    SVGPlayerConfig* m_pConfig;
    unsigned m_nBaseDepth;
    std::unique_ptr<StreamingConfig::IPTVStream> m_pPendingIPTV;
    std::unique_ptr<StreamingConfig::RTMPStream> m_pPendingRTMP;
    std::unique_ptr<StreamingConfig::RTSPServer> m_pPendingRTSP;
    std::unique_ptr<StreamingConfig::RTSPServer::Role> m_pPendingRole;
    std::unique_ptr<StreamingConfig::RTSPServer::EndPoint> m_pPendingEndPoint;
    std::unique_ptr<StreamingConfig::WebRTCServer> m_pPendingWebRTC;
};
