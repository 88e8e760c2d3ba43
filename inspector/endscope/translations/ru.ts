<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>Разрешить проверку только для этого сеанса</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>Всегда разрешать проверку с этого сайта</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>Не разрешать проверку</translation>
    </message>
    <message>
        <source>Security Alert</source>
        <translation>Оповещение системы безопасности</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system's configuration.</source>
        <translation>Сайт [URL] пытается проверить конфигурацию вашей системы.</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>Этого сайта нет в вашем списке надёжных сайтов.</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>Предупреждение о сертификате</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>Продолжить?</translation>
    </message>
    <message>
        <source>Identity of site [URL] cannot be verified due to following reason(s):</source>
        <translation>Не удаётся подтвердить подлинность сайта [URL] по следующим причинам:</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>Просмотреть сертификат...</translation>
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
        <translation>Сертификат</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>Сведения о сертификате</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Состав</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>Подробности:</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>Поле</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>ИД</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>Кем выдан:</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>Кому выдан:</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>Этот сертификат предназначен для:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>Действителен с:</translation>
    </message>
    <message>
        <source>value</source>
        <translation>Значение</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source> - Certificate Warning</source>
        <translation> - Предупреждение о сертификате</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - Ошибка</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - Информация</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - Предупреждение системы безопасности</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - Предупреждение</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>Приложение %1 уже подключено к %2 в другом сеансе</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>Все политики применения</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>Разрешить VPN-подключение только для этого сеанса</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>Всегда разрешать VPN-подключение с этого сайта</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>Не удалось обновить приложение: %1.
 Продолжить работу со старой версией?</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>Применяется обновление программного обеспечения до версии %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;ПРИМЕЧАНИЕ. Все сеансы будут отключены, приложение будет перезапущено.&lt;br&gt;ПРИМЕЧАНИЕ. После установки обновите страницу в браузере&lt;/font&gt;</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>Несовпадение серийного номера издателя ЦС</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>Подписывание списка отзыва (CRL)</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>Сертификат внесён в чёрный список</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>Сертификат отклонён</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>Сертификат не является доверенным</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>Обмен данными по HTTP запрещён, используйте HTTPS</translation>
    </message>
    <message>
        <source>DSA (%1)</source>
        <translation>DSA (%1 бит)</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>Шифрование данных</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>Только расшифрование</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>Цифровая подпись</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>Не разрешать VPN-подключение</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>Выполнить очистку настроек браузеров? Чтобы продолжить, закройте все запущенные экземпляры браузеров Firefox и Chrome:</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>Загрузка обновления %1 v%2</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>Только шифрование</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>Гарантирует подлинность удалённого компьютера</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>Не удалось выполнить обновление</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>Несовпадение имени узла</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>Не удаётся подтвердить подлинность сайта %1 по следующим причинам:</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>Недействительный сертификат ЦС</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>Недопустимое назначение</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>Издатель не найден</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>Не удалось декодировать открытый ключ издателя</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>Согласование ключей</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>Подписывание сертификатов</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>Шифрование ключей</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>Нет ошибок</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>Нет поддержки SSL</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>Нет сертификата узла</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>Неотрекаемость</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>Подписывание OCSP</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>Превышена длина пути</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>Защищает сообщения электронной почты</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>Подтверждает вашу подлинность удалённому компьютеру</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>RSA (%1)</source>
        <translation>RSA (%1 бит)</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>Корневой сертификат ЦС не является доверенным</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>Доступно обновление программного обеспечения %1. Загрузить это обновление?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>Не удалось проверить подпись обновления программного обеспечения</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>Недопустимое поле «Действителен по» сертификата</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>Недопустимое поле «Действителен с» сертификата</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>Сертификат ещё не действителен</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>Сертификат отозван</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>Срок действия сертификата истёк</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>Сертификат является самозаверяющим</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>Несовпадение издателя сертификата</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>Не удалось расшифровать подпись сертификата</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>Не удалось проверить подпись сертификата</translation>
    </message>
    <message>
        <source>The certificate cannot be shown.</source>
        <translation>Не удаётся показать сертификат.</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>Сертификат этого сервера не является доверенным. Обратитесь к системному администратору.</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system's configuration.</source>
        <translation>Сайт %1 пытается проверить конфигурацию вашей системы.</translation>
    </message>
    <message>
        <source>The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.</source>
        <translation>Сайт %1 пытается установить с вашего компьютера подключение к виртуальной частной сети (VPN).</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>Установка метки времени</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторить попытку</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>Не удаётся получить локальный сертификат издателя</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>Не удаётся проверить первый сертификат цепочки</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Неизвестно</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>Обновление компонентов проверки конечной точки</translation>
    </message>
</context>
</TS>
