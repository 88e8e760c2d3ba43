// The OAuth 2.0 settings of a gateway profile. A null text stands for a missing element;
// oauth2Configured is true only when the provider URI, the client id and the scopes are there.
// Shared (std::shared_ptr) between the profile and whoever uses it, as the platform retains it.
#pragma once

#include <QString>

#include <QtGlobal>

class OAuth2Config {
public:
    bool oauth2Configured() const { return m_bConfigured; }
    void setOauth2Configured(bool a_bConfigured) { m_bConfigured = a_bConfigured; }
    // May be relative, beginning with "/"; the front end makes it absolute in place.
    QString doneUri() const { return m_doneUri; }
    void setDoneUri(const QString& a_uri) { m_doneUri = a_uri; }
    QString openIdUri() const { return m_openIdUri; }
    void setOpenIdUri(const QString& a_uri) { m_openIdUri = a_uri; }
    QString clientId() const { return m_clientId; }
    void setClientId(const QString& a_id) { m_clientId = a_id; }
    QString scopes() const { return m_scopes; }
    void setScopes(const QString& a_scopes) { m_scopes = a_scopes; }
    QString clientSecret() const { return m_clientSecret; }
    void setClientSecret(const QString& a_secret) { m_clientSecret = a_secret; }
    QString userinfoEndpoint() const { return m_userinfoEndpoint; }
    void setUserinfoEndpoint(const QString& a_uri) { m_userinfoEndpoint = a_uri; }
    QString authorizationEndpoint() const { return m_authorizationEndpoint; }
    void setAuthorizationEndpoint(const QString& a_uri) { m_authorizationEndpoint = a_uri; }
    QString tokenEndpoint() const { return m_tokenEndpoint; }
    void setTokenEndpoint(const QString& a_uri) { m_tokenEndpoint = a_uri; }
    qint64 discoveryInterval() const { return m_discoveryInterval; }
    void setDiscoveryInterval(qint64 a_seconds) { m_discoveryInterval = a_seconds; }

private:
    bool m_bConfigured = false;
    QString m_doneUri;
    QString m_openIdUri;
    QString m_clientId;
    QString m_scopes;
    QString m_clientSecret;
    QString m_userinfoEndpoint;
    QString m_authorizationEndpoint;
    QString m_tokenEndpoint;
    qint64 m_discoveryInterval = 0;
};
