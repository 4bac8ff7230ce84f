// StreamingConfig: the live outputs (IPTV, RTMP, RTSP, WebRTC) with their encoder parameters, as
// read from the streaming and live-preview documents. Plain copyable value; lists keep document
// order.
#pragma once

#include "device/svgrender/ConfigEnums.h"

#include <cstdint>
#include <list>
#include <string>

// Describes what to stream as plain data: four lists at the end, one per output kind, whose
// entries or end points carry their own StreamParams. A kind is off when its list is empty;
// StreamingOutput::empty tests just these four lists, and one entry in one of them is enough to
// have the streaming module opened.
struct StreamingConfig {
    // Held by value in a stream or end point, so two end points of one server can use different
    // encoder settings.
    struct StreamParams {
        AudioCodec audioCodec = AudioCodecNone;
        AudioBand audioBand = AudioBandFull;
        DownMix downMix = DownMixSurround;
        uint32_t audioBitrate = 0;
        VideoCodec videoCodec = VideoCodecNone;
        VideoProfile videoProfile = VideoProfileAuto;
        uint32_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
        uint32_t videoSize = 0;
        uint32_t videoFPS = 0;
        uint32_t videoBitrate = 0;
        double keyFrameInterval = 0.5; // seconds
    };

    struct IPTVStream {
        struct Destination {
            std::string ip;
            uint32_t port = 0;
        };
        std::string name = "iptv";
        bool rtpHeaders = false;
        int64_t programTableInterval = 500; // milliseconds
        StreamParams params;
        std::list<Destination> destinations;
        std::string srcIP;
        uint32_t srcPort = 0;
        uint32_t unicastTTL = 0;
        uint32_t multicastTTL = 0;
        // Signed, because 0 is itself a valid DiffServ value and has to stay distinct from not
        // set.
        int32_t diffServ = -1; // -1: not set
    };

    struct RTMPStream {
        StreamParams params;
        std::string url, encoder, flashVersion, user, password, secureToken;
    };

    struct RTSPServer {
        struct Role {
            struct User {
                std::string login;
                std::string password;
            };
            std::string name;
            std::list<User> users;
        };
        struct EndPoint {
            struct AddressRange {
                std::string startIP, endIP;
                uint32_t startPort = 0, endPort = 0, ttl = 0;
            };
            std::string path;
            StreamParams params;
            bool udp = true, multicast = true, tcp = true;
            int32_t diffServ = -1;
            std::list<AddressRange> ranges;
            // Plain names, with no link to the Role entries: renaming a role means changing it
            // here as well.
            std::list<std::string> roles; // names of the roles allowed
        };
        uint32_t port = 0;
        uint32_t backlog = 3;
        RTSPAuthMethod auth = RTSPAuthNone;
        std::string address;
        std::string realm;
        std::list<Role> roles;
        std::list<EndPoint> endPoints;
    };

    struct WebRTCServer {
        struct EndPoint {
            std::string path;
            StreamParams params;
            std::string authKey;
        };
        uint32_t port = 0;
        // A bare pointer: copying the configuration copies the address, not the object, and
        // nothing here deletes it. StreamingOutput copies the configuration when constructed, so a
        // value set on the original afterwards does not reach its manager.
        void* api = nullptr; // the WebRTC D-Bus API object; set by start-up for the first server
        std::list<EndPoint> endPoints;
    };

    std::list<IPTVStream> iptv;
    std::list<RTMPStream> rtmp;
    std::list<RTSPServer> rtsp;
    std::list<WebRTCServer> webrtc;
};
