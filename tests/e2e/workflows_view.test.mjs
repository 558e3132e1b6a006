// The Workflows view's panels (tests/e2e/app/workflows_view_app.cpp) in headless Chromium:
// the workflow list fed by the stand-in management host, the outline rail beside its
// source view, and the Functions panel with the Java host on 7072 (fake mvn, fake func).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, machineLock, openPage, startProgram, startAndReadLine } from './lib.mjs';

const src = process.env.CORVANE_SOURCE_DIR;
const shots = process.env.CORVANE_SHOTS || join(tmpdir(), 'corvane-shots');

const workflows = [
  { name: 'orders', triggers: { manual: { type: 'Request', kind: 'Http' } }, health: { state: 'Healthy' } },
  { name: 'nightly-report', triggers: { Recurrence: { type: 'Recurrence' } }, health: { state: 'Healthy' } },
  {
    name: 'check-stock',
    health: { state: 'Unhealthy', error: { message: 'Connection sql is missing' } },
    triggers: { manual: { type: 'Request' } },
  },
  { name: 'archive', isDisabled: true, triggers: { manual: { type: 'Request' } }, health: { state: 'Healthy' } },
  {
    name: 'tallmark-sync',
    health: { state: 'Healthy' },
    triggers: {
      queue: {
        type: 'ServiceProvider',
        inputs: { serviceProviderConfiguration: { serviceProviderId: '/serviceProviders/serviceBus' } },
      },
    },
  },
];

const javaSource =
  'package demo;\n\n// Says hello.\npublic class Hello {\n  public String greet(String who) {\n' +
  '    return "Hello, " + who + " <b>&</b>";\n  }\n}\n';

