// The log panel mounted alone (tests/e2e/app/log_panel_app.cpp) in headless Chromium:
// tabs, masking, filter, pause and resume with auto-scroll, keyed rows, and the tailer
// following a real file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

describe('log panel in the page', () => {
  let prog, browser, context, dir, debugLog;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-logpanel-'));
    debugLog = join(dir, 'debug.log');
    prog = await startProgram(process.env.CORVANE_LOG_PANEL_APP, { env: { CORVANE_LOG_DEBUG: debugLog } });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1200, height: 700 } });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  // The program keeps one panel for its window: every page shows the same state, so each
  // test starts on the Console tab.
  const open = async () => {
    const page = await openPage(context, prog.urls[0]);
    await page.click('.log-tabs-left button:nth-child(1)');
    await page.waitForFunction(() => document.getElementById('log-scroll').getAttribute('style') === '');
    return page;
  };
  const messages = (page, id) => page.$$eval(`#${id} .log-line span.log-msg`, (els) => els.map((e) => e.textContent));

  test('the Console tab shows the log with its noise left out and its secrets masked', async () => {
    const page = await open();
    const tabs = await page.$$eval('.log-tabs-left button', (els) => els.map((e) => e.textContent));
    assert.deepEqual(tabs, ['Console', 'Azurite', 'Service Bus (8)', 'Java (4)', 'SQL Dev (4)', 'Mock']);
    const shown = await messages(page, 'log-scroll');
    assert.equal(shown.length, 9);
    assert.ok(!shown.some((s) => s.includes('at Microsoft.Azure')), 'stack frames are hidden');
    assert.ok(!shown.some((s) => s.includes('batch receive loop')), 'Service Bus noise is hidden');
    const html = await page.content();
    assert.ok(!html.includes('Eby8vdM02xNOcqFl'), 'the account key is masked');
    assert.ok(!html.includes('hostkey123'), 'the code value is masked');
    assert.ok(shown.includes('🎭 → POST https://h/api/run?code=***'));
    assert.equal(await page.getAttribute('#log-scroll .log-line:nth-child(7) span.log-msg', 'class'), 'log-msg error');
    await page.close();
  });

  test('tabs switch by style only; the Service Bus tab folds fabric lines and lists the host noise', async () => {
    const page = await open();
    await page.click('.log-tabs-left button:nth-child(3)');
    await page.waitForFunction(() => document.getElementById('sb-log-scroll').getAttribute('style') === '');
    assert.equal(await page.getAttribute('#log-scroll', 'style'), 'display:none');
    const sb = await messages(page, 'sb-log-scroll');
    assert.deepEqual(sb, [
      'Emulator Service is Successfully Up!',
      "Queue 'orders' created",
      'warn: retrying connection',
      'error: entity not found',
      '2 internal Windows Fabric / SQL Edge lines hidden (expected on Linux — do not affect AMQP)',
      '── func Service Bus noise ──',
      'An unhandled exception occurred in the message batch receive loop',
      'ServiceProviderActionJob serviceBus receive failed',
    ]);
    assert.equal(await page.getAttribute('.log-filter-input', 'placeholder'), 'Filter Service Bus…');
    await page.close();
  });

  test('a filter keeps the matching lines while lines arrive, and clearing it shows every line again', async () => {
    const page = await open();
    await page.fill('.log-filter-input', 'ERROR');
    await page.waitForFunction(() => document.querySelectorAll('#log-scroll .log-line').length === 1);
    await page.click('#add-line');
    await page.waitForFunction(() => document.querySelectorAll('#log-scroll .log-line').length === 1);
    assert.deepEqual(await messages(page, 'log-scroll'), ['Host error: timeout waiting for the storage emulator']);
    await page.click('.log-filter-clear');
    await page.waitForFunction(() => document.querySelectorAll('#log-scroll .log-line').length === 10);
    await page.close();
  });

  // The tab's line count in the header: all its lines, also those not in the page.
  const lineCount = async (page) => Number((await page.textContent('.log-line-count')).replace(/[^0-9]/g, ''));

  test('pause freezes the tab and counts new lines; resume shows them and scrolls to the bottom', async () => {
    const page = await open();
    const before = await lineCount(page);
    assert.equal((await messages(page, 'log-scroll')).length, before);
    await page.click('.log-pause-btn');
    await page.waitForFunction(() => document.querySelector('.log-pause-btn').classList.contains('paused'));
    await page.click('#add-burst');
    await page.waitForFunction(() => document.querySelector('.log-new-count')?.textContent === '+50');
    assert.equal((await messages(page, 'log-scroll')).length, before);
    assert.equal(await lineCount(page), before);
    await page.click('.log-pause-btn');
    await page.waitForFunction((n) => document.querySelectorAll('#log-scroll .log-line').length === n + 50, before);
    assert.equal(await lineCount(page), before + 50);
    await page.waitForFunction(() => {
      const e = document.getElementById('log-scroll');
      return e.scrollHeight > e.clientHeight && Math.abs(e.scrollTop + e.clientHeight - e.scrollHeight) < 2;
    });
    await page.close();
  });

  test('an appended line adds one keyed row and leaves the other rows in place', async () => {
    const page = await open();
    await page.evaluate(() => {
      document.querySelectorAll('#log-scroll .log-line').forEach((e) => {
        e.__mark = true;
      });
    });
    const keys = await page.$$eval('#log-scroll .log-line', (els) => els.map((e) => e.dataset.key));
    assert.equal(new Set(keys).size, keys.length, 'every row has its own key');
    await page.click('#add-line');
    await page.waitForFunction((n) => document.querySelectorAll('#log-scroll .log-line').length === n + 1, keys.length);
    const after = await page.$$eval('#log-scroll .log-line', (els) =>
      els.map((e) => ({ key: e.dataset.key, kept: !!e.__mark }))
    );
    assert.deepEqual(
      after.slice(0, -1).map((r) => r.key),
      keys
    );
    assert.ok(
      after.slice(0, -1).every((r) => r.kept),
      'the old rows are the same elements'
    );
    assert.equal(after.at(-1).kept, false);
    await page.close();
  });

  test('the Azurite tab follows the debug log as it grows, and the screenshot shows the panel', async () => {
    const page = await open();
    await page.click('.log-tabs-left button:nth-child(2)');
    assert.deepEqual(await messages(page, 'az-log-scroll'), ['Waiting for Azurite debug.log…']);
    const req = '26449da3-f8e5-46a9-9f16-795d49585c8b';
    writeFileSync(debugLog, '2026-12-15T15:19:09.232Z \t info: Azurite Blob service is starting on 127.0.0.1:10000\n');
    await page.waitForFunction(() =>
      document.querySelector('#az-log-scroll .log-msg')?.textContent.startsWith('info: Azurite Blob')
    );
    appendFileSync(
      debugLog,
      [
        `2026-12-15T15:19:35.494Z ${req} info: BlobStorageContextMiddleware: RequestMethod=GET RequestURL=http://127.0.0.1/devstoreaccount1/c/b?sv=1&sig=abc%2Bd%3D`,
        `2026-12-15T15:19:35.496Z ${req} error: ErrorMiddleware: Received a MiddlewareError, fill error information to HTTP response`,
        `2026-12-15T15:19:35.509Z ${req} error: ErrorMiddleware: ErrorName=StorageError ErrorMessage=Server failed to authenticate the request. ErrorHTTPStatusCode=403`,
        `2026-12-15T15:19:35.511Z ${req} info: EndMiddleware: End response. TotalTimeInMS=18 StatusCode=403`,
        '',
      ].join('\n')
    );
    await page.waitForFunction(
      () => document.querySelectorAll('#az-log-scroll .log-line:not(.az-poll-summary)').length === 3
    );
    const az = await messages(page, 'az-log-scroll');
    assert.equal(az.length, 3);
    assert.match(az[1], /error: ErrorMiddleware: Received a MiddlewareError/);
    assert.equal(await page.textContent('#az-log-scroll .az-poll-hidden'), '(2 noise lines hidden)');
    assert.equal(await page.textContent('#az-log-scroll .log-line:nth-child(3) .log-time'), '15:19:35');
    // The page as it looks, with the Console tab and a filter box in use.
    await page.click('.log-tabs-left button:nth-child(1)');
    await page.waitForFunction(() => document.getElementById('log-scroll').getAttribute('style') === '');
    await page.screenshot({ path: process.env.CORVANE_SCREENSHOT || join(tmpdir(), 'corvane-log-panel.png') });
    await page.close();
  });
});

