// URLs as the flow handles them. Nothing here percent-encodes or decodes: names and values stay
// as they appear in the text.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace oauth2 {

// An absolute URL split by an RFC 3986 parser. A text it refuses gives empty parts, path "/" and
// port "443".
struct URL {
    std::string scheme;
    std::string host; // an IPv6 address without its brackets
    std::string port; // never empty after parse: "80" for "http"/"HTTP", else "443"
    std::string user;
    std::string password;
    std::string path; // "/" when the URL has none
    std::string query;
    std::string fragment;

    URL() = default;
    explicit URL(const std::string& a_text);
    bool parse(const std::string& a_text);
    std::string userinfo() const;
    std::string authority() const;
    bool ifDefaultPort() const;
    std::string target() const;
    std::string to_string() const;
};

// Ordered (name, value) pairs; a name may repeat. Lookups match names exactly, first pair only.
class url_query {
public:
    using pair = std::pair<std::string, std::string>;
    using container = std::vector<pair>;

    bool parse(const std::string& a_text);
    void add(const std::string& a_name, const std::string& a_value);
    container::const_iterator find(const std::string& a_name) const;
    container::const_iterator end() const { return m_pairs.end(); }
    std::string get(const std::string& a_name) const;
    void set(const std::string& a_name, const std::string& a_value);
    void remove(const std::string& a_name);
    std::string to_string() const;
    const container& pairs() const { return m_pairs; }
    bool empty() const { return m_pairs.empty(); }

private:
    container m_pairs;
};

// A request target: path, query and fragment; a "?" behind the first "#" belongs to the fragment.
struct url_target {
    std::string path;
    url_query query;
    std::string fragment;

    url_target() = default;
    explicit url_target(const std::string& a_text);
    url_target(const std::string& a_path, const std::string& a_query, const std::string& a_fragment);
    bool parse(const std::string& a_text);
    std::string to_string() const;
};

// True when the URL may be handed to the URL opener; a refusal is logged.
bool validate_uri(const std::string& a_text);

// A URL as the log shows it: without its query and fragment, which carry the request's state
// and challenge (or a code).
std::string url_for_log(const std::string& a_text);

} // namespace oauth2
