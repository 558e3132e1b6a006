// corvane itself in browser mode: it prints its page URL, serves the page, and ends
// once its only window's page has been gone for the grace period.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, PAGE_URL, startProgram } from './lib.mjs';

// A loaded machine stretches every step (the program's start, a new tab): each wait has
// room for that.
async function newContext(browser) {
  const context = await browser.newContext();
  context.setDefaultTimeout(90000);
  return context;
}

test('the page URL is printed, the page shows, and a window left alone closes after the grace', async () => {
  const prog = await startProgram(process.env.CORVANE_BIN);
  const browser = await launchBrowser();
  try {
    assert.match(prog.urls[0], PAGE_URL);
    assert.match(prog.urls[0], /\/w\/0$/);
    const page = await openPage(await newContext(browser), prog.urls[0]);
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

test('with an empty home, Browse… opens the in-page folder chooser and the picked folder opens', async () => {
  const prog = await startProgram(process.env.CORVANE_BIN);
  const browser = await launchBrowser();
  try {
    // The home holds only the project (and a hidden folder the chooser leaves out at first).
    const project = join(prog.home, 'projects', 'orders');
    cpSync(join(process.env.CORVANE_SOURCE_DIR, 'examples', 'orders-demo'), project, { recursive: true });
    mkdirSync(join(prog.home, '.secret'));
    const context = await newContext(browser);
    const page = await openPage(context, prog.urls[0]);
    await page.click('.btn-pick-folder');
    await page.waitForSelector('.corvane-chooser .corvane-chooser-folder');
    assert.equal(await page.textContent('.corvane-chooser-path'), prog.home);
    const names = () => page.locator('.corvane-chooser-folder').allTextContents();
    assert.ok((await names()).includes('📁 projects'), (await names()).join());
    assert.ok(!(await names()).includes('📁 .secret'));
    await page.check('.corvane-chooser-hidden input');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.corvane-chooser-folder')].some((b) => b.textContent === '📁 .secret')
    );
    await page.click('.corvane-chooser-folder[data-path$="/projects"]');
    await page.waitForFunction(
      (p) => document.querySelector('.corvane-chooser-path').textContent === p,
      join(prog.home, 'projects')
    );
    await page.click('.corvane-chooser-folder[data-path$="/orders"]');
    await page.waitForFunction((p) => document.querySelector('.corvane-chooser-path').textContent === p, project);
    await page.screenshot({ path: join(prog.home, '..', 'corvane-chooser.png') });
    await page.click('.corvane-chooser-select');
    await page.waitForSelector('#onboarding');
    assert.equal(await page.locator('.corvane-chooser').count(), 0);
    assert.equal(await page.textContent('.onboarding-path'), project);
    const [next] = await Promise.all([context.waitForEvent('page'), page.click('text=▶ Open locally')]);
    await next.waitForSelector('#loading-screen');
    // Cancel leaves the screen as it was.
    await page.click('.onboarding-actions .btn-back');
    await page.waitForSelector('.btn-pick-folder');
    await page.click('.btn-pick-folder');
    await page.waitForSelector('.corvane-chooser');
    await page.click('.corvane-chooser-cancel');
    await page.waitForFunction(() => !document.querySelector('.corvane-chooser'));
    assert.equal(await page.locator('#onboarding').count(), 0);
  } finally {
    await browser.close();
    await prog.stop();
  }
});
