// The component framework through the transport in headless Chromium.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { componentsHarness, expectMarkupShownAsText, sendJunk } from './lib.mjs';

describe('components in the page', () => {
  const harness = componentsHarness();

  test('typing into an input bound to a signal keeps focus and caret while another part re-renders every 100 ms', async () => {
    const page = await harness.open();
    await page.click('#field');
    const t0 = await page.textContent('.tick');
    await page.keyboard.type('signal text', { delay: 40 });
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowLeft');
    await page.keyboard.type('AB', { delay: 60 });
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'signalAB text');
    const t1 = await page.textContent('.tick');
    await page.waitForFunction((t) => document.querySelector('.tick').textContent !== t, t1);
    await page.keyboard.type('C');
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'signalABC text');
    const state = await page.evaluate(() => {
      const el = document.getElementById('field');
      return { focused: document.activeElement === el, value: el.value, caret: el.selectionStart };
    });
    assert.notEqual(t1, t0);
    assert.deepEqual(state, { focused: true, value: 'signalABC text', caret: 9 });
    await page.close();
  });

  test('a text containing markup shows as text', async () => {
    const page = await harness.open();
    await expectMarkupShownAsText(page, assert);
    await page.close();
  });

  test('a message that is not JSON or names an unknown handler is dropped without harm', async () => {
    const page = await harness.open();
    await sendJunk(page, harness.prog.urls[0]);
    await page.fill('#field', 'still working');
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'still working');
    assert.equal(harness.prog.child.exitCode, null);
    await page.close();
  });

  test('a ServiceBlock whose start flips its status shows the new state', async () => {
    const page = await harness.open();
    const block = page.locator('#service .service-block');
    assert.match(await block.getAttribute('class'), /\bsvc-stopped\b/);
    assert.equal(await block.getAttribute('title'), 'Click to start Azurite — azurite');
    // Every state the block passes through is noted as it comes: on a loaded machine the
    // 300 ms of "starting" can fall between two polls of the test.
    await page.evaluate(() => {
      window.__serviceStates = [];
      const note = () => {
        const b = document.querySelector('#service .service-block');
        const d = document.querySelector('#service .dot');
        if (b && d) window.__serviceStates.push(`${b.className}|${d.className}`);
      };
      new MutationObserver(note).observe(document.getElementById('service'), {
        subtree: true,
        attributes: true,
        childList: true,
      });
    });
    await block.click();
    await page.waitForFunction(() =>
      document.querySelector('#service .service-block').classList.contains('svc-running')
    );
    const seen = await page.evaluate(() => window.__serviceStates);
    assert.ok(
      seen.some((s) => /\bsvc-starting\b/.test(s) && s.endsWith('|dot starting')),
      seen.join('\n')
    );
    assert.equal(await block.getAttribute('title'), 'Click to stop Azurite');
    assert.equal(await page.getAttribute('#service .dot', 'class'), 'dot running');
    await block.click();
    await page.waitForFunction(() =>
      document.querySelector('#service .service-block').classList.contains('svc-stopped')
    );
    await page.close();
  });

  test("a click on a row whose list a refresh changed runs that row's handler", async () => {
    // The page's copy is held back while the program already renders the new list, as
    // when a refresh arrives just before the click.
    const page = await harness.context.newPage();
    let hold = false;
    const held = [];
    let toPage = null;
    await page.routeWebSocket(/\/ws\/\d+$/, (ws) => {
      const server = ws.connectToServer();
      toPage = ws;
      ws.onMessage((m) => server.send(m));
      server.onMessage((m) => {
        if (hold) held.push(m);
        else ws.send(m);
      });
    });
    await page.goto(harness.prog.urls[0]);
    await page.waitForFunction(
      () => window.corvane && window.corvane.connected && document.querySelector('#rows .row')
    );
    assert.deepEqual(await page.locator('#rows .row .name').allTextContents(), ['run-1']);
    hold = true;
    await page.click('#insert');
    for (const deadline = Date.now() + 30000; held.length === 0 && Date.now() < deadline;) {
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.ok(held.length > 0, 'the program sent the new list');
    assert.deepEqual(
      await page.locator('#rows .row .name').allTextContents(),
      ['run-1'],
      'the page still shows the old list'
    );
    await page.click('#rows [data-key="run-1"] .run');
    hold = false;
    for (const m of held.splice(0)) toPage.send(m);
    await page.waitForFunction(() => document.getElementById('clicked').textContent !== 'clicked none');
    assert.equal(await page.textContent('#clicked'), 'clicked run-1');
    await page.waitForFunction(() => document.querySelectorAll('#rows .row').length === 2);
    assert.deepEqual(await page.locator('#rows .row .name').allTextContents(), ['run-2', 'run-1']);
    await page.close();
  });

  test('a component that throws shows its error box while the button beside it still works', async () => {
    const page = await harness.open();
    assert.equal(await page.textContent('#fine'), 'working');
    await page.click('#break');
    await page.waitForSelector('#breakhost .ui-error-box');
    const box = await page.textContent('#breakhost .ui-error-box');
    assert.match(box, /Breakable stopped working/);
    assert.match(box, /the <row> data is not readable/);
    assert.equal(await page.locator('#breakhost .ui-error-box row').count(), 0, 'the message shows as text');
    await page.click('#beside');
    await page.waitForFunction(() => document.getElementById('beside').textContent === 'beside 1');
    await page.screenshot({ path: join(tmpdir(), 'corvane-error-box.png') });
    await page.fill('#field', 'still typing');
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'still typing');
    assert.equal(harness.prog.child.exitCode, null);
    assert.match(harness.prog.stderr, /component Breakable failed in render: the <row> data is not readable/);
    await page.close();
  });

  test('Enter in an input whose signal the handler clears leaves the input empty', async () => {
    const page = await harness.open();
    await page.click('#prompt');
    await page.keyboard.type('hello', { delay: 20 });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#sent li')?.textContent === 'hello');
    await page.waitForFunction(() => document.getElementById('prompt').value === '');
    // Typing goes on from the empty field, and a second Enter clears it again.
    await page.keyboard.type('again', { delay: 20 });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#sent li').length === 2);
    await page.waitForFunction(() => document.getElementById('prompt').value === '');
    assert.deepEqual(await page.locator('#sent li').allTextContents(), ['hello', 'again']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'prompt');
    await page.close();
  });

  test('with 2,000 keyed log lines, appending one sends a patch under 1 KB', async () => {
    const page = await harness.context.newPage();
    const frames = [];
    page.on('websocket', (ws) => ws.on('framereceived', (f) => frames.push(String(f.payload))));
    await page.goto(harness.prog.urls[0]);
    await page.waitForFunction(() => document.querySelectorAll('#log .log-line').length === 2000);
    const first = await page.textContent('#log .log-line');
    frames.length = 0;
    await page.click('#append');
    await page.waitForFunction(() =>
      document.querySelector('#log').lastElementChild.textContent.includes('line 2000 ')
    );
    const patches = frames.filter((f) => f.startsWith('{"t":"patch"') && f.includes('line 2000 '));
    assert.equal(patches.length, 1);
    assert.ok(patches[0].length < 1024, `patch of ${patches[0].length} bytes: ${patches[0].slice(0, 300)}`);
    assert.equal(await page.locator('#log .log-line').count(), 2000);
    assert.notEqual(await page.textContent('#log .log-line'), first, 'the oldest line went');
    await page.close();
  });

  test("the page has a Content-Security-Policy: markup cannot run script, the program's scripts run", async () => {
    const page = await harness.context.newPage();
    const res = await page.goto(harness.prog.urls[0]);
    const csp = res.headers()['content-security-policy'];
    assert.match(csp, /script-src 'self' 'nonce-[0-9a-f]{32}'/);
    assert.doesNotMatch(csp, /unsafe-eval|script-src[^;]*unsafe-inline/);
    await page.waitForFunction(() => window.corvane && window.corvane.connected);
    const ran = await page.evaluate(
      () =>
        new Promise((resolve) => {
          document.body.insertAdjacentHTML('beforeend', '<img src="x" onerror="window.__ran = 1">');
          const s = document.createElement('script');
          s.textContent = 'window.__ran = 2';
          document.body.appendChild(s);
          setTimeout(() => resolve(window.__ran ?? null), 300);
        })
    );
    assert.equal(ran, null);
    // The ticker's component still patches the page, and the head style the service block needs applies.
    const t0 = await page.textContent('.tick');
    await page.waitForFunction((t) => document.querySelector('.tick').textContent !== t, t0);
    await page.close();
  });
});
