// The records the authorization-code flow exchanges with the provider and the browser. Values are
// inserted as stored: the flow percent-encodes before it fills a record. JSON is read with
// Property Tree, which keeps every value as text; members are looked up at the top level only.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace oauth2 {

struct AuthorizationCodeRequest {
    std::string authorization_endpoint;
    std::string redirect_uri;
    std::string client_id;
    std::string state;
    std::string scope;
    std::string code_challenge;
    std::string code_challenge_method;

    std::string GenerateUrl() const;
};

struct AuthorizationCodeRedirectRequest {
    std::string path;
    std::string state;
    std::string code;
    std::string error;
    std::string error_description;
    std::string error_uri;

    AuthorizationCodeRedirectRequest() = default;
    explicit AuthorizationCodeRedirectRequest(const std::string& a_target);
    void parse(const std::string& a_target);
    std::string GenerateUrl() const;
};

struct TokenRequest {
    std::string token_endpoint;
    std::string redirect_uri;
    std::string client_id;
    std::string code;
    std::string code_verifier;
    std::string client_secret;

    std::string GenerateBody() const;
};

struct TokenRefreshRequest {
    std::string token_endpoint;
    std::string refresh_token;
    std::string client_id;
    std::string client_secret;

    std::string GenerateBody() const;
};

class TokenResponseParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TokenResponse {
    std::string token_type;
    uint32_t expires_in = 0;
    std::string access_token;
    std::string scope;
    std::string refresh_token;
    std::string id_token;
    bool ignore_refresh_token = false;
    bool detect_refresh_token = false;
    bool has_refresh_token = false;

    // Throws TokenResponseParseError for text that is not JSON (or nests deeper than allowed);
    // nothing is changed then.
    void parse(const std::string& a_json);
    void parse_tree(const boost::property_tree::ptree& a_tree);
    std::string json_serialize() const;
};

struct OpenIDProviderConfigurationResponse {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;

    // Never throws: a failure is logged and leaves the fields as they were.
    void parse(const std::string& a_json);
    void parse_tree(const boost::property_tree::ptree& a_tree);
    std::string json_serialize() const;
};

std::string ptree_parse_value(const boost::property_tree::ptree& a_tree, const std::string& a_name,
                              const std::string& a_default);
uint32_t ptree_parse_value(const boost::property_tree::ptree& a_tree, const std::string& a_name, uint32_t a_default);

// Deepest nesting of objects and arrays the reader accepts; deeper text is a parse error
// (the reader recurses once per level).
inline constexpr unsigned kMaxJsonDepth = 100;

// Reads JSON text up to its first zero byte into a tree; throws std::runtime_error-derived
// errors (Property Tree's json_parser_error, or one for too deep a nesting).
void read_json_text(const std::string& a_json, boost::property_tree::ptree& a_tree);

} // namespace oauth2
