/*
 * Fetches temporary AWS credentials over HTTP with the device's client certificate and renews them
 * from the GLib main loop. A single timer or idle source starts a request, whose reply is checked,
 * parsed and stored in the credentials base of the provider; listeners are then told and the next
 * refresh is scheduled. A retry is armed as soon as a reply or an error comes in, so a failure
 * does not end the cycle. Expiry is kept in monotonic microseconds, so later changes of the wall
 * clock do not move it. Stopping cancels both the pending source and the running request, which
 * callbacks holding a raw pointer to the provider depend on.
 */
#include "cloudtether/src/AWSIoTCredsProvider.h"

#include "modeset/JsonObjectInput.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>

namespace {

bool equalsNoCase(const std::string& a, const char* b) { return g_ascii_strcasecmp(a.c_str(), b) == 0; }

// Returns the first match, ignoring case as HTTP header names require. The pointer leads into the
// message and is valid only as long as that is unchanged; null when the header is absent.
const CurlHeader* findHeader(const CurlMessage& m, const char* name)
{
    for (const auto& h : m.resp_headers)
        if (equalsNoCase(h.name, name))
            return &h;
    return nullptr;
}

// The media type without parameters, trimmed: "application/json; charset=utf-8" is JSON too.
std::string mediaType(const std::string& contentType)
{
    std::string t = contentType.substr(0, contentType.find(';'));
    // find_first_not_of gives npos for a blank string; the min turns that into the full length, so
    // everything is erased.
    t.erase(0, std::min(t.find_first_not_of(" \t"), t.size()));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    return t;
}

} // namespace

// Credentials count as expired 300 seconds early, so a caller does not start work with ones about
// to lapse: with 299 seconds left this is already false.
bool cloudtether::AWSCredentials::not_expired() const
{
    return expire_at > g_get_monotonic_time() + 300 * G_USEC_PER_SEC;
}

// Fills the text fields only; expire_at is worked out in parse_credentials, which also checks the
// input for errors after this returns.
JsonObjectInput& cloudtether::operator>>(JsonObjectInput& in, AWSCredentials& out)
{
    if (in.openMemberChild("credentials", true)) {
        in.readMember("accessKeyId", &out.access_key_id, true);
        in.readMember("secretAccessKey", &out.secret_access_key, true);
        in.readMember("sessionToken", &out.session_token, false);
        in.readMember("expiration", &out.expiration, false);
        in.closeMemberChild();
    }
    return in;
}

AWSIoTCredsProvider::AWSIoTCredsProvider(const DeviceInfo& info, std::string url, std::string cert_file,
                                         std::string key_file, CurlSession::sptr session)
    : m_deviceInfo(info), m_url(std::move(url)), m_certFile(std::move(cert_file)), m_keyFile(std::move(key_file)),
      m_session(std::move(session)), m_cancellable(g_cancellable_new())
{
}

AWSIoTCredsProvider::~AWSIoTCredsProvider()
{
    // Must come first: it removes the source and cancels the request that hold this object's
    // address. It also leaves a new cancellable behind, which is released below.
    stop_auto_refresh();
    remove_all_notify();
    g_object_unref(m_cancellable);
}

void AWSIoTCredsProvider::remove_all_notify()
{
    m_credentialsNotify.clear();
    m_certErrorNotify.clear();
}

// Plans the next refresh from the credentials already held. More than about an hour left (3601
// seconds or more) uses the fixed longest delay; otherwise it is the whole seconds left minus
// REFRESH_AHEAD, and 0 when that is not positive, as with expired credentials.
void AWSIoTCredsProvider::start_auto_refresh()
{
    int64_t r = expire_at - g_get_monotonic_time();
    if (r > 3600999999) {
        schedule_refresh(MAX_DURATION_REFRESH);
        return;
    }
    int64_t s = r / G_USEC_PER_SEC - REFRESH_AHEAD;
    schedule_refresh(s > 0 ? static_cast<unsigned>(s) : 0);
}

void AWSIoTCredsProvider::stop_auto_refresh()
{
    // The cancelled request's completion sees the cancelled error and touches nothing of ours.
    g_cancellable_cancel(m_cancellable);
    g_object_unref(m_cancellable);
    // A cancelled GCancellable stays cancelled, so a new one is needed for a later start to get
    // its request through.
    m_cancellable = g_cancellable_new();
    if (m_refreshSrcId) {
        g_source_remove(m_refreshSrcId);
        m_refreshSrcId = 0;
    }
}

// Replaces any pending refresh, so at most one source exists. A delay of 0 goes through an idle
// source, which runs from the main loop and not inside the caller.
void AWSIoTCredsProvider::schedule_refresh(unsigned seconds)
{
    if (m_refreshSrcId)
        g_source_remove(m_refreshSrcId);
    g_debug("scheduled AWS IoT credentials refresh in %u seconds", seconds);
    m_refreshSrcId = seconds ? g_timeout_add_seconds(seconds, &AWSIoTCredsProvider::on_refresh, this)
                             : g_idle_add(&AWSIoTCredsProvider::on_refresh, this);
}

