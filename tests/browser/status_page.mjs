// Opens the gateway's status page in headless Chromium, waits until it shows
// a state containing EXPECTED, saves a screenshot of it to SCREENSHOT and
// prints as JSON the text the page shows.
//
//   node status_page.mjs PAGE_URL EXPECTED PROFILE_DIR TIMEOUT_MS SCREENSHOT
import { chromium } from 'playwright-core';
import { launch } from './browser.mjs';

const [pageUrl, expected, profileDir, timeoutArg, screenshot] = process.argv.slice(2);
const timeout = Number(timeoutArg ?? 30000);

const context = await launch(chromium, profileDir, timeout);
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(timeout);
  await page.goto(pageUrl);
  // The page asks again every few seconds; Refresh asks at once.
  await page.waitForFunction((want) => {
    const state = document.getElementById('state').textContent;
    if (!state.includes(want)) document.getElementById('refresh').click();
    return state.includes(want);
  }, expected, { polling: 500 });
  await page.screenshot({ path: screenshot, fullPage: true });
  const rows = await page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll('#status td[id]')].map((td) => [td.id, td.textContent])));
  console.log(JSON.stringify({ text: await page.locator('body').innerText(), rows }));
} finally {
  await context.close();
}
