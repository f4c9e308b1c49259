// Opens the IPsec form page in headless Chromium, waits for the stored values
// to be filled in, sets the given fields, submits it and prints as JSON what
// the browser then shows and every request it made on the way (URL, method,
// Referer, body) with the text of every page and reply it received.
//
//   node submit_ipsec_form.mjs FORM_URL VALUES_JSON PROFILE_DIR [TIMEOUT_MS]
import { chromium } from 'playwright-core';
import { launch, recordTraffic } from './browser.mjs';

const [formUrl, valuesJson, profileDir, timeoutArg] = process.argv.slice(2);
const values = JSON.parse(valuesJson);
const timeout = Number(timeoutArg ?? 30000);

const context = await launch(chromium, profileDir, timeout);
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(timeout);
  const traffic = recordTraffic(page);
  await page.goto(formUrl);
  // The page's script has asked tunnelform what is stored and filled it in.
  await page.waitForFunction(() => document.getElementById('load-state').textContent === '');
  const loaded = await page.evaluate(() => ({
    fields: Object.fromEntries(new FormData(document.forms[0])),
    pskState: document.getElementById('psk-state').textContent,
    html: document.documentElement.outerHTML,
  }));

  for (const [name, value] of Object.entries(values)) {
    const field = page.locator(`[name="${name}"]`);
    if ((await field.evaluate((el) => el.tagName)) === 'SELECT') {
      await field.selectOption(value);
    } else {
      await field.fill(value);
    }
  }
  // What the form would send, read back from the page before submitting.
  const typed = await page.evaluate(() => Object.fromEntries(new FormData(document.forms[0])));

  await Promise.all([
    page.waitForURL('**/cgi-bin/tunnelform'),
    page.locator('input[type=submit]').click(),
  ]);
  await page.waitForLoadState('load');
  const shown = {
    url: page.url(),
    title: await page.title(),
    text: await page.locator('body').innerText(),
    html: await page.content(),
    okButton: await page.locator('form input[type=submit][value=OK]').count(),
    formAction: await page.locator('form').first().getAttribute('action'),
  };
  // The confirmation page's OK button leads back to the form.
  await Promise.all([
    page.waitForURL('**/config/ipsec.shtml'),
    page.locator('input[type=submit][value=OK]').click(),
  ]);
  await page.waitForFunction(() => document.getElementById('load-state').textContent === '');
  console.log(JSON.stringify({ loaded, typed, shown, traffic: await traffic.done() }));
} finally {
  await context.close();
}