gboolean AWSIoTCredsProvider::on_refresh(gpointer self)
{
    auto* p = static_cast<AWSIoTCredsProvider*>(self);
    // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten first; otherwise a
    // later schedule or stop would remove an id that no longer exists.
    p->m_refreshSrcId = 0;
    p->get_credentials_start();
    return G_SOURCE_REMOVE;
}

void AWSIoTCredsProvider::get_credentials_start()
{
    CurlMessage request(m_url);
    request.req_headers.emplace_back("x-amzn-iot-thingname", m_deviceInfo.serial);
    request.req_headers.emplace_back("Accept", "application/json");
    if (!m_session->set_client_cert(m_certFile, m_keyFile)) {
        // The certificate may be read while it is being rewritten: try again later instead of
        // stopping the refresh for good.
        schedule_refresh(RETRY_DELAY);
        return;
    }
    m_session->get_url_async(request, m_cancellable, &AWSIoTCredsProvider::on_reply, this);
}

void AWSIoTCredsProvider::on_reply(CurlSession::sptr, const CurlMessage* reply, const GError* error, void* self)
{
    // A cancelled request may belong to a provider that is gone: look at nothing else.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    static_cast<AWSIoTCredsProvider*>(self)->get_credentials_end(reply, error);
}

void AWSIoTCredsProvider::get_credentials_end(const CurlMessage* reply, const GError* error)
{
    // Armed before any check, so each early return below leaves a retry pending. Only the success
    // path at the end replaces it with the computed delay.
    schedule_refresh(RETRY_DELAY);
    if (error) {
        g_warning("failed to get service credentials: %s", error->message);
        g_debug("error domain: %s, error code: %d", g_quark_to_string(error->domain), error->code);
        if (is_client_cert_error(error)) {
            g_warning("client certificate error detected - notifying subscribers");
            auto listeners = m_certErrorNotify; // a listener may change the list
            for (auto& fn : listeners)
                fn();
        }
        return;
    }
    if (!reply || !reply->has_valid_status())
        return;
    g_debug("received AWS IoT credentials provider response with status code %u", static_cast<unsigned>(reply->status));
    // Error statuses go on past this point so their body can be logged; other unsuccessful ones,
    // such as a redirect, stop here.
    const bool failed = reply->is_client_error() || reply->is_server_error();
    if (!reply->is_successful() && !failed) {
        g_warning("unexpected HTTP status on AWS IoT credentials provider response %i", reply->status);
        return;
    }
    if (failed)
        g_warning("AWS IoT credentials request returned error %i", reply->status);
    if (g_ascii_strcasecmp(mediaType(reply->content_type).c_str(), "application/json") != 0) {
        g_warning("response is not JSON but %s, ignoring", reply->content_type.c_str());
        return;
    }
    if (failed) {
        const CurlHeader* type = findHeader(*reply, "x-amzn-ErrorType");
        // Keeps the log entry short: at most 128 bytes of the body, without trailing line breaks.
        std::string start = reply->body.substr(0, 128);
        while (!start.empty() && (start.back() == '\r' || start.back() == '\n'))
            start.pop_back();
        g_warning("credentials provider request failed with status code %i, ErrorType %s: %s", reply->status,
                  type ? type->value.c_str() : "<unknown>", start.c_str());
        return;
    }
    unsigned delay = 0;
    // The new credentials are stored before the listeners run, so a listener that reads the
    // provider sees them.
    if (!parse_credentials(*reply, delay))
        return;
    auto listeners = m_credentialsNotify;
    for (auto& fn : listeners)
        fn();
    schedule_refresh(delay);
}

// Seconds by which the device's clock is ahead of the server's: 1060 here against a Date of 1000
// gives 60. A missing or unreadable Date counts as no skew.
int64_t AWSIoTCredsProvider::get_time_skew(const CurlMessage& reply)
{
    const CurlHeader* date = findHeader(reply, "Date");
    if (!date)
        return 0;
    time_t server = curl_getdate(date->value.c_str(), nullptr);
    if (server == static_cast<time_t>(-1)) {
        g_warning("ignoring invalid server date '%s' in AWS IoT credentials provider response", date->value.c_str());
        return 0;
    }
    int64_t skew = reply.resp_end_tstamp - static_cast<int64_t>(server);
    g_debug("credentials time offset is %li", static_cast<long>(skew));
    return skew;
}