describe('Workflows view panels in the page', () => {
  let prog, browser, context, dir, mgmt, lock;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    dir = mkdtempSync(join(tmpdir(), 'corvane-wfview-'));
    writeFileSync(join(dir, 'scenario.json'), JSON.stringify({ workflows }));
    mgmt = await startAndReadLine('/usr/bin/python3', [
      join(src, 'tests/peers/mgmt_host/mgmt_host.py'),
      '--scenario',
      join(dir, 'scenario.json'),
    ]);
    const port = mgmt.line.split(' ')[1];
    const apps = join(dir, 'function_apps');
    mkdirSync(join(apps, 'src/main/java/demo'), { recursive: true });
    mkdirSync(join(apps, 'tools'), { recursive: true });
    writeFileSync(join(apps, 'src/main/java/demo/Hello.java'), javaSource);
    writeFileSync(join(apps, 'tools/build.py'), 'print("build")\n');
    // Port 7072 is shared by every test run on this machine outside a namespace of its own.
    lock = await machineLock('ports-7072');
    prog = await startProgram(process.env.CORVANE_WORKFLOWS_VIEW_APP, {
      env: {
        CORVANE_WV_MGMT_BASE: `http://127.0.0.1:${port}/runtime/webhooks/workflow/api/management`,
        CORVANE_WV_OUTLINE: join(src, 'tests/fixtures/outline/branches.json'),
        CORVANE_WV_FUNC_FOLDER: apps,
        PATH: `${join(src, 'tests/peers/fake-mvn')}:${join(src, 'tests/peers/fake-func')}:/usr/bin:/bin`,
      },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1280, height: 1100 } });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    mgmt?.child.kill('SIGTERM');
    lock?.release();
    rmSync(dir, { recursive: true, force: true });
  });

  const list = '#list-host';
  const names = (page) => page.$$eval(`${list} .workflow-name`, (els) => els.map((e) => e.textContent));

  test('the list shows the header, kind buttons, health marks and the ▶ titles', async () => {
    const page = await openPage(context, prog.urls[0]);
    await page.waitForFunction(() => document.querySelectorAll('#list-host .workflow-item').length === 5);
    assert.equal(await page.textContent(`${list} #wf-title-row h2`), 'Workflows (5)');
    const buttons = await page.$$eval(`${list} .wf-filter-group button`, (els) => els.map((e) => e.textContent));
    assert.deepEqual(buttons, ['⏱', '🌐', '📨', '🔴', '·']);
    assert.deepEqual(await names(page), ['archive', 'check-stock', 'nightly-report', 'orders', 'tallmark-sync']);
    assert.equal(await page.$$eval(`${list} .wf-dot.unhealthy`, (e) => e.length), 1);
    const runTitle = (n) => page.getAttribute(`${list} .workflow-item:nth-child(${n}) .btn-run`, 'title');
    assert.equal(await runTitle(1), 'Workflow is disabled');
    assert.equal(await runTitle(2), 'Unhealthy — connection reference broken');
    assert.equal(await runTitle(4), 'Run workflow');
    assert.equal(await page.isDisabled(`${list} .workflow-item:nth-child(1) .btn-run`), true);
    assert.equal(await page.isDisabled(`${list} .workflow-item:nth-child(4) .btn-run`), false);
    assert.equal(
      await page.getAttribute(`${list} .workflow-item:nth-child(1) .workflow-name`, 'class'),
      'workflow-name disabled'
    );
    // A click on ▶ runs and does not select.
    await page.click(`${list} .workflow-item:nth-child(4) .btn-run`);
    await page.waitForFunction(() => document.getElementById('last-run').textContent === 'orders|manual|Request');
    assert.equal(await page.textContent('#selected'), '');
    await page.close();
  });

  test('ArrowDown with nothing selected selects the first visible row; the filter narrows by text and kind', async () => {
    const page = await openPage(context, prog.urls[0]);
    await page.waitForFunction(() => document.querySelectorAll('#list-host .workflow-item').length === 5);
    await page.focus(`${list} #workflows`);
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.getElementById('selected').textContent === 'archive');
    await page.waitForSelector(`${list} .workflow-item.selected`);
    assert.equal(await page.textContent(`${list} .workflow-item.selected .workflow-name`), 'archive');
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() => document.getElementById('selected').textContent === 'tallmark-sync');

    await page.fill(`${list} #wf-filter`, 'CHECK tallmark');
    await page.waitForFunction(() => document.querySelectorAll('#list-host .workflow-item').length === 2);
    assert.deepEqual(await names(page), ['check-stock', 'tallmark-sync']);
    assert.equal(await page.textContent(`${list} #wf-title-row h2`), 'Workflows (5)');
    // Keys pressed in the filter box reach the panel.
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.getElementById('selected').textContent === 'check-stock');
    await page.click(`${list} .wf-filter-group button:text-is("📨")`);
    await page.waitForFunction(() => document.querySelectorAll('#list-host .workflow-item').length === 1);
    assert.deepEqual(await names(page), ['tallmark-sync']);
    assert.equal(await page.textContent(`${list} #wf-title-row h2`), 'Workflows (1/5)');
    await page.fill(`${list} #wf-filter`, 'nothing');
    await page.waitForSelector(`${list} .empty-state:text-is("No match")`);
    await page.click(`${list} .wf-filter-group button:text-is("·")`);
    await page.fill(`${list} #wf-filter`, '');
    await page.waitForFunction(() => document.querySelectorAll('#list-host .workflow-item').length === 5);
    await page.locator(list).screenshot({ path: join(shots, 'workflow-list-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.className === 'light');
    await page.locator(list).screenshot({ path: join(shots, 'workflow-list-light.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.className === '');
    await page.close();
  });

  test('the outline rail shows the rows and hints; a click scrolls the source view to its line', async () => {
    const page = await openPage(context, prog.urls[0]);
    const labels = await page.$$eval('#outline-host .outline-label', (els) => els.map((e) => e.textContent));
    assert.deepEqual(labels.slice(0, 8), [
      'manual',
      '2 steps',
      'Check',
      'Send_message',
      'Log',
      'else',
      'Mail_me',
      'Route',
    ]);
    assert.equal(
      await page.getAttribute('#outline-host .outline-row:nth-child(3) .outline-item', 'title'),
      'If · 2 steps'
    );
    assert.equal(await page.textContent('#outline-host .outline-row:nth-child(3) .outline-icon'), '◆');
    assert.deepEqual(
      await page.$$eval('#outline-host .outline-row:nth-child(3) .chip', (els) => els.map((e) => e.className)),
      ['chip chip-sb', 'chip chip-mail']
    );
    assert.equal(await page.getAttribute('#outline-host .outline-row:nth-child(4)', 'style'), 'padding-left: 18px');
    // "Each" starts on line 72: the view scrolls to (72 − 2) × 18 px.
    await page.click('#outline-host .outline-item[title="Foreach · 1 step"]');
    await page.waitForFunction(() => Math.abs(document.getElementById('source-pre').scrollTop - 70 * 18) < 2);
    // Collapsing "Check" hides its four descendants and keeps the row.
    await page.click('#outline-host .outline-row:nth-child(3) .outline-chevron');
    await page.waitForFunction(() => document.querySelectorAll('#outline-host .outline-row').length === 16);
    assert.equal(
      await page.getAttribute('#outline-host .outline-row:nth-child(3) .outline-chevron', 'title'),
      'Expand'
    );
    await page.locator('#outline-host').screenshot({ path: join(shots, 'outline-rail-dark.png') });
    await page.click('#outline-host .outline-row:nth-child(3) .outline-chevron');
    await page.waitForFunction(() => document.querySelectorAll('#outline-host .outline-row').length === 20);
    await page.close();
  });

  test('the Functions panel lists the files, shows the highlighted source, copies the raw text and runs the Java host', async () => {
    const page = await openPage(context, prog.urls[0]);
    const fp = '#func-host #func-panel';
    assert.equal(await page.textContent(`${fp} #wf-title-row h2`), 'Functions (2)');
    assert.deepEqual(await page.$$eval(`${fp} .workflow-name`, (els) => els.map((e) => e.textContent)), [
      'Hello.java',
      'build.py',
    ]);
    // The first file is chosen without a click and highlighted by the embedded highlight.js.
    await page.waitForSelector(`${fp} #func-source-pre .hljs-keyword`);
    assert.equal(await page.textContent(`${fp} .func-source-label`), '☕ Hello.java');
    assert.equal(await page.textContent(`${fp} #func-source-pre`), javaSource);
    assert.match(
      await page.getAttribute('#hljs-css', 'href'),
      /^a\/highlight\.js\/11\.9\.0\/styles\/github-dark\.min\.css$/
    );
    assert.equal(await page.evaluate(() => window.hljs.versionString), '11.9.0');
    assert.equal(await page.$$eval(`${fp} #func-source-pre b`, (e) => e.length), 0, 'the source is text, not markup');

    await page.click(`${fp} button[title="Copy to clipboard"]`);
    await page.waitForSelector(`${fp} button:text-is("✅ Copied")`);
    await page.click('#read-clipboard');
    await page.waitForFunction((t) => document.getElementById('clipboard-text').textContent === t, javaSource);
    await page.waitForSelector(`${fp} button:text-is("❐ Copy")`, { timeout: 10000 });

    await page.click(`${fp} .workflow-item:nth-child(2)`);
    await page.waitForSelector(`${fp} #func-source-pre .hljs-built_in, ${fp} #func-source-pre .hljs-string`);
    assert.equal(await page.textContent(`${fp} .func-source-label`), '🐍 build.py');

    assert.equal(await page.textContent(`${fp} .func-status-label`), 'Not running');
    await page.click(`${fp} button:text-is("▶ Run")`);
    await page.waitForSelector(`${fp} .dot.running`, { timeout: 60000 });
    assert.equal(await page.textContent(`${fp} .func-status-label`), 'mvn azure-functions:run · :7072');
    await page.waitForSelector(`${fp} button.btn-warn:has-text("⏹ Stop")`);
    const logs = await page.$$eval('#harness-logs .harness-log', (els) => els.map((e) => e.textContent));
    assert.ok(logs.includes('[INFO] BUILD SUCCESS'), logs.join('\n'));
    assert.ok(logs.includes('Java Function App starting on port 7072…'), logs.join('\n'));
    await page.click(`${fp} .workflow-item:nth-child(1)`);
    await page.waitForSelector(`${fp} #func-source-pre .hljs-keyword`);
    await page.locator('#func-host').screenshot({ path: join(shots, 'func-panel-dark.png') });
    await page.click('#toggle-theme');
    await page.click(`${fp} .workflow-item:nth-child(2)`);
    await page.click(`${fp} .workflow-item:nth-child(1)`);
    await page.waitForFunction(() =>
      (document.getElementById('hljs-css').getAttribute('href') || '').endsWith('/github.min.css')
    );
    await page.waitForTimeout(300);
    await page.locator('#func-host').screenshot({ path: join(shots, 'func-panel-light.png') });
    await page.click('#toggle-theme');
    await page.click(`${fp} button:has-text("⏹ Stop")`);
    await page.waitForSelector(`${fp} .dot.stopped`, { timeout: 30000 });
    await page.close();
  });
});
