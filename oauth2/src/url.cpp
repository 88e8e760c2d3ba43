#include <oauth2/url.h>

#include <oauth2/logger.h>

#include <cctype>
#include <cstring>

namespace oauth2 {

namespace {

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters a URL may hold at all (RFC 3986 unreserved, reserved and "%").
bool isUrlChar(char c)
{
    return isAlpha(c) || isDigit(c) || (c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr);
}

// Every "%" starts a complete escape.
bool escapesComplete(const std::string& a_text)
{
    for (size_t i = 0; i < a_text.size(); ++i) {
        if (a_text[i] != '%')
            continue;
        if (i + 2 >= a_text.size() || !isHex(a_text[i + 1]) || !isHex(a_text[i + 2]))
            return false;
    }
    return true;
}

struct Parts {
    std::string scheme, user, password, host, port, path, query, fragment;
    bool hasQuery = false, hasFragment = false;
};

// RFC 3986 section 3 and appendix B, refusing what the grammar does not allow.
bool splitUrl(const std::string& a_text, Parts& a_out)
{
    if (a_text.empty())
        return false;
    for (char c : a_text)
        if (!isUrlChar(c))
            return false;
    if (!escapesComplete(a_text))
        return false;

    std::string rest = a_text;
    // Fragment, then query.
    const size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        a_out.fragment = rest.substr(hash + 1);
        a_out.hasFragment = true;
        if (a_out.fragment.find('#') != std::string::npos)
            return false;
        rest.resize(hash);
    }
    const size_t qm = rest.find('?');
    if (qm != std::string::npos) {
        a_out.query = rest.substr(qm + 1);
        a_out.hasQuery = true;
        rest.resize(qm);
    }
    // Scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ":" ahead of any "/".
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        const std::string scheme = rest.substr(0, colon);
        if (scheme.empty() || !isAlpha(scheme[0]))
            return false;
        for (char c : scheme)
            if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'))
                return false;
        a_out.scheme = scheme;
        rest = rest.substr(colon + 1);
    }
    if (rest.compare(0, 2, "//") == 0) {
        const size_t end = rest.find('/', 2);
        std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        const size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            const std::string userinfo = authority.substr(0, at);
            if (userinfo.find_first_of("[]@") != std::string::npos)
                return false;
            const size_t uc = userinfo.find(':');
            a_out.user = userinfo.substr(0, uc);
            if (uc != std::string::npos)
                a_out.password = userinfo.substr(uc + 1);
            authority = authority.substr(at + 1);
        }
        std::string portText;
        if (!authority.empty() && authority[0] == '[') {
            const size_t close = authority.find(']');
            if (close == std::string::npos)
                return false;
            a_out.host = authority.substr(1, close - 1);
            if (a_out.host.empty())
                return false;
            for (char c : a_out.host)
                if (!(isHex(c) || c == ':' || c == '.' || c == '%' || isAlpha(c) || isDigit(c) || c == '-' ||
                      c == '_' || c == '~'))
                    return false;
            const std::string after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    return false;
                portText = after.substr(1);
            }
        } else {
            const size_t pc = authority.rfind(':');
            a_out.host = authority.substr(0, pc);
            if (pc != std::string::npos)
                portText = authority.substr(pc + 1);
            if (a_out.host.find_first_of("[]:") != std::string::npos)
                return false;
        }
        for (char c : portText)
            if (!isDigit(c))
                return false;
        if (portText.size() > 5 || (!portText.empty() && std::stoul(portText) > 65535))
            return false;
        a_out.port = portText;
    }
    if (rest.find_first_of("[]") != std::string::npos)
        return false;
    if (a_out.query.find_first_of("[]#") != std::string::npos)
        return false;
    a_out.path = rest;
    return true;
}

} // namespace

URL::URL(const std::string& a_text)
{
    parse(a_text);
}

bool URL::parse(const std::string& a_text)
{
    Parts p;
    if (splitUrl(a_text, p)) {
        scheme = p.scheme;
        host = p.host;
        user = p.user;
        password = p.password;
        query = p.query;
        fragment = p.fragment;
        path = p.path;
        port = p.port;
    } else {
        scheme.clear();
        host.clear();
        user.clear();
        password.clear();
        query.clear();
        fragment.clear();
        path.clear();
        port.clear();
    }
    if (path.empty())
        path = "/";
    if (port.empty())
        port = (scheme == "http" || scheme == "HTTP") ? "80" : "443";
    return true;
}

bool URL::ifDefaultPort() const
{
    if ((scheme == "http" || scheme == "HTTP") && port == "80")
        return true;
    if ((scheme == "https" || scheme == "HTTPS") && port == "443")
        return true;
    return false;
}