describe('a console of 2,000 lines in the page', () => {
  let prog, browser, context;
  before(async () => {
    prog = await startProgram(process.env.CORVANE_LOG_PANEL_APP, { env: { CORVANE_LOG_SEED: '2000' } });
    browser = await launchBrowser();
    context = await browser.newContext();
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
  });

  test('shows "2,000 lines", puts only those in view in the page, follows the newest and filters over all', async () => {
    const page = await openPage(context, prog.urls[0]);
    await page.waitForFunction(() => document.querySelector('.log-line-count')?.textContent === '2,000 lines');
    const rows = () => page.$$eval('#log-scroll .log-line span.log-msg', (els) => els.map((e) => e.textContent));
    // The live tab keeps its newest line in sight at the bottom of the box.
    await page.waitForFunction(() => {
      const e = document.getElementById('log-scroll');
      const lines = e.querySelectorAll('.log-line');
      return lines.length > 0 && Math.abs(e.scrollTop + e.clientHeight - e.scrollHeight) < 2;
    });
    const shown = await rows(page);
    assert.ok(shown.length > 5 && shown.length < 200, `${shown.length} lines in the page`);
    assert.match(shown.at(-1), /0000001999/);
    // Scrolling to the top reaches the oldest line.
    await page.evaluate(() => {
      document.getElementById('log-scroll').scrollTop = 0;
    });
    await page.waitForFunction(() =>
      /0000000000/.test(document.querySelector('#log-scroll .log-line span.log-msg')?.textContent ?? '')
    );
    // The filter runs over all 2,000 lines: one far up the log is found.
    await page.fill('.log-filter-input', '9b8a-000000000007');
    await page.waitForFunction(() => document.querySelectorAll('#log-scroll .log-line').length === 1);
    assert.match((await rows(page))[0], /9b8a-000000000007,/);
    await page.fill('.log-filter-input', '');
    await page.close();
  });
});
