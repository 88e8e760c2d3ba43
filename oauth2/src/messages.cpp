#include <oauth2/messages.h>

#include <oauth2/logger.h>
#include <oauth2/url.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstring>
#include <sstream>

namespace pt = boost::property_tree;

namespace oauth2 {

namespace {

// Depth of objects and arrays outside strings, as the reader will see them; a closing bracket
// never takes the count below zero, so the count is never smaller than the reader's recursion.
unsigned jsonDepth(const std::string& a_text)
{
    unsigned depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < a_text.size(); ++i) {
        const char c = a_text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest)
                deepest = depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

void appendEscaped(std::string& a_out, const std::string& a_text)
{
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char c : a_text) {
        switch (c) {
        case 0x08:
            a_out += "\\b";
            break;
        case 0x09:
            a_out += "\\t";
            break;
        case 0x0A:
            a_out += "\\n";
            break;
        case 0x0C:
            a_out += "\\f";
            break;
        case 0x0D:
            a_out += "\\r";
            break;
        case '"':
            a_out += "\\\"";
            break;
        case '\\':
            a_out += "\\\\";
            break;
        default:
            if (c >= 0x01 && c <= 0x1F) {
                a_out += "\\u00";
                a_out.push_back(kHex[c >> 4]);
                a_out.push_back(kHex[c & 0x0F]);
            } else {
                a_out.push_back(static_cast<char>(c));
            }
        }
    }
}

class JsonWriter {
public:
    void stringMember(const std::string& a_name, const std::string& a_value)
    {
        std::string v = "\"";
        appendEscaped(v, a_value);
        v += "\"";
        row(a_name, v);
    }
    void numberMember(const std::string& a_name, uint64_t a_value) { row(a_name, std::to_string(a_value)); }
    std::string finish() const { return "{" + m_body + "}"; }

private:
    void row(const std::string& a_name, const std::string& a_value)
    {
        if (!m_body.empty())
            m_body += ",";
        m_body += "\"";
        appendEscaped(m_body, a_name);
        m_body += "\":" + a_value;
    }
    std::string m_body;
};

} // namespace

void read_json_text(const std::string& a_json, pt::ptree& a_tree)
{
    const std::string text(a_json.c_str()); // up to the first zero byte
    if (jsonDepth(text) > kMaxJsonDepth)
        throw pt::json_parser_error("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", "", 0);
    std::istringstream in(text);
    pt::read_json(in, a_tree);
}

std::string AuthorizationCodeRequest::GenerateUrl() const
{
    // An endpoint that carries a query already gets the parameters after "&" (RFC 6749 3.1).
    const char* sep = authorization_endpoint.find('?') == std::string::npos ? "?" : "&";
    return authorization_endpoint + sep + "client_id=" + client_id + "&response_type=code" +
           "&redirect_uri=" + redirect_uri + "&state=" + state + "&scope=" + scope +
           "&code_challenge=" + code_challenge + "&code_challenge_method=" + code_challenge_method;
}

AuthorizationCodeRedirectRequest::AuthorizationCodeRedirectRequest(const std::string& a_target)
{
    parse(a_target);
}

void AuthorizationCodeRedirectRequest::parse(const std::string& a_target)
{
    const url_target target(a_target);
    code = target.query.get("code");
    state = target.query.get("state");
    error = target.query.get("error");
    error_description = target.query.get("error_description");
    error_uri = target.query.get("error_uri");
    path = target.path;
}

std::string AuthorizationCodeRedirectRequest::GenerateUrl() const
{
    url_target target(path, "", "");
    const std::pair<const char*, const std::string*> fields[] = {{"code", &code},
                                                                 {"state", &state},
                                                                 {"error", &error},
                                                                 {"error_description", &error_description},
                                                                 {"error_uri", &error_uri}};
    for (const auto& [name, value] : fields)
        if (!value->empty())
            target.query.add(name, *value);
    return target.to_string();
}

