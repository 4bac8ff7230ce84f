// AWSIoTCredsProvider: keeps short-lived AWS credentials from an AWS IoT credentials provider
// endpoint fresh: HTTPS GET with the device certificate, refresh 180 s before expiry, 60 s retry
// after any failure, correction for a device clock that differs from the server's. Main loop only.
#pragma once

#include "cloudtether/src/CurlSession.h"
#include "cloudtether/src/DeviceInfo.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class JsonObjectInput;

namespace cloudtether {

// One set of credentials; the secret key and the session token are secrets: never logged.
// In the daemon's namespace: the player's resource library has a global, polymorphic class of
// the same name, whose out-of-line destructor a program linking both took for this one's.
struct AWSCredentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;
    std::string expiration;
    int64_t expire_at = 0; // GLib monotonic microseconds; 0 before the first credentials

    // More than 300 s left.
    bool not_expired() const;
};

JsonObjectInput& operator>>(JsonObjectInput& in, AWSCredentials& out);

} // namespace cloudtether

class AWSIoTCredsProvider : public cloudtether::AWSCredentials {
public:
    static constexpr unsigned RETRY_DELAY = 60;
    static constexpr unsigned REFRESH_AHEAD = 180;
    static constexpr int64_t MAX_DURATION = 3600;
    static constexpr unsigned MAX_DURATION_REFRESH = 3420;

    AWSIoTCredsProvider(const DeviceInfo& info, std::string url, std::string cert_file, std::string key_file,
                        CurlSession::sptr session);
    ~AWSIoTCredsProvider();
    AWSIoTCredsProvider(const AWSIoTCredsProvider&) = delete;
    AWSIoTCredsProvider& operator=(const AWSIoTCredsProvider&) = delete;

    // Arms the refresh from the current expiry (at once when there is none or it is near).
    void start_auto_refresh();
    // Cancels a request in flight (its completion is ignored) and removes the timer.
    void stop_auto_refresh();

    void add_credentials_notify(std::function<void()> fn) { m_credentialsNotify.push_back(std::move(fn)); }
    void add_client_cert_error_notify(std::function<void()> fn) { m_certErrorNotify.push_back(std::move(fn)); }
    void remove_all_notify();

    // A TLS failure whose OpenSSL code says the server refused the client certificate.
    static bool is_client_cert_error(const GError* error);

    // Judges a successful reply: stores the credentials and gives the refresh delay, or false.
    bool parse_credentials(const CurlMessage& reply, unsigned& refresh_delay);

    bool refresh_armed() const { return m_refreshSrcId != 0; }

private:
    void schedule_refresh(unsigned seconds);
    static gboolean on_refresh(gpointer self);
    void get_credentials_start();
    static void on_reply(CurlSession::sptr session, const CurlMessage* reply, const GError* error, void* self);
    void get_credentials_end(const CurlMessage* reply, const GError* error);
    int64_t get_time_skew(const CurlMessage& reply);

    const DeviceInfo& m_deviceInfo;
    std::string m_url;
    std::string m_certFile, m_keyFile;
    CurlSession::sptr m_session;
    GCancellable* m_cancellable = nullptr;
    guint m_refreshSrcId = 0;
    std::vector<std::function<void()>> m_credentialsNotify;
    std::vector<std::function<void()>> m_certErrorNotify;
};
