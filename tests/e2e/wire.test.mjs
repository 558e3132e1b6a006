// The page transport and the bootstrap script in headless Chromium, against a small
// program whose session speaks the page protocol directly (tests/e2e/app).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  expectMarkupShownAsText,
  getStatus,
  launchBrowser,
  openPage,
  sendJunk,
  startProgram,
  upgradeStatus,
} from './lib.mjs';

describe('page transport and bootstrap', () => {
  let prog, browser, context, url;
  before(async () => {
    prog = await startProgram(process.env.CORVANE_WIRE_APP);
    url = prog.urls[0];
    browser = await launchBrowser();
    context = await browser.newContext();
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
  });

  const parts = () => {
    const u = new URL(url);
    const [, token, , index] = u.pathname.split('/');
    return { origin: u.origin, token, index };
  };

  test('requests without the token or from another origin get 403', async () => {
    const { origin, token } = parts();
    assert.equal((await getStatus(url)).status, 200);
    assert.equal((await getStatus(`${origin}/w/0`)).status, 403);
    assert.equal((await getStatus(`${origin}/${'0'.repeat(64)}/a/bootstrap.js`)).status, 403);
    assert.equal((await getStatus(`${origin}/${token}/a/bootstrap.js`, { Origin: 'http://evil.example' })).status, 403);
    const icon = await getStatus(`${origin}/${token}/a/icon.png`);
    assert.equal(icon.status, 200);
    assert.equal(icon.type, 'image/png');
  });

  test('the WebSocket upgrade without the token or from a foreign Origin gets 403', async () => {
    const { origin, token } = parts();
    const ws = `${origin}/${token}/ws/0`;
    assert.equal(await upgradeStatus(ws, { Origin: origin }), 101);
    assert.equal(await upgradeStatus(ws, { Origin: 'http://evil.example' }), 403);
    assert.equal(await upgradeStatus(ws, { Origin: 'null' }), 403);
    assert.equal(await upgradeStatus(`${origin}/ws/0`, { Origin: origin }), 403);
    assert.equal(
      await upgradeStatus(`${origin}/${token.replace(/.$/, (c) => (c === 'a' ? 'b' : 'a'))}/ws/0`, { Origin: origin }),
      403
    );
  });

  test('a page on another origin cannot open the WebSocket', async () => {
    const page = await context.newPage();
    await page.route('http://evil.example/', (r) =>
      r.fulfill({ body: '<html><body>x</body></html>', contentType: 'text/html' })
    );
    await page.goto('http://evil.example/');
    const { origin, token } = parts();
    const outcome = await page.evaluate(
      (ws) =>
        new Promise((resolve) => {
          const s = new WebSocket(ws);
          s.onopen = () => resolve('open');
          s.onerror = () => resolve('refused');
        }),
      `${origin.replace('http', 'ws')}/${token}/ws/0`
    );
    assert.equal(outcome, 'refused');
    await page.close();
  });

  test('the page shows the program HTML, its title, and the icon link', async () => {
    const page = await openPage(context, url);
    assert.equal(await page.textContent('#heading'), 'Wire');
    assert.equal(await page.title(), 'Wire window 0');
    assert.equal(await page.getAttribute('link[rel=icon]', 'href'), 'a/icon.png');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.tick')).color), 'rgb(204, 0, 0)');
    await page.click('#retitle');
    await page.waitForFunction(() => document.title === 'Renamed window');
    await page.close();
  });

  test('typing keeps focus and caret while another part re-renders every 100 ms', async () => {
    const page = await openPage(context, url);
    await page.click('#field');
    const ticksBefore = await page.textContent('.tick');
    await page.keyboard.type('hello world', { delay: 40 });
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.type('XY', { delay: 60 });
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'hello worXYld');
    // Let a few more re-renders happen while the caret sits mid-text.
    const t0 = await page.textContent('.tick');
    await page.waitForFunction((t) => document.querySelector('.tick').textContent !== t, t0);
    await page.keyboard.type('!');
    const state = await page.evaluate(() => {
      const el = document.getElementById('field');
      return { focused: document.activeElement === el, value: el.value, caret: el.selectionStart };
    });
    assert.notEqual(await page.textContent('.tick'), ticksBefore);
    assert.deepEqual(state, { focused: true, value: 'hello worXY!ld', caret: 12 });
    await page.close();
  });

  test('markup in a text shows as text', async () => {
    const page = await openPage(context, url);
    await expectMarkupShownAsText(page, assert);
    await page.close();
  });

  test('eval requests are answered with their value or their error; corvane.send reaches the session', async () => {
    const page = await openPage(context, url);
    await page.click('#eval');
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'eval: 42');
    await page.click('#evalfail');
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'eval error: boom');
    await page.evaluate(() => window.corvane.send({ a: [1, 'two'] }));
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'sent: {"a":[1,"two"]}');
    await page.close();
  });

  test('a message that is not JSON or names an unknown handler is dropped without harm', async () => {
    const page = await openPage(context, url);
    await sendJunk(page, url);
    const before = await page.textContent('#count');
    await page.click('#count');
    await page.waitForFunction((b) => document.getElementById('count').textContent !== b, before);
    assert.ok(prog.child.exitCode === null);
    await page.close();
  });

  test('reloading reconnects to the same window state', async () => {
    const page = await openPage(context, url);
    await page.fill('#field', 'kept across reload');
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'kept across reload');
    await page.reload();
    await page.waitForFunction(() => document.getElementById('echo')?.textContent === 'kept across reload');
    assert.equal(await page.inputValue('#field'), 'kept across reload');
    await page.close();
  });

  test('a further window gets its own URL on standard output and opens in a new tab', async () => {
    const page = await openPage(context, url);
    const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('#open')]);
    const second = await prog.waitForUrls(2);
    assert.match(second, /\/w\/1$/);
    await popup.waitForLoadState();
    assert.equal(popup.url(), second);
    await popup.waitForFunction(() => document.title === 'Wire window 1');
    await page.close();
    await popup.close();
  });
});