std::string URL::userinfo() const
{
    return password.empty() ? user : user + ":" + password;
}

std::string URL::authority() const
{
    if (host.empty())
        return {};
    std::string out;
    const std::string ui = userinfo();
    if (!ui.empty())
        out += ui + "@";
    // An IPv6 address is written in brackets, else its colons would read as a port.
    if (host.find(':') != std::string::npos)
        out += "[" + host + "]";
    else
        out += host;
    if (!port.empty() && !ifDefaultPort())
        out += ":" + port;
    return out;
}

std::string URL::target() const
{
    return query.empty() ? path : path + "?" + query;
}

std::string URL::to_string() const
{
    std::string out;
    if (!scheme.empty())
        out += scheme + "://";
    out += authority();
    out += target();
    if (!fragment.empty())
        out += "#" + fragment;
    return out;
}

bool url_query::parse(const std::string& a_text)
{
    size_t start = 0;
    while (start <= a_text.size()) {
        size_t amp = a_text.find('&', start);
        if (amp == std::string::npos)
            amp = a_text.size();
        const std::string piece = a_text.substr(start, amp - start);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            if (eq == std::string::npos)
                m_pairs.emplace_back(piece, std::string());
            else
                m_pairs.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
        }
        start = amp + 1;
    }
    return true;
}

void url_query::add(const std::string& a_name, const std::string& a_value)
{
    m_pairs.emplace_back(a_name, a_value);
}

url_query::container::const_iterator url_query::find(const std::string& a_name) const
{
    for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it)
        if (it->first == a_name)
            return it;
    return m_pairs.end();
}

std::string url_query::get(const std::string& a_name) const
{
    const auto it = find(a_name);
    return it == m_pairs.end() ? std::string() : it->second;
}

void url_query::set(const std::string& a_name, const std::string& a_value)
{
    for (auto& p : m_pairs)
        if (p.first == a_name) {
            p.second = a_value;
            return;
        }
    m_pairs.emplace_back(a_name, a_value);
}

void url_query::remove(const std::string& a_name)
{
    for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it)
        if (it->first == a_name) {
            m_pairs.erase(it);
            return;
        }
}

std::string url_query::to_string() const
{
    std::string out;
    for (const auto& p : m_pairs) {
        if (!out.empty())
            out += "&";
        out += p.first + "=" + p.second;
    }
    return out;
}

url_target::url_target(const std::string& a_text)
{
    parse(a_text);
}

url_target::url_target(const std::string& a_path, const std::string& a_query, const std::string& a_fragment)
    : path(a_path), fragment(a_fragment)
{
    query.parse(a_query);
}

bool url_target::parse(const std::string& a_text)
{
    if (a_text.empty())
        return true;
    const size_t qm = a_text.find('?');
    const size_t hash = a_text.find('#');
    if (qm == std::string::npos && hash == std::string::npos) {
        path = a_text;
    } else if (hash == std::string::npos || (qm != std::string::npos && qm < hash)) {
        path = a_text.substr(0, qm);
        if (hash == std::string::npos) {
            query.parse(a_text.substr(qm + 1));
        } else {
            query.parse(a_text.substr(qm + 1, hash - qm - 1));
            fragment = a_text.substr(hash + 1);
        }
    } else {
        path = a_text.substr(0, hash);
        fragment = a_text.substr(hash + 1);
    }
    return true;
}

std::string url_target::to_string() const
{
    std::string out = path;
    if (!query.empty())
        out += "?" + query.to_string();
    if (!fragment.empty())
        out += "#" + fragment;
    return out;
}

std::string url_for_log(const std::string& a_text)
{
    return a_text.substr(0, a_text.find_first_of("?#"));
}

bool validate_uri(const std::string& a_text)
{
    if (a_text.find(' ') != std::string::npos) {
        OAUTH2_LOG(logger::error) << "URL has invalid space (' ') character."
                                  << " URL:\"" << url_for_log(a_text) << "\"";
        return false;
    }
    const URL url(a_text);
    const std::string joined = url.scheme + url.host + url.port;
    if (joined.find_first_of("/%") != std::string::npos) {
        OAUTH2_LOG(logger::error) << "Invalid URL. schema, host or port has invalid character ('/' or '%')."
                                  << " scheme: \"" << url.scheme << "\""
                                  << " host: \"" << url.host << "\""
                                  << " port: \"" << url.port << "\""
                                  << " URL:\"" << url_for_log(a_text) << "\"";
        return false;
    }
    return true;
}

} // namespace oauth2