std::string TokenRequest::GenerateBody() const
{
    std::string body = "grant_type=authorization_code&redirect_uri=" + redirect_uri + "&client_id=" + client_id;
    if (!client_secret.empty())
        body += "&client_secret=" + client_secret;
    body += "&code_verifier=" + code_verifier + "&code=" + code;
    return body;
}

std::string TokenRefreshRequest::GenerateBody() const
{
    std::string body = "grant_type=refresh_token&refresh_token=" + refresh_token;
    if (!client_id.empty())
        body += "&client_id=" + client_id;
    if (!client_secret.empty())
        body += "&client_secret=" + client_secret;
    return body;
}

std::string ptree_parse_value(const pt::ptree& a_tree, const std::string& a_name, const std::string& a_default)
{
    const auto child = a_tree.get_child_optional(pt::ptree::path_type(a_name, '.'));
    return child ? child->data() : a_default;
}

uint32_t ptree_parse_value(const pt::ptree& a_tree, const std::string& a_name, uint32_t a_default)
{
    const auto child = a_tree.get_child_optional(pt::ptree::path_type(a_name, '.'));
    if (!child)
        return a_default;
    const std::string& text = child->data();
    size_t end = text.size();
    while (end > 0 && std::strchr(" \t\r\n\f\v", text[end - 1]))
        --end;
    if (end == 0)
        return a_default;
    uint64_t value = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return a_default;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > UINT32_MAX)
            return a_default;
    }
    return static_cast<uint32_t>(value);
}

void TokenResponse::parse(const std::string& a_json)
{
    pt::ptree tree;
    try {
        read_json_text(a_json, tree);
    } catch (const pt::json_parser_error& e) {
        throw TokenResponseParseError(e.what());
    }
    parse_tree(tree);
}

void TokenResponse::parse_tree(const pt::ptree& a_tree)
{
    token_type = ptree_parse_value(a_tree, "token_type", std::string());
    expires_in = ptree_parse_value(a_tree, "expires_in", uint32_t{0});
    access_token = ptree_parse_value(a_tree, "access_token", std::string());
    scope = ptree_parse_value(a_tree, "scope", std::string());
    if (!ignore_refresh_token) {
        refresh_token = ptree_parse_value(a_tree, "refresh_token", std::string());
        has_refresh_token = !refresh_token.empty();
    } else if (detect_refresh_token) {
        has_refresh_token = static_cast<bool>(a_tree.get_child_optional("refresh_token"));
    }
    id_token = ptree_parse_value(a_tree, "id_token", std::string());
}

std::string TokenResponse::json_serialize() const
{
    JsonWriter w;
    w.stringMember("token_type", token_type);
    if (expires_in != 0)
        w.numberMember("expires_in", expires_in);
    const std::pair<const char*, const std::string*> rest[] = {
        {"access_token", &access_token}, {"scope", &scope}, {"refresh_token", &refresh_token}, {"id_token", &id_token}};
    for (const auto& [name, value] : rest)
        if (!value->empty())
            w.stringMember(name, *value);
    return w.finish();
}

void OpenIDProviderConfigurationResponse::parse(const std::string& a_json)
{
    try {
        pt::ptree tree;
        read_json_text(a_json, tree);
        parse_tree(tree);
    } catch (const std::exception& e) {
        OAUTH2_LOG(logger::error) << "Failed to parse JSON data. exception: " << e.what();
    }
}

void OpenIDProviderConfigurationResponse::parse_tree(const pt::ptree& a_tree)
{
    issuer = ptree_parse_value(a_tree, "issuer", std::string());
    authorization_endpoint = ptree_parse_value(a_tree, "authorization_endpoint", std::string());
    token_endpoint = ptree_parse_value(a_tree, "token_endpoint", std::string());
}

std::string OpenIDProviderConfigurationResponse::json_serialize() const
{
    JsonWriter w;
    w.stringMember("issuer", issuer);
    w.stringMember("authorization_endpoint", authorization_endpoint);
    if (!token_endpoint.empty())
        w.stringMember("token_endpoint", token_endpoint);
    return w.finish();
}

} // namespace oauth2
