// CurlMessage: one HTTPS GET request and, after the transfer, its final response. Value type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CurlHeader {
    CurlHeader(std::string name_, std::string value_) : name(std::move(name_)), value(std::move(value_)) {}
    std::string name;
    std::string value; // empty: sent as a header with an empty value

    bool operator==(const CurlHeader& o) const { return name == o.name && value == o.value; }
};

struct CurlMessage {
    static constexpr int DEFAULT_TIMEOUT = 300;
    static constexpr int DEFAULT_MAX_RESP_SIZE = 524288;

    explicit CurlMessage(std::string url_) : url(std::move(url_)) {}

    std::string url;
    int status = 0;                            // of the final response; 0 until a transfer succeeds
    int timeout = DEFAULT_TIMEOUT;             // whole transfer, seconds
    int max_resp_size = DEFAULT_MAX_RESP_SIZE; // body bytes; negative: no limit
    int64_t resp_end_tstamp = -1;              // wall-clock seconds at the end of the transfer
    std::vector<CurlHeader> req_headers;
    std::vector<CurlHeader> resp_headers; // of the final response, in order of arrival
    std::string content_type;
    std::string body;

    bool is_successful() const { return status >= 200 && status <= 299; }
    bool has_valid_status() const { return status >= 100 && status <= 599; }
    bool is_client_error() const { return status >= 400 && status <= 499; }
    bool is_server_error() const { return status >= 500 && status <= 599; }

    // Header callback step for one line as libcurl delivers it: a status line starts the response
    // anew, a blank line ends a block, others are split at the first ':' (lines without one are
    // dropped with a warning). Always takes the whole line.
    void on_header(const char* line, size_t length);
    // Write callback step: false (libcurl then aborts with code 23) when the block would take the
    // body past max_resp_size.
    bool on_write(const char* data, size_t length);
};
