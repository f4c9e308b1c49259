// Opens a page in headless Chromium and waits until the browser has gone on
// to a URL matching WAIT_FOR (a glob; the page's own doing, such as a form
// that submits itself), then prints as JSON the page shown and every request
// made on the way.
//
//   node visit_page.mjs URL WAIT_FOR PROFILE_DIR [TIMEOUT_MS]
import { chromium } from 'playwright-core';
import { launch, recordTraffic } from './browser.mjs';

const [url, waitFor, profileDir, timeoutArg] = process.argv.slice(2);
const timeout = Number(timeoutArg ?? 30000);

const context = await launch(chromium, profileDir, timeout);
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(timeout);
  const traffic = recordTraffic(page);
  await Promise.all([page.waitForURL(waitFor), page.goto(url)]);
  await page.waitForLoadState('load');
  const shown = { url: page.url(), text: await page.locator('body').innerText() };
  console.log(JSON.stringify({ shown, traffic: await traffic.done() }));
} finally {
  await context.close();
}
