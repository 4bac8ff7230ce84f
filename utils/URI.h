// URI: a parsed, normalised resource address. Value type; copies are independent but share the immutable payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Parsing never throws: rejected text gives the empty URI (isEmpty()). Setters and the explicit
// constructors store what they are given without validation. A URI may be read from any thread;
// one URI is not changed from two threads at once.
class URI {
public:
    // Scheme, host and port: the part of an address that a connection goes to.
    class Origin {
    public:
        constexpr Origin() noexcept = default;
        // Stored unchanged (no case change, no check); a port of 0 becomes the scheme's default.
        Origin(std::string scheme, std::string host, uint32_t port);
        // Parses the scheme and authority of a URI text; an empty origin when that fails.
        explicit Origin(const std::string& text);

        // Parses "scheme://authority" at the start of text into this origin. Returns where the rest
        // (path, query, fragment) starts, the start of text when there is no scheme, or null on a
        // malformed authority (the origin is then to be discarded). userInfo receives the raw text
        // before '@'; hasAuthority tells whether "//" followed the scheme. Both outputs are optional.
        const char* parseFromURI(const char* text, std::string* userInfo = nullptr, bool* hasAuthority = nullptr);

        void clear() noexcept;

        const std::string& getScheme() const noexcept { return m_strScheme; }
        const std::string& getHostName() const noexcept { return m_strHost; }
        uint32_t getPort() const noexcept { return m_nPort; }
        // Plain stores: no lower-casing, no validation, no default port.
        void setScheme(std::string scheme) { m_strScheme = std::move(scheme); }
        void setHostName(std::string host) { m_strHost = std::move(host); }
        void setPort(uint32_t port) noexcept { m_nPort = port; }

        bool isIPv4() const noexcept;
        bool isIPv6() const noexcept;
        // Validates and canonicalises a host set through setHostName; false keeps the host.
        bool normalizeHostName(bool allowTrailingHyphen);
        // Validates the zone ("%zone") of an IPv6 host; the host is never changed.
        bool normalizeIPv6() const noexcept;

        // Scheme, host (byte-wise), then port; negative, zero or positive.
        int compare(const Origin& other) const noexcept;

        // "scheme:" and, with a host, "//host[:port]/".
        std::string toString() const;
        // The host as written in URI text (IPv6 in brackets, zone escaped).
        std::string escapedHost() const;
        // The escaped host, and ":port" when the port is set and not the scheme's default.
        std::string escapedHostPort() const;

        friend bool operator==(const Origin& a, const Origin& b) noexcept { return a.compare(b) == 0; }
        friend bool operator<(const Origin& a, const Origin& b) noexcept { return a.compare(b) < 0; }

    private:
        std::string m_strScheme;
        std::string m_strHost;
        uint32_t m_nPort = 0;
    };

    // A path as decoded segments (any byte allowed, '/' and NUL included) with two flags.
    class Path {
    public:
        constexpr Path() noexcept = default;
        // A relative path of exactly one segment; the text is not split at '/'.
        Path(const std::string& segment, bool directory);
        Path(std::string&& segment, bool directory);
        Path(const char* segment, bool directory);
        // A relative path of these segments.
        Path(const std::vector<std::string>& segments, bool directory);
        Path(std::vector<std::string>&& segments, bool directory);

        static const Path Root;  // "/": absolute directory without segments
        static const Path Empty; // "": relative, no segments, no flags

        bool isAbsolute() const noexcept { return m_bAbsolute; }
        bool isDirectory() const noexcept { return m_bDirectory; }
        void setAbsolute(bool absolute) noexcept { m_bAbsolute = absolute; }
        void setDirectory(bool directory) noexcept { m_bDirectory = directory; }
        const std::vector<std::string>& getSegments() const noexcept { return m_vSegments; }
        size_t numSegments() const noexcept { return m_vSegments.size(); }
        bool hasSegments() const noexcept { return !m_vSegments.empty(); }
        // Neither segments nor the directory flag.
        bool isEmpty() const noexcept { return m_vSegments.empty() && !m_bDirectory; }

        void clear() noexcept;
        Path& append(const Path& other);
        Path& append(std::string segment, bool directory);
        Path slash(const Path& other) const;
        Path slash(std::string segment, bool directory) const;
        Path& addSuffix(const std::string& text);

        bool contains(const std::string& segment) const noexcept;
        bool beginsWith(const Path& prefix) const noexcept;
        int compare(const Path& other) const noexcept;
        const std::string& lastSegmentName() const noexcept;
        Path lastSegment() const;
        Path resourceName() const;
        Path resourceDir() const;
        // Segments [first, end) with end clamped; first must not exceed the clamped end.
        Path subPath(size_t first, size_t end) const;
        Path topDir() const;
        Path afterTopDir() const;

        Path& removeDotSegments(bool absoluteMode);
        bool removeRoot(const Path& root);
        // Resolves this path, taken as a reference, against base.
        Path& resolve(const Path& base, bool absoluteMode);
        // Both paths absolute, else unchanged.
        Path& makeRelative(const Path& base);
        static Path commonBase(const Path& a, const Path& b);

