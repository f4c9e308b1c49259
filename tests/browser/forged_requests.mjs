// The administrator's browser as in the field: logs in to the device once
// (the login then saved in the browser, as after the login prompt), then
// opens each page of a list, one at a time, and records every request the
// browser sends to a CGI program of the device on the way, with the status
// it got. Last, when asked, saves the device's own IPsec page and Serial
// page like a person.
//
//   node forged_requests.mjs CONFIG_JSON PROFILE_DIR [TIMEOUT_MS]
//
// CONFIG_JSON: {"logins": [URL with user:password@...], "visits": [{"name",
// "url", "expect": number of CGI requests to wait for}], "own": {"ipsec":
// URL, "serial": URL} or null, "args": [extra Chromium flags]}.
import { chromium } from 'playwright-core';

const [configText, profileDir, timeoutArg] = process.argv.slice(2);
const config = JSON.parse(configText);
const timeout = Number(timeoutArg ?? 30000);
const settle = Math.min(2000, timeout / 10);

const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  chromiumSandbox: false,
  timeout,
  args: [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-proxy-server', ...(config.args ?? []),
  ],
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const seen = [];
context.on('response', async (response) => {
  const request = response.request();
  if (!new URL(request.url()).pathname.startsWith('/cgi-bin/')) return;
  seen.push({
    url: request.url(), method: request.method(), status: response.status(),
    headers: await request.allHeaders().catch(() => request.headers()),
  });
});
context.on('requestfailed', (request) => {
  if (!new URL(request.url()).pathname.startsWith('/cgi-bin/')) return;
  seen.push({ url: request.url(), method: request.method(), status: 0,
    error: request.failure()?.errorText ?? '', headers: request.headers() });
});

async function waitFor(count) {
  const deadline = Date.now() + timeout;
  while (seen.length < count && Date.now() < deadline) await sleep(50);
  await sleep(settle);  // anything later the page still sends
}

const result = { logins: [], visits: {}, own: null };
try {
  for (const url of config.logins) {
    const page = await context.newPage();
    const reply = await page.goto(url);
    result.logins.push(reply ? reply.status() : 0);
    await page.close();
  }
  for (const visit of config.visits) {
    seen.length = 0;
    const page = await context.newPage();
    page.setDefaultTimeout(timeout);
    await page.goto(visit.url).catch(() => {});
    await waitFor(visit.expect ?? 1);
    result.visits[visit.name] = [...seen];
    for (const open of context.pages()) await open.close();
  }
  if (config.own) {
    seen.length = 0;
    const page = await context.newPage();
    page.setDefaultTimeout(timeout);
    await page.goto(config.own.ipsec);
    await page.waitForFunction(() => document.getElementById('load-state').textContent === '');
    await page.fill('#rip', '192.0.2.1');
    await page.fill('#psk', 'own-page-key');
    await Promise.all([page.waitForURL('**/cgi-bin/tunnelform'), page.click('input[type=submit]')]);
    const ipsec = await page.locator('body').innerText();
    await page.goto(config.own.serial);
    await page.waitForFunction(() => document.getElementById('load-state').textContent === '' ||
      document.getElementById('load-state').textContent.startsWith('No [Serial]'));
    await page.fill('#port', '4321');
    await Promise.all([page.waitForURL('**/cgi-bin/gatewayform'), page.click('#save')]);
    const serial = await page.locator('body').innerText();
    await Promise.all([page.waitForURL('**/cgi-bin/gatewayform'), page.click('#restart')]);
    const restart = await page.locator('body').innerText();
    result.own = { ipsec, serial, restart, requests: [...seen] };
  }
  console.log(JSON.stringify(result));
} finally {
  await context.close();
}
