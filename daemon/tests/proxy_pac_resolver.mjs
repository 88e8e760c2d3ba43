// Answers FindProxyForURL of a PAC file with the npm package pac-resolver (QuickJS):
// node proxy_pac_resolver.mjs <modules folder> <pac file>, then lines "URL HOST" on standard
// input; one answer line each.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import readline from 'node:readline';

const [modules, pacFile] = process.argv.slice(2);
const require = createRequire(modules + '/');
const { createPacResolver } = await import(pathToFileURL(require.resolve('pac-resolver')).href);
const { QuickJS } = await import(pathToFileURL(require.resolve('quickjs-wasi')).href);
const qjs = await QuickJS.create({ wasm: readFileSync(require.resolve('quickjs-wasi/quickjs.wasm')) });
const find = createPacResolver(qjs, readFileSync(pacFile, 'utf8'));
const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  const [url, host] = line.split(' ');
  console.log(await find(url, host));
}
