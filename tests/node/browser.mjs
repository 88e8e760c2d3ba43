// The user at the browser: Debian's Chromium, driven by playwright-core, signs in at the
// provider's development login page and consents, or takes "[ Cancel ]".
//   node browser.mjs URL consent|cancel
// Prints "BROWSER-DONE final-url" or "BROWSER-ERROR text".
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [url, mode] = process.argv.slice(2);
// Names other than the page's own host and the loopback ones resolve to nothing at once: the
// pages' outside resources (fonts) are never looked up or fetched.
const resolverRules = ['MAP * ~NOTFOUND', `EXCLUDE ${new URL(url).hostname}`, 'EXCLUDE localhost',
  'EXCLUDE 127.0.0.1', 'EXCLUDE ::1', 'EXCLUDE [::1]'].join(', ');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    // The test CA is what the library under test trusts; the browser is only the user's hands.
    ignoreHTTPSErrors: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', `--host-resolver-rules=${resolverRules}`],
  });
  const page = context.pages()[0] || await context.newPage();
  await page.goto(url);
  await page.fill('input[name=login]', 'alice');
  await page.fill('input[name=password]', 'any');
  await page.click('button[type=submit]');
  await page.waitForSelector('form button[type=submit], a');
  const leaving = page.waitForURL((u) => !u.href.startsWith(new URL(url).origin) || u.pathname.startsWith('/done'),
    { timeout: 20000 });
  if (mode === 'cancel')
    await page.click('text=[ Cancel ]');
  else
    await page.click('button[type=submit]');
  await leaving;
  await page.waitForLoadState('load');
  console.log(`BROWSER-DONE ${page.url()}`);
} catch (e) {
  console.log(`BROWSER-ERROR ${e.message}`);
  process.exitCode = 1;
} finally {
  if (context)
    await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