        // Reads escaped path text up to the first '?' or '#' into this (fresh) path. Returns where
        // the path text ends, or null on an invalid escape (the path then holds what was read).
        const char* parseFromURI(const char* text, bool bracketMode);
        static Path fromEscapedURIPath(const std::string& text);
        // Cut at '/', no decoding; dot segments removed in relative mode.
        static Path fromFileName(const std::string& name);
        static Path fromString(const std::string& name) { return fromFileName(name); }

        // Decoded segments joined by '/' (for display and comparison, not for opening files).
        std::string toString() const;
        // Like toString, but the empty text when the path cannot name a local file safely: a
        // segment holding '/' or NUL, a "." segment, or a ".." segment (a decoded "%2F" must
        // never turn into a directory separator, "%2e%2e" never climb out of a folder).
        std::string toFileName() const;
        // The same, except that with keepLeadingParents the leading ".." run of a relative path
        // stays: only for configuration file names, which may name a folder above the current one.
        std::string toFileName(bool keepLeadingParents) const;
        std::string toEscapedURIPath(bool bracketMode = false, bool keepPlus = false) const;
        std::string toCanonicalURIPath() const;
        std::string toUserURIPath(bool bracketMode = false) const;
        // True when toFileName would give a name (see there).
        bool isSafeFileName() const noexcept;
        bool isSafeFileName(bool keepLeadingParents) const noexcept;

        friend bool operator==(const Path& a, const Path& b) noexcept { return a.compare(b) == 0; }
        friend bool operator<(const Path& a, const Path& b) noexcept { return a.compare(b) < 0; }

    private:
        friend class URI;
        constexpr Path(bool absolute, bool directory) noexcept : m_bAbsolute(absolute), m_bDirectory(directory) {}
        void appendText(std::string& out, int form, bool bracketMode, bool keepPlus) const;
        const char* parsePlain(const char* text);

        bool m_bAbsolute = false;
        bool m_bDirectory = false;
        std::vector<std::string> m_vSegments;
    };

    // Media type and payload of a data URI; never changed after construction.
    class Data {
    public:
        // An empty media type becomes "text/plain;charset=US-ASCII".
        Data(std::vector<uint8_t>&& payload, std::string&& mediaType);
        const std::string& getMediaType() const noexcept { return m_strMediaType; }
        const std::vector<uint8_t>& getPayload() const noexcept { return m_vPayload; }

    private:
        std::string m_strMediaType;
        std::vector<uint8_t> m_vPayload;
    };
    using DataPtr = std::shared_ptr<const Data>;
    using QueryMap = std::map<std::string, std::string>;

    constexpr URI() noexcept = default;
    explicit URI(const Origin& origin);
    explicit URI(Origin&& origin);
    URI(const Origin& origin, const Path& path);
    URI(Origin&& origin, Path&& path);
    explicit URI(const Path& path);
    explicit URI(Path&& path);

    static const URI Empty;
    // The longest URI text parsed (data URIs apart, whose payload is their content): 64 KiB,
    // eight times the request line HTTP servers accept (8 KiB) and sixteen times the longest
    // file name (PATH_MAX, 4 KiB). Longer text gives the empty URI at once: a 10 MB relative
    // path took 1.4 GB and 7 s to resolve before its open failed, a 10 MB host name 1.6 GB.
    static constexpr size_t kMaxTextLength = 65536;

    // Parses text (up to its first NUL byte); the empty URI when it is rejected. Never throws.
    static URI fromString(const char* text, bool bracketMode = false);
    static URI fromString(const std::string& text, bool bracketMode = false);
    // A "file" URI of a local name; the empty URI for a name starting with "//" or holding NUL.
    static URI fromFileName(const std::string& name);
    static URI fromData(std::vector<uint8_t>&& payload, std::string&& mediaType);
    static URI fromData(const std::string& text, std::string mediaType);
    static URI fromData(DataPtr data);

    const Origin& getOrigin() const noexcept { return m_origin; }
    operator const Origin&() const noexcept { return m_origin; }
    const std::string& getScheme() const noexcept { return m_origin.getScheme(); }
    const std::string& getHostName() const noexcept { return m_origin.getHostName(); }
    uint32_t getPort() const noexcept { return m_origin.getPort(); }
    const Path& getPath() const noexcept { return m_path; }
    const std::string& getUserInfo() const noexcept { return m_strUserInfo; }
    const std::string& getQuery() const noexcept { return m_strQuery; }
    const std::string& getFragment() const noexcept { return m_strFragment; }
    // Null for every URI but a data URI.
    const DataPtr& getData() const noexcept { return m_pData; }

    bool isEmpty() const noexcept { return m_origin.getScheme().empty() && m_path.isEmpty(); }

