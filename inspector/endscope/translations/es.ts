<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>Permitir la inspección solo para esta sesión</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>Permitir siempre la inspección desde este sitio</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>No permitir la inspección</translation>
    </message>
    <message>
        <source>Security Alert</source>
        <translation>Alerta de seguridad</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system's configuration.</source>
        <translation>El sitio [URL] está intentando inspeccionar la configuración de su sistema.</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>Este sitio no está en su lista de sitios de confianza.</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>Advertencia de certificado</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>¿Desea continuar?</translation>
    </message>
    <message>
        <source>Identity of site [URL] cannot be verified due to following reason(s):</source>
        <translation>No se puede comprobar la identidad del sitio [URL] por los siguientes motivos:</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>Ver certificado...</translation>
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
        <translation>Certificado</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>Información del certificado</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Detalles</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>Detalles:</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>Campo</translation>
    </message>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>Id.</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>Emitido por:</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>Emitido para:</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>Este certificado está destinado a los siguientes propósitos:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>Válido desde:</translation>
    </message>
    <message>
        <source>value</source>
        <translation>Valor</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source> - Certificate Warning</source>
        <translation> - Advertencia de certificado</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - Error</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - Información</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - Advertencia de seguridad</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - Advertencia</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>La aplicación %1 ya está conectada a %2 en otra sesión</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>Todas las directivas de aplicación</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>Permitir la conexión VPN solo para esta sesión</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>Permitir siempre la conexión VPN desde este sitio</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>Error al actualizar la aplicación: %1.
 ¿Desea seguir usando la versión anterior?</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>Aplicando la actualización de software a la versión %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;NOTA: Se desconectarán todas las sesiones y se reiniciará la aplicación.&lt;br&gt;NOTA: Actualice el navegador después de la instalación&lt;/font&gt;</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>El número de serie del emisor de la CA no coincide</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>Firma de CRL</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>El certificado está en la lista negra</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>El certificado ha sido rechazado</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>El certificado no es de confianza</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>No se permite la comunicación a través de HTTP; utilice HTTPS</translation>
    </message>
    <message>
        <source>DSA (%1)</source>
        <translation>DSA (%1 bits)</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>Cifrado de datos</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>Solo descifrar</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>Firma digital</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>No permitir la conexión VPN</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>¿Desea limpiar las preferencias del navegador? Cierre todas las instancias en ejecución de los navegadores Firefox y Chrome para continuar:</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>Descargando la actualización de %1 v%2</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>Solo cifrar</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>Garantiza la identidad de un equipo remoto</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>Error al actualizar</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ayuda</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>El nombre de host no coincide</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>No se puede comprobar la identidad del sitio %1 por los siguientes motivos:</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>Certificado de CA no válido</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>Propósito no válido</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>No se encontró el emisor</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>Error al descodificar la clave pública del emisor</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>Acuerdo de claves</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>Firma de certificados</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>Cifrado de claves</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>Sin errores</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>No se admite SSL</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>No hay certificado del par</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>No repudio</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>Firma OCSP</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>Se superó la longitud de la ruta</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>Protege los mensajes de correo electrónico</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>Demuestra su identidad a un equipo remoto</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>RSA (%1)</source>
        <translation>RSA (%1 bits)</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>El certificado de la CA raíz no es de confianza</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>Está disponible la actualización de software %1. ¿Desea descargarla?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>No se pudo comprobar la firma de la actualización de software</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>El campo «No válido después de» del certificado no es válido</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>El campo «No válido antes de» del certificado no es válido</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>El certificado todavía no es válido</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>El certificado ha sido revocado</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>El certificado ha caducado</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>El certificado está autofirmado</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>El emisor del certificado no coincide</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>Error al descifrar la firma del certificado</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>Error al comprobar la firma del certificado</translation>
    </message>
    <message>
        <source>The certificate cannot be shown.</source>
        <translation>No se puede mostrar el certificado.</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>El certificado de este servidor no es de confianza. Póngase en contacto con el administrador del sistema.</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system's configuration.</source>
        <translation>El sitio %1 está intentando inspeccionar la configuración de su sistema.</translation>
    </message>
    <message>
        <source>The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.</source>
        <translation>El sitio %1 está intentando iniciar una conexión de red privada virtual (VPN) desde su sistema.</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>Marca de tiempo</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Volver a intentarlo</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>No se puede obtener el certificado del emisor local</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>No se puede comprobar el primer certificado de la cadena</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconocido</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>Error no especificado</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>Actualizando los componentes de inspección de puntos finales</translation>
    </message>
</context>
</TS>