bool AWSIoTCredsProvider::parse_credentials(const CurlMessage& reply, unsigned& refresh_delay)
{
    if (!reply.is_successful() || reply.resp_end_tstamp < 0)
        return false;
    JsonParser* parser = json_parser_new_immutable();
    GError* error = nullptr;
    bool parsed = json_parser_load_from_data(parser, reply.body.data(), static_cast<gssize>(reply.body.size()), &error);
    if (!parsed) {
        g_warning("AWS IoT credentials parsing failed: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
        g_object_unref(parser);
        return false;
    }
    // An empty body can parse without an error and still yield no root node.
    if (!json_parser_get_root(parser)) {
        g_warning("AWS IoT credentials provider response is empty, ignoring");
        g_object_unref(parser);
        return false;
    }
    // Filled separately, so a reply that fails to parse leaves the current credentials untouched.
    cloudtether::AWSCredentials fresh;
    {
        JsonObjectInput in(json_parser_get_root(parser));
        in >> fresh;
        if (in.getError()) {
            g_warning("failed parsing credentials response: %s", in.getError());
            g_object_unref(parser);
            return false;
        }
    }
    g_object_unref(parser);
    g_debug("received AWS credentials with accessKeyId %s and expiration %s", fresh.access_key_id.c_str(),
            fresh.expiration.c_str());
    const int64_t skew = get_time_skew(reply);
    const int64_t now = g_get_monotonic_time();
    GDateTime* dt = fresh.expiration.empty() ? nullptr : g_date_time_new_from_iso8601(fresh.expiration.c_str(), nullptr);
    if (dt) {
        // The skew cancels the device's clock error. With expiry at 4600 and Date 1000 by the
        // server, and the reply ending at 1060 here, the skew is 60 and d = 4600 + 60 - 1060 =
        // 3600 seconds.
        const int64_t d = g_date_time_to_unix(dt) + skew - reply.resp_end_tstamp;
        g_date_time_unref(dt);
        // Up to 60 seconds above the maximum is accepted as it is; anything longer is cut to
        // MAX_DURATION.
        if (d > MAX_DURATION + 60) {
            g_warning("computed credentials duration %li too long, limiting to %i", static_cast<long>(d),
                      static_cast<int>(MAX_DURATION));
            fresh.expire_at = now + MAX_DURATION * G_USEC_PER_SEC;
            refresh_delay = MAX_DURATION_REFRESH;
        } else {
            fresh.expire_at = now + d * G_USEC_PER_SEC;
            // A remaining time of 240 seconds or less, negative included, waits RETRY_DELAY; 241
            // gives 241 - REFRESH_AHEAD.
            refresh_delay = d <= 240 ? RETRY_DELAY : static_cast<unsigned>(d - REFRESH_AHEAD);
        }
    } else {
        g_warning("missing or invalid credentials expiration time '%s', assuming %li duration", fresh.expiration.c_str(),
                  static_cast<long>(MAX_DURATION));
        fresh.expire_at = now + MAX_DURATION * G_USEC_PER_SEC;
        refresh_delay = MAX_DURATION_REFRESH;
    }
    // Assigns the credentials base alone; the session, listeners and pending source of this
    // provider are not affected.
    static_cast<cloudtether::AWSCredentials&>(*this) = std::move(fresh);
    return true;
}

// Finds the OpenSSL error code in curl's message and accepts only TLS alerts about the client
// certificate. For "error:0A000415:" the library is 20 and the reason 0x415 = 1045, an expired
// certificate, so the result is true.
bool AWSIoTCredsProvider::is_client_cert_error(const GError* error)
{
    // With TLS 1.3 the server's verdict on the client certificate arrives after the handshake, as
    // a receive error (56) instead of a handshake error (35); both carry the alert's code.
    if (!error || error->domain != CurlSession::libcurl_error_domain() ||
        (error->code != CURLE_SSL_CONNECT_ERROR && error->code != CURLE_RECV_ERROR) || !error->message)
        return false;
    const char* text = error->message;
    const char* at = strstr(text, "error:");
    // The marker has to begin the text or follow white space, so a longer word ending in "error:"
    // is not taken for it.
    if (!at || (at != text && !g_ascii_isspace(at[-1])))
        return false;
    const char* digits = at + 6;
    const char* p = digits;
    while (g_ascii_isxdigit(*p))
        ++p;
    // Requires at least one digit and a colon right after; 16 hex digits are the most that fit the
    // 64-bit conversion.
    if (p == digits || *p != ':' || p - digits > 16)
        return false;
    const uint32_t code = static_cast<uint32_t>(g_ascii_strtoull(digits, nullptr, 16));
    const bool systemFlag = code & 0x80000000u;
    const bool commonFlag = code & (1u << 19);
    // OpenSSL 3 packs the library into 8 bits from bit 23 and the reason into the bits below.
    // System and common errors use flag bits instead and are ruled out before the reason is
    // compared.
    const unsigned lib = (code >> 23) & 0xFF;
    const unsigned reason = code & 0x7FFFFF;
    if (systemFlag || commonFlag || lib != 20)
        return false;
    // The reasons are TLS alert numbers plus 1000. 1047 is absent because alert 47, illegal
    // parameter, says nothing about the certificate.
    switch (reason) {
    case 1042: // bad certificate
    case 1043: // unsupported certificate
    case 1044: // certificate revoked
    case 1045: // certificate expired
    case 1046: // certificate unknown
    case 1048: // unknown CA
        return true;
    default:
        return false;
    }
}
