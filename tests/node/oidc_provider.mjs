// The OpenID Connect provider the OAuth 2.0 library's tests run against, over HTTPS.
//   node oidc_provider.mjs PORT CERT KEY [ACCESS_TOKEN_TTL]
// Prints "READY" once it listens on 127.0.0.1:PORT; then one line per request ("REQ method
// path"), per token grant ("GRANT type" or "GRANT-ERROR type error") and per done page
// ("DONE target").
import fs from 'node:fs';
import https from 'node:https';
import Provider from 'oidc-provider';

const [port, certFile, keyFile, ttlText] = process.argv.slice(2);
const accessTtl = Number(ttlText || 600);
const issuer = `https://idp.test:${port}`;
const loopbacks = ['http://localhost/', 'http://127.0.0.1/', 'http://[::1]/'];

const provider = new Provider(issuer, {
  clients: [
    {
      client_id: 'native-app',
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      redirect_uris: loopbacks,
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
    },
    {
      client_id: 'secret-app',
      client_secret: 'secret-app-password',
      application_type: 'native',
      token_endpoint_auth_method: 'client_secret_post',
      redirect_uris: loopbacks,
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
    },
  ],
  scopes: ['openid', 'offline_access'],
  pkce: { required: () => true },
  // Without prompt=consent (the library sends none) the provider drops offline_access, so
  // refresh tokens go to every client that may use the grant.
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
  ttl: { AccessToken: accessTtl, IdToken: accessTtl, RefreshToken: 3600 },
  cookies: { keys: ['test-cookie-key-0123456789'] },
  features: { devInteractions: { enabled: true } },
});
provider.on('grant.success', (ctx) => console.log(`GRANT ${ctx.oidc.params.grant_type}`));
provider.on('grant.error', (ctx, err) => console.log(`GRANT-ERROR ${ctx.oidc.params?.grant_type} ${err.error}`));
provider.on('server_error', (ctx, err) => console.log(`SERVER-ERROR ${err}`));

const app = provider.callback();
const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, (req, res) => {
  console.log(`REQ ${req.method} ${req.url}`);
  if (req.url.startsWith('/done')) {
    console.log(`DONE ${req.url}`);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<html><body>done</body></html>');
    return;
  }
  app(req, res);
});
server.listen(Number(port), '127.0.0.1', () => console.log('READY'));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
