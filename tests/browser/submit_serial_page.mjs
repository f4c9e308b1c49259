// Opens the Serial settings page in headless Chromium, waits for the stored
// values to be filled in, sets the given fields and saves; with "restart",
// then presses the Restart button of the page that answers. Prints as JSON
// what the page loaded (its form's fields, the text of each section part),
// each page shown and every request made on the way.
//
//   node submit_serial_page.mjs PAGE_URL VALUES_JSON PROFILE_DIR TIMEOUT_MS [restart]
import { chromium } from 'playwright-core';
import { launch, recordTraffic } from './browser.mjs';

const [pageUrl, valuesJson, profileDir, timeoutArg, then] = process.argv.slice(2);
const values = JSON.parse(valuesJson);
const timeout = Number(timeoutArg ?? 30000);

const shownPage = async (page) => ({
  url: page.url(),
  text: await page.locator('body').innerText(),
});

const context = await launch(chromium, profileDir, timeout);
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(timeout);
  const traffic = recordTraffic(page);
  await page.goto(pageUrl);
  // The page's script has asked gatewayform what is stored and filled it in.
  await page.waitForFunction(() => document.getElementById('load-state').textContent === '');
  const loaded = await page.evaluate(
    () => Object.fromEntries(new FormData(document.getElementById('serial'))));
  const sections = await page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll('fieldset[data-section]')].map(
      (part) => [part.dataset.section, part.innerText])));

  for (const [name, value] of Object.entries(values)) {
    const field = page.locator(`#serial [name="${name}"]`);
    if ((await field.evaluate((el) => el.tagName)) === 'SELECT') {
      await field.selectOption(value);
    } else {
      await field.fill(value);
    }
  }
  await Promise.all([page.waitForURL('**/cgi-bin/gatewayform'), page.locator('#save').click()]);
  await page.waitForLoadState('load');
  const saved = await shownPage(page);

  let restarted = null;
  if (then === 'restart') {
    await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/cgi-bin/gatewayform') &&
                                  r.request().method() === 'POST'),
      page.locator('#restart').click(),
    ]);
    await page.waitForLoadState('load');
    restarted = await shownPage(page);
  }
  console.log(JSON.stringify({ loaded, sections, saved, restarted,
                               traffic: await traffic.done() }));
} finally {
  await context.close();
}
