// The IoT credentials client: finds the feeds App of the IoT daemon on the system bus, installs
// its endpoint with an AWSFeedCredentials in the resource factory, and AWSFeedCredentials gets
// short-lived keys from the App only while requests need them. Module state and every GLib
// callback live on the main thread; getKeys runs on request threads (never the main thread),
// notifyContentChanged on the player thread.
#pragma once

#include "device/resac/credentials/Credentials.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

typedef struct _GSource GSource;
typedef struct _GCancellable GCancellable;
typedef struct _IoT1App IoT1App;
class ResourceFactory;

inline constexpr const char* kIoTBusName = "com.morvanel.QovPlayer.IoT1.RendererServices";
inline constexpr const char* kIoTObjectPath = "/com/morvanel/QovPlayer/IoT1/RendererServices";
inline constexpr const char* kIoTAppInterface = "com.morvanel.QovPlayer.IoT1.App";

class AWSFeedCredentials : public AWSCredentials, public std::enable_shared_from_this<AWSFeedCredentials> {
public:
    enum Action : int32_t { None = 0, Start = 1, Stop = 2 };
    // Seconds a Start may take to bring keys before waiting requests give up.
    static constexpr unsigned kKeyTimeoutSeconds = 30;

    // Takes a reference on the proxy. Call attach() once the object is shared.
    AWSFeedCredentials(const std::string& region, IoT1App* proxy);
    ~AWSFeedCredentials() override;

    // Connects the App's key signal to this object (main thread).
    void attach();

    // Blocks until keys arrive, the Start fails or times out, the keys are released or the App
    // goes away; empty keys then. Never on the main thread.
    Keys getKeys() const override;
    // A new document: releases the keys and queues a Stop when keys were requested.
    void notifyContentChanged() override;
    // Detaches from the App: no more calls, signal, timeout or pending call; sends a Stop when
    // the App was started and is still there (removed false). Main thread.
    void stop(bool removed);

    // For tests and the log: what the object knows now. started() may be read on any thread.
    bool started() const { return m_bStarted.load(); }
    bool failed() const;

private:
    void scheduleStartStop() const;
    static int call_start_stop(void* data);
    void callStartStop();
    static void start_complete(struct _GObject* source, struct _GAsyncResult* result, void* data);
    static void stop_complete(struct _GObject* source, struct _GAsyncResult* result, void* data);
    static int start_timeout(void* data);
    static void on_aws_credentials(IoT1App* proxy, const char* accessKeyId, const char* secretAccessKey,
                                   const char* sessionToken, const char* expiration, int64_t expireTime, void* data);
    void destroyTimeout();
    IoT1App* proxy() const;

    mutable std::mutex m_mutex; // guards the request state, the queue, the keys and clearing m_refProxy
    mutable std::condition_variable m_cond;
    mutable bool m_bRequested = false;
    mutable std::deque<Action> m_queActions;
    mutable bool m_bFailed = false;
    mutable std::string m_strAccessKeyId;
    mutable std::string m_strSecretAccessKey;
    mutable std::string m_strSessionToken;
    IoT1App* m_refProxy = nullptr;
    // Main thread only:
    GSource* m_refStartTimeout = nullptr;
    GCancellable* m_refCancellable = nullptr;
    std::atomic<bool> m_bStarted{false}; // written on the main thread only
    unsigned long m_uSignalId = 0;
};

// Connects to the IoT daemon's object manager, configures the feeds service when its App is
// there and follows Apps coming and going. False only when the object manager cannot be made.
bool connectIoT(ResourceFactory* factory);
// Forgets the feeds service and releases everything connectIoT made.
void disconnectIoT(ResourceFactory* factory);
// The credentials the feeds service uses now; null when it is not configured.
std::shared_ptr<AWSFeedCredentials> currentFeedCredentials();
