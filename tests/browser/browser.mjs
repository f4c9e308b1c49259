// What the browser scripts share: Debian's Chromium started headless with a
// profile of its own, and a record of the traffic of a page.
export async function launch(chromium, profileDir, timeout) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    timeout,
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-proxy-server',
    ],
  });
}

// Every request the page makes (URL, method, Referer, body) and the text of
// every page and script reply it gets. done() waits for the replies' texts.
export function recordTraffic(page) {
  const requests = [];
  const replies = [];
  const pending = [];
  page.on('request', (request) => {
    requests.push({
      url: request.url(),
      method: request.method(),
      referer: request.headers()['referer'] ?? null,
      body: request.postData(),
    });
  });
  page.on('response', (response) => {
    pending.push(response.text().then(
      (text) => replies.push({ url: response.url(), status: response.status(), text }),
      () => replies.push({ url: response.url(), status: response.status(), text: null })));
  });
  return {
    async done() {
      await Promise.all(pending);
      return { requests, replies };
    },
  };
}
