// corvane itself in browser mode: it prints its page URL, serves the page, and ends
// once its only window's page has been gone for the grace period.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, PAGE_URL, startProgram } from './lib.mjs';

test('the page URL is printed, the page shows, and a window left alone closes after the grace', async () => {
  const prog = await startProgram(process.env.CORVANE_BIN);
  const browser = await launchBrowser();
  try {
    assert.match(prog.urls[0], PAGE_URL);
    assert.match(prog.urls[0], /\/w\/0$/);
    const page = await openPage(await browser.newContext(), prog.urls[0]);
    assert.equal(await page.title(), 'Corvane 0.5.24');
    const closedAt = Date.now();
    await page.close();
    const { code } = await prog.exited;
    const waited = Date.now() - closedAt;
    assert.equal(code, 0);
    assert.ok(waited >= 9000, `closed after ${waited} ms`);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
