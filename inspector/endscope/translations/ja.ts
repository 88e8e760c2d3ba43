<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>このセッションに限り検査を許可する</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>このサイトからの検査を常に許可する</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>検査を許可しない</translation>
    </message>
    <message>
        <source>Security Alert</source>
        <translation>セキュリティの警告</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system's configuration.</source>
        <translation>サイト [URL] がシステムの構成を検査しようとしています。</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>このサイトは信頼済みサイトの一覧にありません。</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>証明書の警告</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>続行しますか?</translation>
    </message>
    <message>
        <source>Identity of site [URL] cannot be verified due to following reason(s):</source>
        <translation>次の理由により、サイト [URL] の ID を確認できません:</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>証明書の表示...</translation>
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
        <translation>証明書</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>証明書の情報</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>詳細</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>詳細:</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>フィールド</translation>
    </message>
    <message>
        <source>General</source>
        <translation>全般</translation>
    </message>
    <message>
        <source>Id</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>発行者:</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>発行先:</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>この証明書の目的:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>有効期間:</translation>
    </message>
    <message>
        <source>value</source>
        <translation>値</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source> - Certificate Warning</source>
        <translation> - 証明書の警告</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - エラー</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - 情報</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - セキュリティの警告</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - 警告</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>%1 アプリケーションは別のセッションで既に %2 に接続されています</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>すべてのアプリケーション ポリシー</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>このセッションに限り VPN 接続を許可する</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>このサイトからの VPN 接続を常に許可する</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>アプリケーションの更新に失敗しました: %1。
 古いバージョンを引き続き使用しますか?</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>ソフトウェア更新バージョン %1 を適用しています&lt;br&gt;&lt;br&gt;&lt;font size='2'&gt;注意: すべてのセッションが切断され、アプリケーションが再起動します。&lt;br&gt;注意: インストール後にブラウザーを更新してください&lt;/font&gt;</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>CA 発行者のシリアル番号が一致しません</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>CRL 署名</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>証明書はブラックリストに登録されています</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>証明書は拒否されました</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>証明書は信頼されていません</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>HTTP による通信は許可されていません。HTTPS を使用してください</translation>
    </message>
    <message>
        <source>DSA (%1)</source>
        <translation>DSA (%1 ビット)</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>データの暗号化</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>復号のみ</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>デジタル署名</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>VPN 接続を許可しない</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>ブラウザーの設定をクリーンアップしますか? 続行するには、実行中の Firefox と Chrome ブラウザーをすべて閉じてください:</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>%1 の更新 v%2 をダウンロードしています</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>暗号化のみ</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>リモート コンピューターの ID を保証する</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>更新に失敗しました</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>ヘルプ</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>ホスト名が一致しません</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>次の理由により、サイト %1 の ID を確認できません:</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>無効な CA 証明書</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>無効な目的</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>発行者が見つかりません</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>発行者の公開キーをデコードできませんでした</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>キー共有</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>証明書の署名</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>キーの暗号化</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>エラーはありません</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>SSL はサポートされていません</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>ピアの証明書がありません</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>否認防止</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>OCSP 署名</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>パスの長さを超えました</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>電子メール メッセージを保護する</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>リモート コンピューターに ID を証明する</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>終了</translation>
    </message>
    <message>
        <source>RSA (%1)</source>
        <translation>RSA (%1 ビット)</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>ルート CA 証明書は信頼されていません</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>ソフトウェア更新 %1 を利用できます。この更新をダウンロードしますか?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>ソフトウェア更新の署名を検証できませんでした</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>証明書の有効期間終了 (Not After) フィールドが無効です</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>証明書の有効期間開始 (Not Before) フィールドが無効です</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>証明書はまだ有効ではありません</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>証明書は失効しています</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>証明書の有効期限が切れています</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>証明書は自己署名されています</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>証明書の発行者が一致しません</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>証明書の署名を復号できませんでした</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>証明書の署名を検証できませんでした</translation>
    </message>
    <message>
        <source>The certificate cannot be shown.</source>
        <translation>証明書を表示できません。</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>このサーバーの証明書は信頼されていません。システム管理者に問い合わせてください。</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system's configuration.</source>
        <translation>サイト %1 がシステムの構成を検査しようとしています。</translation>
    </message>
    <message>
        <source>The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.</source>
        <translation>サイト %1 がこのシステムから仮想プライベート ネットワーク (VPN) 接続を開始しようとしています。</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>タイム スタンプ</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>再試行</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>ローカルの発行者証明書を取得できません</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>チェーンの最初の証明書を検証できません</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>不明なエラー</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>エンドポイント検査コンポーネントを更新しています</translation>
    </message>
</context>
</TS>
