<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>Prüfung nur für diese Sitzung zulassen</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>Prüfung von dieser Website immer zulassen</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>Prüfung nicht zulassen</translation>
    </message>
    <message>
        <source>Security Alert</source>
        <translation>Sicherheitshinweis</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system's configuration.</source>
        <translation>Die Website [URL] versucht, die Konfiguration Ihres Systems zu prüfen.</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>Diese Website ist nicht in Ihrer Liste vertrauenswürdiger Websites.</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>Zertifikatswarnung</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>Möchten Sie fortfahren?</translation>
    </message>
    <message>
        <source>Identity of site [URL] cannot be verified due to following reason(s):</source>
        <translation>Die Identität der Website [URL] kann aus folgenden Gründen nicht überprüft werden:</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>Zertifikat anzeigen...</translation>
    </message>
</context>
<context>
    <name>CertificateViewer</name>
    <message>
        <source>Base64</source>
        <translation>Base64</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>Zertifikat</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>Zertifikatsinformationen</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>Details:</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>Feld</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>Ausgestellt von:</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>Ausgestellt für:</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>Dieses Zertifikat ist für folgende Zwecke bestimmt:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>Gültig ab:</translation>
    </message>
    <message>
        <source>value</source>
        <translation>Wert</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source> - Certificate Warning</source>
        <translation> - Zertifikatswarnung</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - Fehler</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - Information</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - Sicherheitswarnung</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - Warnung</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>Die Anwendung %1 ist bereits in einer anderen Sitzung mit %2 verbunden</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>Alle Anwendungsrichtlinien</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>VPN-Verbindung nur für diese Sitzung zulassen</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>VPN-Verbindung von dieser Website immer zulassen</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>Die Aktualisierung der Anwendung ist fehlgeschlagen: %1.
 Möchten Sie die alte Version weiter verwenden?</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>Softwareaktualisierung auf Version %1 wird installiert&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;HINWEIS: Dadurch werden alle Sitzungen getrennt und die Anwendung wird neu gestartet.&lt;br&gt;HINWEIS: Bitte laden Sie die Seite im Browser nach der Installation neu&lt;/font&gt;</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>Seriennummer des Ausstellers der Zertifizierungsstelle stimmt nicht überein</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>CRL-Signatur</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>Das Zertifikat steht auf der Sperrliste</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>Das Zertifikat wird abgelehnt</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>Dem Zertifikat wird nicht vertraut</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>Kommunikation über HTTP ist nicht erlaubt, bitte verwenden Sie HTTPS</translation>
    </message>
    <message>
        <source>DSA (%1)</source>
        <translation>DSA (%1 Bit)</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>Datenverschlüsselung</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>Nur Entschlüsselung</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>Digitale Signatur</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>VPN-Verbindung nicht zulassen</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>Möchten Sie die Browsereinstellungen bereinigen? Bitte schließen Sie zum Fortfahren alle laufenden Instanzen der Browser Firefox und Chrome:</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>Aktualisierung %1 v%2 wird heruntergeladen</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>Nur Verschlüsselung</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>Garantiert die Identität eines Remotecomputers</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>Aktualisierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>Hostname stimmt nicht überein</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>Die Identität der Website %1 kann aus folgenden Gründen nicht überprüft werden:</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>Ungültiges Zertifikat der Zertifizierungsstelle</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>Ungültiger Verwendungszweck</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>Aussteller nicht gefunden</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>Der öffentliche Schlüssel des Ausstellers konnte nicht dekodiert werden</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>Schlüsselvereinbarung</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>Zertifikatsignatur</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>Schlüsselverschlüsselung</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>Kein Fehler</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>Keine SSL-Unterstützung</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>Kein Zertifikat der Gegenstelle</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>Nichtabstreitbarkeit</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>OCSP-Signatur</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>Pfadlänge überschritten</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>Schützt E-Mail-Nachrichten</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>Bestätigt Ihre Identität gegenüber einem Remotecomputer</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>RSA (%1)</source>
        <translation>RSA (%1 Bit)</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>Dem Zertifikat der Stammzertifizierungsstelle wird nicht vertraut</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>Die Softwareaktualisierung %1 ist verfügbar. Möchten Sie diese Aktualisierung herunterladen?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>Die Signatur der Softwareaktualisierung konnte nicht überprüft werden</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>Das Feld „Gültig bis“ des Zertifikats ist ungültig</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>Das Feld „Gültig ab“ des Zertifikats ist ungültig</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>Das Zertifikat ist noch nicht gültig</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>Das Zertifikat wurde widerrufen</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>Das Zertifikat ist abgelaufen</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>Das Zertifikat ist selbstsigniert</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>Aussteller des Zertifikats stimmt nicht überein</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>Die Signatur des Zertifikats konnte nicht entschlüsselt werden</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>Die Signatur des Zertifikats konnte nicht überprüft werden</translation>
    </message>
    <message>
        <source>The certificate cannot be shown.</source>
        <translation>Das Zertifikat kann nicht angezeigt werden.</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>Dem Zertifikat dieses Servers wird nicht vertraut. Bitte wenden Sie sich an Ihren Systemadministrator.</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system's configuration.</source>
        <translation>Die Website %1 versucht, die Konfiguration Ihres Systems zu prüfen.</translation>
    </message>
    <message>
        <source>The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.</source>
        <translation>Die Website %1 versucht, von Ihrem System aus eine Verbindung zu einem virtuellen privaten Netzwerk (VPN) herzustellen.</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>Zeitstempel</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>Das lokale Zertifikat des Ausstellers ist nicht verfügbar</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>Das erste Zertifikat der Kette kann nicht überprüft werden</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>Nicht näher bezeichneter Fehler</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>Komponenten der Endpunktprüfung werden aktualisiert</translation>
    </message>
</context>
</TS>
