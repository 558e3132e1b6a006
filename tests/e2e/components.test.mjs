// The component framework through the transport in headless Chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { expectMarkupShownAsText, launchBrowser, openPage, sendJunk, startProgram } from './lib.mjs';

describe('components in the page', () => {
  let prog, browser, context;
  before(async () => {
    prog = await startProgram(process.env.CORVANE_COMPONENTS_APP);
    browser = await launchBrowser();
    context = await browser.newContext();
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
  });

  test('typing into an input bound to a signal keeps focus and caret while another part re-renders every 100 ms', async () => {
    const page = await openPage(context, prog.urls[0]);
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
    const page = await openPage(context, prog.urls[0]);
    await expectMarkupShownAsText(page, assert);
    await page.close();
  });

  test('a message that is not JSON or names an unknown handler is dropped without harm', async () => {
    const page = await openPage(context, prog.urls[0]);
    await sendJunk(page, prog.urls[0]);
    await page.fill('#field', 'still working');
    await page.waitForFunction(() => document.getElementById('echo').textContent === 'still working');
    assert.equal(prog.child.exitCode, null);
    await page.close();
  });

  test('a ServiceBlock whose start flips its status shows the new state', async () => {
    const page = await openPage(context, prog.urls[0]);
    const block = page.locator('#service .service-block');
    assert.match(await block.getAttribute('class'), /\bsvc-stopped\b/);
    assert.equal(await block.getAttribute('title'), 'Click to start Azurite — azurite');
    await block.click();
    await page.waitForFunction(() => document.querySelector('#service .service-block').classList.contains('svc-starting'));
    assert.equal(await page.getAttribute('#service .dot', 'class'), 'dot starting');
    await page.waitForFunction(() => document.querySelector('#service .service-block').classList.contains('svc-running'));
    assert.equal(await block.getAttribute('title'), 'Click to stop Azurite');
    assert.equal(await page.getAttribute('#service .dot', 'class'), 'dot running');
    await block.click();
    await page.waitForFunction(() => document.querySelector('#service .service-block').classList.contains('svc-stopped'));
    await page.close();
  });
});