    URI& setOrigin(const Origin& origin);
    URI& setOrigin(Origin&& origin);
    URI& setScheme(std::string scheme);
    URI& setHostName(std::string host);
    URI& setPort(uint32_t port);
    // Replaces the path and removes its dot segments (absolute mode when scheme and host are set).
    URI& setPath(const Path& path);
    URI& setPath(Path&& path);
    // Stored unchanged (without '?' or '#').
    URI& setQuery(std::string query);
    URI& setFragment(std::string fragment);
    URI& setUserInfo(std::string userInfo);
    URI& setQuery(const QueryMap& query, bool bracketMode = false);

    // Scheme, host, port, user information, path, query, fragment; the data payload is ignored.
    int compare(const URI& other) const noexcept;
    friend bool operator==(const URI& a, const URI& b) noexcept { return a.compare(b) == 0; }
    friend bool operator<(const URI& a, const URI& b) noexcept { return a.compare(b) < 0; }

    // URI text, for servers, libraries and files.
    std::string toString(bool bracketMode = false) const;
    // Display text for logs, errors and reports; escaped UTF-8 shown readable. Does not parse back.
    // No secret shows: the password of the user information is "***", and every byte of the
    // values of secret-named query parameters (isSecretQueryName) is '*'.
    std::string toUserString(bool bracketMode = false) const;

    // The one rule for query parameters that carry tokens, keys, signatures or passwords: the
    // decoded name holds "token", "secret", "signature", "password", "apikey", "api_key" or
    // "credential" in any case, or is "key" or "sig" (any case).
    static bool isSecretQueryName(std::string_view decodedName);
    // Replaces every byte of the values of secret-named parameters in escaped query text by '*',
    // from begin up to end, a blank or '#' (whichever comes first); the length stays.
    static void maskSecretQueryValues(std::string& text, size_t begin, size_t end);

    // Query as a map of decoded keys and values; the first of equal keys wins.
    QueryMap queryString() const;
    // Query as a map of canonical (signing) keys and values; the first of equal keys wins.
    QueryMap queryStringCanonical() const;
    // Fills map from query text: every piece enters, the last of equal keys wins.
    static void splitQueryString(const std::string& query, QueryMap& map, bool bracketMode = false);
    static std::string makeQueryString(const QueryMap& map, bool bracketMode = false);

    // Parses the text after "data:" into this URI's payload; false leaves the URI to be discarded.
    bool parseFromDataURI(const char* text);

    // Resolves this URI, taken as a reference, against base; never fails (unresolvable stays).
    URI& resolve(const URI& base);
    // Makes this URI relative to base when both have the same origin; otherwise unchanged.
    URI& makeRelative(const URI& base);
    static URI commonBase(const URI& a, const URI& b);
    // True, with the path below base in path, when this URI lies under base and that path is
    // safe to use as a file name (Path::isSafeFileName, no ".." at all); false clears path.
    bool getPathUnder(const URI& base, Path& path) const;
    // The last segment, decoded; empty for a directory.
    std::string resourceName() const;
    URI resourceDir() const;
    // The local file name of a "file" URI (or of a reference without scheme); empty for other
    // URIs and for paths that cannot safely name a file (Path::toFileName, so no ".." at all).
    std::string getFileName() const;
    // The same; keepLeadingParents keeps the leading ".." run of a relative path, for
    // configuration file names only.
    std::string getFileName(bool keepLeadingParents) const;

    // Escaping helpers; byte-wise, never fail. Sets are strings of bytes. In bracket mode "[[...]]"
    // runs are opaque.
    static std::string unescapeURI(std::string_view text, bool* valid = nullptr, bool bracketMode = false);
    static bool validateEscaping(std::string_view text, bool bracketMode = false);
    static size_t findSkipPattern(std::string_view text, char c, size_t start);
    static const char* findSkipPattern(const char* text, char c);
    static std::string escapeURIComponent(std::string_view text, std::string_view keep, bool bracketMode = false);
    static std::string normalizeURIComponent(std::string_view text, std::string_view decodable,
                                             std::string_view rawOnly, bool bracketMode = false);
    static std::string smartEscapeURIComponent(std::string_view text, std::string_view escape,
                                               bool bracketMode = false);
    static std::string smartUnescapeURIComponent(std::string_view text, std::string_view keepEscaped,
                                                 bool bracketMode = false);

    // IDNA (IDNA2003) ASCII form of a host, lower case; false keeps host unchanged.
    static bool canonicalizeHostName(std::string& host, bool allowTrailingHyphen);
    // 0 for schemes without one (and for the empty scheme).
    static uint32_t defaultPort(std::string_view scheme) noexcept;

private:
    // Parses text into this (empty) URI; false when it is rejected, the URI then holds parts of it.
    bool parseText(const char* text, bool bracketMode);
    // Writes the authority part of the URI text; false when there is none.
    bool appendAuthority(std::string& out, bool user) const;

    Origin m_origin;
    Path m_path;
    std::string m_strUserInfo;
    std::string m_strQuery;
    std::string m_strFragment;
    DataPtr m_pData;
};
