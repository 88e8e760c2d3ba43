<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>Autoriser l'inspection pour cette session uniquement</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>Toujours autoriser l'inspection depuis ce site</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>Ne pas autoriser l'inspection</translation>
    </message>
    <message>
        <source>Security Alert</source>
        <translation>Alerte de sécurité</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system's configuration.</source>
        <translation>Le site [URL] tente d'inspecter la configuration de votre système.</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>Ce site ne figure pas dans votre liste de sites approuvés.</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>Avertissement de certificat</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>Voulez-vous continuer ?</translation>
    </message>
    <message>
        <source>Identity of site [URL] cannot be verified due to following reason(s):</source>
        <translation>L'identité du site [URL] ne peut pas être vérifiée pour la ou les raisons suivantes :</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>Afficher le certificat...</translation>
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
        <translation>Certificat</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>Informations sur le certificat</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Détails</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>Détails :</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>Champ</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>Délivré par :</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>Délivré à :</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>Ce certificat est destiné aux objectifs suivants :</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>Valide à partir du :</translation>
    </message>
    <message>
        <source>value</source>
        <translation>Valeur</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source> - Certificate Warning</source>
        <translation> - Avertissement de certificat</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - Erreur</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - Information</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - Avertissement de sécurité</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - Avertissement</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>L'application %1 est déjà connectée à %2 dans une autre session</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>Toutes les stratégies d'application</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>Autoriser la connexion VPN pour cette session uniquement</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>Toujours autoriser la connexion VPN depuis ce site</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>La mise à jour de l'application a échoué : %1.
 Voulez-vous continuer à utiliser l'ancienne version ?</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>Application de la mise à jour logicielle version %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;REMARQUE : toutes les sessions seront déconnectées et l'application redémarrera.&lt;br&gt;REMARQUE : actualisez le navigateur après l'installation&lt;/font&gt;</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>Le numéro de série de l'émetteur de l'autorité de certification ne correspond pas</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>Signature de la liste de révocation (CRL)</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>Le certificat figure sur la liste noire</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>Le certificat est rejeté</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>Le certificat n'est pas approuvé</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>La communication via HTTP n'est pas autorisée, veuillez utiliser HTTPS</translation>
    </message>
    <message>
        <source>DSA (%1)</source>
        <translation>DSA (%1 bits)</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>Chiffrement des données</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>Déchiffrement uniquement</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>Signature numérique</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>Ne pas autoriser la connexion VPN</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>Voulez-vous nettoyer les préférences des navigateurs ? Veuillez fermer toutes les instances en cours des navigateurs Firefox et Chrome pour continuer :</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>Téléchargement de la mise à jour %1 v%2</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>Chiffrement uniquement</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>Garantit l'identité d'un ordinateur distant</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>Échec de la mise à jour</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>Le nom d'hôte ne correspond pas</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>L'identité du site %1 ne peut pas être vérifiée pour la ou les raisons suivantes :</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>Certificat d'autorité de certification non valide</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>Objectif non valide</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>Émetteur introuvable</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>Échec du décodage de la clé publique de l'émetteur</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>Accord de clé</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>Signature de certificat</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>Chiffrement de clé</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>Aucune erreur</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>SSL non pris en charge</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>Aucun certificat du pair</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>Non-répudiation</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>Signature OCSP</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>Longueur de chemin dépassée</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>Protège les messages électroniques</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>Prouve votre identité auprès d'un ordinateur distant</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>RSA (%1)</source>
        <translation>RSA (%1 bits)</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>Le certificat de l'autorité racine n'est pas approuvé</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>La mise à jour logicielle %1 est disponible. Voulez-vous la télécharger ?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>Impossible de vérifier la signature de la mise à jour logicielle</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>Le champ « Non valide après » du certificat n'est pas valide</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>Le champ « Non valide avant » du certificat n'est pas valide</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>Le certificat n'est pas encore valide</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>Le certificat a été révoqué</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>Le certificat a expiré</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>Le certificat est auto-signé</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>L'émetteur du certificat ne correspond pas</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>Échec du déchiffrement de la signature du certificat</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>Échec de la vérification de la signature du certificat</translation>
    </message>
    <message>
        <source>The certificate cannot be shown.</source>
        <translation>Le certificat ne peut pas être affiché.</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>Le certificat de ce serveur n'est pas approuvé. Veuillez contacter votre administrateur système.</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system's configuration.</source>
        <translation>Le site %1 tente d'inspecter la configuration de votre système.</translation>
    </message>
    <message>
        <source>The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.</source>
        <translation>Le site %1 tente d'établir une connexion de réseau privé virtuel (VPN) depuis votre système.</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>Horodatage</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Réessayer</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>Impossible d'obtenir le certificat de l'émetteur local</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>Impossible de vérifier le premier certificat de la chaîne</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Inconnu</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>Erreur non spécifiée</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>Mise à jour des composants d'inspection des terminaux</translation>
    </message>
</context>
</TS>
