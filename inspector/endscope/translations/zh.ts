<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>仅在此会话中允许检查</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>始终允许来自此站点的检查</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>不允许检查</translation>
    </message>
    <message>
        <source>Security Alert</source>
        <translation>安全警报</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system's configuration.</source>
        <translation>站点 [URL] 正在尝试检查你的系统配置。</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>此站点不在你的受信任站点列表中。</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>证书警告</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>是否继续？</translation>
    </message>
    <message>
        <source>Identity of site [URL] cannot be verified due to following reason(s):</source>
        <translation>由于以下原因，无法验证站点 [URL] 的身份：</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>查看证书...</translation>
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
        <translation>证书</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>证书信息</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>详细信息</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>详细信息：</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>字段</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>颁发者：</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>颁发给：</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>此证书的预期目的如下：</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>有效期从：</translation>
    </message>
    <message>
        <source>value</source>
        <translation>值</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source> - Certificate Warning</source>
        <translation> - 证书警告</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - 错误</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - 信息</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - 安全警告</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - 警告</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>%1 应用程序已在另一个会话中连接到 %2</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>所有应用程序策略</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>仅在此会话中允许 VPN 连接</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>始终允许来自此站点的 VPN 连接</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>应用程序更新失败：%1。
 是否继续使用旧版本？</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>正在应用软件更新版本 %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;注意：这将断开所有会话并重新启动应用程序。&lt;br&gt;注意：安装后请刷新浏览器&lt;/font&gt;</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>CA 颁发者序列号不匹配</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>CRL 签名</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>证书已被列入黑名单</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>证书被拒绝</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>证书不受信任</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>不允许通过 HTTP 通信，请使用 HTTPS</translation>
    </message>
    <message>
        <source>DSA (%1)</source>
        <translation>DSA (%1 位)</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>数据加密</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>仅解密</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>数字签名</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>不允许 VPN 连接</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>是否要清理浏览器首选项？请关闭所有正在运行的 Firefox 和 Chrome 浏览器以继续：</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>正在下载 %1 更新 v%2</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>仅加密</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>确保远程计算机的身份</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>更新失败</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>主机名不匹配</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>由于以下原因，无法验证站点 %1 的身份：</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>无效的 CA 证书</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>无效的用途</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>找不到颁发者</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>颁发者公钥解码失败</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>密钥协商</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>证书签名</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>密钥加密</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>没有错误</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>不支持 SSL</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>没有对等证书</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>不可否认</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>OCSP 签名</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>超出路径长度</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>保护电子邮件消息</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>向远程计算机证明你的身份</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>RSA (%1)</source>
        <translation>RSA (%1 位)</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>根 CA 证书不受信任</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>有可用的软件更新 %1。是否下载此更新？</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>无法验证软件更新的签名</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>证书的“有效期截止”字段无效</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>证书的“有效期起始”字段无效</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>证书尚未生效</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>证书已被吊销</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>证书已过期</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>证书为自签名证书</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>证书颁发者不匹配</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>证书签名解密失败</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>证书签名验证失败</translation>
    </message>
    <message>
        <source>The certificate cannot be shown.</source>
        <translation>无法显示证书。</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>此服务器的证书不受信任。请联系系统管理员。</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system's configuration.</source>
        <translation>站点 %1 正在尝试检查你的系统配置。</translation>
    </message>
    <message>
        <source>The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.</source>
        <translation>站点 %1 正在尝试从你的系统启动虚拟专用网络 (VPN) 连接。</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>时间戳</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>无法获取本地颁发者证书</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>无法验证链中的第一个证书</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>未指定的错误</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>正在更新终端检查组件</translation>
    </message>
</context>
</TS>
