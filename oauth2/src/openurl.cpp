// The browser hand-off: opening the authorization URL, and the browser's redirect on the
// loopback listener.
#include <oauth2/authorization_code_flow.h>

#include <oauth2/logger.h>
#include <oauth2/url.h>

#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace oauth2 {

const char* const kOpenUrlCommand = "/usr/bin/xdg-open";

namespace {

constexpr size_t kMaxDoneUriLength = 4095;

// The scheme as it stands before the first ":" (the strict parser refuses some URLs that
// validate_uri lets through).
bool isWebScheme(const std::string& a_url)
{
    const std::string scheme = a_url.substr(0, a_url.find(':'));
    return scheme.size() < a_url.size() &&
           (strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0);
}

} // namespace

bool open_url(const char* a_url, uint32_t a_length, void*)
{
    if (!a_url || a_length == 0) {
        OAUTH2_LOG(logger::error) << "Failed to obtain target and size for opening URL";
        return false;
    }
    return open_url(std::string(a_url, a_length));
}

bool open_url(const std::string& a_url)
{
    if (a_url.empty()) {
        OAUTH2_LOG(logger::error) << "Invalid argument: URL is empty";
        return false;
    }
    if (!validate_uri(a_url)) {
        OAUTH2_LOG(logger::error) << "Invalid URL: "
                                  << "\"" << url_for_log(a_url) << "\""
                                  << ".";
        return false;
    }
    // The URL comes from the provider's configuration: the system's opener would also start
    // files and other programs' schemes.
    if (!isWebScheme(a_url)) {
        OAUTH2_LOG(logger::error) << "Invalid URL scheme (only http and https are opened): "
                                  << "\"" << url_for_log(a_url) << "\"";
        return false;
    }
    // One argument, no shell: quotes, "$" and backquotes in the URL stay as they are.
    std::string command = kOpenUrlCommand;
    std::string url = a_url;
    char* argv[] = {command.data(), url.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kOpenUrlCommand, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        OAUTH2_LOG(logger::error) << "Command failed. err=" << rc;
        return false;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        OAUTH2_LOG(logger::error) << "Command failed. err=" << errno;
        return false;
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (exitStatus != 0) {
        OAUTH2_LOG(logger::error) << "Command failed. err=" << exitStatus;
        return false;
    }
    return true;
}

bool OAuth2AuthorizationCodeFlow::OpenUrl(const std::string& a_url)
{
    if (!m_openUrl) {
        OAUTH2_LOG(logger::error) << "Failed to obtain Open URL";
        return false;
    }
    return m_openUrl(a_url.c_str(), static_cast<uint32_t>(a_url.size()), m_pOpenUrlUserData);
}

bool OAuth2AuthorizationCodeFlow::static_http_server_callback(void* a_pContext, const http_server::reqest& a_request,
                                                              http_server::response& a_response)
{
    if (!a_pContext) {
        OAUTH2_LOG(logger::error) << "Wrong context in http_server_callback";
        return false;
    }
    return static_cast<OAuth2AuthorizationCodeFlow*>(a_pContext)->http_server_callback(a_request, a_response);
}

bool OAuth2AuthorizationCodeFlow::http_server_callback(const http_server::reqest& a_request,
                                                       http_server::response& a_response)
{
    const AuthorizationCodeRedirectRequest redirect(a_request.target);
    const std::string done = getOAuthDoneURI(m_doneUri, redirect.error, redirect.error_description, redirect.error_uri);
    if (!done.empty()) {
        a_response.status = 302;
        a_response.location = done;
        a_response.content_type.clear();
        a_response.body.clear();
    } else {
        a_response.status = 200;
        a_response.body = m_responseHtml;
        a_response.content_type = "text/html";
    }
    if (redirect.state != m_pkce.state) {
        // The expected state stays out of the log: whoever reads it could forge the redirect.
        OAUTH2_LOG(logger::error) << "\n"
                                  << "request state mismatch (" << redirect.state << ")";
        return true;
    }
    if (!redirect.code.empty()) {
        OAUTH2_LOG(logger::debug) << "Redirect request code: (" << redirect.code.size() << " characters)";
        m_tokenRequest.code = redirect.code;
        return false;
    }
    OAUTH2_LOG(logger::error) << "Failed to obtain code - missing";
    return false;
}

std::string OAuth2AuthorizationCodeFlow::getOAuthDoneURI(const std::string& a_doneUri, const std::string& a_error,
                                                         const std::string& a_errorDescription,
                                                         const std::string& a_errorUri)
{
    if (a_doneUri.empty()) {
        OAUTH2_LOG(logger::error) << "Failed to obtain Done URI: URI argument is empty.";
        return {};
    }
    if (a_doneUri.size() > kMaxDoneUriLength) {
        OAUTH2_LOG(logger::error) << "Failed to obtain Done URI: URI length (" << a_doneUri.size()
                                  << ") is longer that expected limit (" << kMaxDoneUriLength << ").";
        return {};
    }
    URL url(a_doneUri);
    if (a_error.empty() && a_errorDescription.empty() && a_errorUri.empty())
        return url.to_string();
    url_query query;
    query.parse(url.query);
    const std::pair<const char*, const std::string*> pairs[] = {
        {"error", &a_error}, {"error_description", &a_errorDescription}, {"error_uri", &a_errorUri}};
    for (const auto& [name, value] : pairs)
        if (!value->empty())
            query.add(name, *value);
    url.query = query.to_string();
    return url.to_string();
}

} // namespace oauth2
