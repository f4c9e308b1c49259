// Opens the IPsec form page in headless Chromium, fills every field with the
// given values, submits it and prints what the browser then shows, as JSON.
//
//   node submit_ipsec_form.mjs FORM_URL VALUES_JSON PROFILE_DIR [TIMEOUT_MS]
import { chromium } from 'playwright-core';

const [formUrl, valuesJson, profileDir, timeoutArg] = process.argv.slice(2);
const values = JSON.parse(valuesJson);
const timeout = Number(timeoutArg ?? 30000);

const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  chromiumSandbox: false,
  timeout,
  args: [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-proxy-server',
  ],
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(timeout);
  await page.goto(formUrl);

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
    page.waitForURL('**/cgi-bin/tunnelform?**'),
    page.locator('input[type=submit]').click(),
  ]);
  await page.waitForLoadState('load');
  const shown = {
    url: page.url(),
    title: await page.title(),
    text: await page.locator('body').innerText(),
    okButton: await page.locator('form input[type=submit][value=OK]').count(),
    formAction: await page.locator('form').first().getAttribute('action'),
  };
  console.log(JSON.stringify({ typed, shown }));
} finally {
  await context.close();
}
