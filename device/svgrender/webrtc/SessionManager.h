// webrtc::SessionManager: WebRTC calls on the end points of one WebRTC server. A call (one peer on
// one end point, named by a 64-bit id the signalling channel chooses) is a session with its own
// webrtcbin; the sessions of one end point share one encode pipeline whose RTP audio and video
// tees feed a pair of leaky queues per session. Signalling comes in as parsed JSON objects and
// leaves through the session's SignalingChannel, always on the owner thread (the main loop's):
// webrtcbin's callbacks on GStreamer threads post their messages on the pipeline bus ("ws"), and
// delivery looks the session up by call id, so a message for a call that is gone is dropped.
// Callbacks reach their session only through a shared link that closing cuts; they carry its
// number, not its address, and find it in a registry under one lock.
#pragma once

#include "device/svgrender/StreamingConfig.h"
#include "utils/GLibPtr.h"
#include "utils/JSON.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstMessage GstMessage;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace webrtc {

class CaptureManager;
class CapturePipeline;
class RTPPayloader;

// The back-channel of a signalling transport (websocket or D-Bus); never owned by the manager.
class SignalingChannel {
public:
    virtual ~SignalingChannel();
    virtual void sendMessage(uint64_t callId, JSON::Ptr&& message) = 0;
};

class SessionManager {
public:
    struct Link;
    class EndPoint;

    class Session {
    public:
        Session(EndPoint* endPoint, uint64_t callId, SignalingChannel* channel);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        // Throws; a failure leaves the session without a peer connection.
        void newRTCPeerConnection();
        void closeRTCPeerConnection();

        void hello();
        void offer(const JSON* message);
        void answer(const JSON* message);
        void iceCandidate(const JSON* message);
        void bye();

        EndPoint* endPoint;
        uint64_t callId;
        GLibPtr<GstElement> webrtcbin;
        SignalingChannel* channel;
        GLibPtr<GstWebRTCDataChannel> dataChannel;
        GLibPtr<GstPad> audioSinkPad;
        unsigned long audioProbeId = 0;
        GLibPtr<GstPad> videoSinkPad;
        unsigned long videoProbeId = 0;
        // The last values seen of the peer connection's four state properties; -1 unknown.
        int32_t connectionState = -1, iceConnectionState = -1, iceGatheringState = -1, signalingState = -1;
        // What the GStreamer callbacks of the current peer connection reach; cut on close.
        std::shared_ptr<Link> link;
        // The number those callbacks carry to find the link again (null: none registered).
        void* linkId = nullptr;

        // Debug lines of the state properties, by value ("invalid" past the names).
        static const char* stateName(const char* property, int32_t value);
        // The candidate with an mDNS host name ("….local ") split around it: false when there is
        // none (no ".local ", or no blank before it).
        static bool splitMDNS(const std::string& candidate, std::string& before, std::string& host,
                              std::string& after);
        // The media line index of an "ice-candidate" message, or false when the message is to
        // be ignored (no string "candidate", no index, not a number from 0 to 4294967295).
        static bool candidateIndex(const JSON* message, uint32_t& index, std::string& candidate);
    };

    class EndPoint {
    public:
        struct Queues {
            GLibPtr<GstElement> audioQueue;
            GLibPtr<GstPad> audioTeePad;
            GLibPtr<GstElement> videoQueue;
            GLibPtr<GstPad> videoTeePad;
        };

        EndPoint(SessionManager* manager, const StreamingConfig::StreamParams& params);
        ~EndPoint();
        EndPoint(const EndPoint&) = delete;
        EndPoint& operator=(const EndPoint&) = delete;

        void createPipeline(CaptureManager* capture, uint64_t callId);
        void destroyPipeline();
        // The queues' src pads, null for a missing stream.
        void addSession(uint64_t callId, GLibPtr<GstPad>& audio, GLibPtr<GstPad>& video);
        void removeSession(uint64_t callId);
        void sendRemote(SignalingChannel* channel, uint64_t callId, JSON::Ptr&& message);
        // The "ws" application message, on the bus watch's thread.
        void sendMsg(GstMessage* message);

        SessionManager* manager;
        StreamingConfig::StreamParams params;
        std::shared_ptr<CapturePipeline> pipeline;
        std::unique_ptr<RTPPayloader> payloader;
        GLibPtr<GstElement> audioTee;
        GLibPtr<GstElement> videoTee;
        std::map<uint64_t, Queues> queues;
    };

    explicit SessionManager(CaptureManager* capture);
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Throws std::runtime_error "endpoint already added".
    void addEndPoint(const StreamingConfig::WebRTCServer::EndPoint& entry);
    bool newSession(const std::string& path, SignalingChannel* channel, uint64_t callId);
    void handleHello(uint64_t callId, const JSON* message);
    void handleOffer(uint64_t callId, const JSON* message);
    void handleAnswer(uint64_t callId, const JSON* message);
    void handleICECandidate(uint64_t callId, const JSON* message);
    void handleBye(uint64_t callId, const JSON* message);
    void handleClosed(uint64_t callId);

    CaptureManager* capture() const { return captureManager; }
    const std::map<std::string, std::unique_ptr<EndPoint>>& endPoints() const { return endPointMap; }
    const std::map<uint64_t, std::unique_ptr<Session>>& sessions() const { return sessionMap; }
    Session* session(uint64_t callId) const;
    std::thread::id ownerThread() const { return owner; }

    // "stun://HOST:19302" of every peer connection; a setting of the host.
    std::string stunHost = "stun.l.google.com";
    // How long a new peer connection waits for the first buffer on each of its pads.
    int firstBufferTimeoutMs = 5000;

private:
    CaptureManager* captureManager;
    std::thread::id owner;
    std::map<std::string, std::unique_ptr<EndPoint>> endPointMap;
    std::map<uint64_t, std::unique_ptr<Session>> sessionMap;
};

// Writes `message` as compact JSON text (one line).
std::string compactJSON(const JSON& message);

} // namespace webrtc
