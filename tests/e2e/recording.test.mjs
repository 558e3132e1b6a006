// A recording in the Tests view in a real page (tests/e2e/app/recording_app.cpp): the
// name form, steps handed to the recorder as the recording panels do (an upload among
// them, copied into the workspace's fixtures), the toolbar's stop, the review with its
// moves, removals and step editor, and Save. Screenshots go to /tmp/shots/recording/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const shots = '/tmp/shots/recording';
const texts = (page, sel) => page.locator(sel).allTextContents();
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

describe('recording a scenario', () => {
  let prog, browser, context, page, root, shop, upload;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    root = mkdtempSync(join(tmpdir(), 'corvane-recording-'));
    shop = join(root, 'shop');
    mkdirSync(join(shop, 'logic_apps'), { recursive: true });
    mkdirSync(join(root, 'config'), { recursive: true });
    mkdirSync(join(root, 'user'), { recursive: true });
    upload = join(root, 'user', 'data.csv');
    writeFileSync(upload, 'id,total\n1,10\n');
    prog = await startProgram(process.env.CORVANE_RECORDING_APP, {
      env: {
        CORVANE_REC_WORKSPACE: join(shop, 'logic_apps'),
        CORVANE_REC_UPLOAD: upload,
        XDG_CONFIG_HOME: join(root, 'config'),
      },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1100, height: 820 } });
    page = await openPage(context, prog.urls[0]);
    await page.evaluate(() => document.body.classList.add('light'));
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  const count = (section) => page.textContent(`[data-key=${section}] .db-section-title-row .scenario-count`);
  const waitCount = (section, n) =>
    page.waitForFunction(
      ([s, t]) => document.querySelector(`[data-key=${s}] .db-section-title-row .scenario-count`)?.textContent === t,
      [section, `${n} step(s)`]
    );
  const labels = () => texts(page, '.scenario-review-row .scenario-step-label');
  const row = (n) => page.locator('.scenario-review-row').nth(n - 1);
  const button = (n, label) => row(n).locator(`.scenario-step-actions button:text-is("${label}")`);
  // A click re-renders the list: wait until it shows `want`.
  const waitLabels = (want) =>
    page.waitForFunction(
      (w) =>
        JSON.stringify(
          Array.from(document.querySelectorAll('.scenario-review-row .scenario-step-label'), (e) => e.textContent)
        ) === w,
      JSON.stringify(want)
    );

  test('the name form starts a recording under the trimmed name', async () => {
    await page.click('text=● Create scenario');
    const input = page.locator('.db-create-row input');
    assert.equal(await input.getAttribute('placeholder'), 'Scenario name (e.g. Invoice → SAP happy path)');
    await input.fill('   ');
    await page.waitForFunction(() => document.querySelector('.db-create-row .btn-run').disabled);
    await input.press('Enter');
    assert.equal(await page.locator('[data-key=recording]').count(), 0);
    await input.fill(' Smoke ');
    await page.waitForFunction(() => !document.querySelector('.db-create-row .btn-run').disabled);
    await input.press('Enter');
    await page.waitForSelector('[data-key=recording]');
    assert.equal(await page.locator('[data-key=new-scenario]').count(), 0);
    assert.equal(await page.textContent('[data-key=recording] .db-section-title'), '● Recording “Smoke”');
    assert.equal(await count('recording'), '0 step(s)');
    assert.match(await page.textContent('[data-key=recording] .empty-state'), /^Nothing captured yet\./);
    assert.deepEqual(await texts(page, '.settings-header button'), ['↻ Reload', '🧹 Flush results']);
  });

  test('captured steps: a long pause, a run with its wait, an upload stored as a fixture', async () => {
    await page.click('#rec-container');
    await waitCount('recording', 1);
    await pause(1600); // a pause the recorder turns into a sleep
    await page.click('#rec-run');
    await page.waitForSelector(
      '[data-key=recording] .scenario-step-label:text-is("wait for orders-flow run (Succeeded)")'
    );
    await page.click('#rec-upload');
    await page.waitForSelector('[data-key=recording] .scenario-step-label:text-is("upload inbound/data.csv")');
    await page.click('#rec-send');
    await page.waitForSelector('[data-key=recording] .scenario-step-label:text-is("send to orders")');
    const shown = (await texts(page, '[data-key=recording] .scenario-step-label')).filter(
      (t) => !t.startsWith('sleep ')
    );
    assert.deepEqual(shown, [
      'create container orders-in',
      'run orders-flow',
      'wait for orders-flow run (Succeeded)',
      'upload inbound/data.csv',
      'send to orders',
    ]);
    const all = await texts(page, '[data-key=recording] .scenario-step-label');
    assert.match(all[1], /^sleep \d+ms$/);
    assert.ok(Number(/\d+/.exec(all[1])[0]) >= 1500, all[1]);
    const nums = await texts(page, '[data-key=recording] .scenario-step-num');
    assert.deepEqual(
      nums,
      all.map((_, i) => String(i + 1))
    );
    assert.equal(readFileSync(join(shop, '.corvane', 'fixtures', 'data.csv'), 'utf8'), 'id,total\n1,10\n');
    await page.screenshot({ path: join(shots, 'recording-light.png') });
  });

  test('review: editor, a refused Apply, moves and removals, Apply with a default, Save', async () => {
    await page.click('#rec-stop');
    await page.waitForSelector('[data-key=review]');
    assert.equal(await page.locator('[data-key=recording]').count(), 0);
    assert.equal(await page.textContent('[data-key=review] .db-section-title'), 'Review captured steps');
    assert.equal(await page.inputValue('[data-key=review] .db-create-row input'), 'Smoke');
    const first = await labels();
    const sleepRow = first.findIndex((t) => t.startsWith('sleep ')) + 1;
    assert.equal(
      await row(sleepRow).locator('.scenario-step-detail').textContent(),
      'guessed from the pause while recording — consider a wait or assertion'
    );
    assert.equal(await button(1, '▲').isDisabled(), true);
    assert.equal(await button(first.length, '▼').isDisabled(), true);

    // The upload's editor names the fixture, not the user's file.
    const uploadRow = first.indexOf('upload inbound/data.csv') + 1;
    await button(uploadRow, '✎').click();
    const editor = page.locator('.scenario-step-editor textarea');
    await editor.waitFor();
    assert.deepEqual(JSON.parse(await editor.inputValue()), {
      action: 'upload_file',
      container: 'orders-in',
      file: '.corvane/fixtures/data.csv',
      blob_name: 'inbound/data.csv',
    });
    const trailing = '{"action":"drain_queue","queue":"orders"} trailing';
    await editor.fill(trailing);
    await page.click('.scenario-step-editor button:text-is("Apply")');
    await page.waitForSelector('[data-key=review] > .settings-status.error');
    assert.match(await page.textContent('[data-key=review] > .settings-status.error'), /^Not a valid step: .+/);
    assert.equal(await editor.inputValue(), trailing);
    await page.screenshot({ path: join(shots, 'review-light.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.className === '');
    await page.screenshot({ path: join(shots, 'review-dark.png') });
    await page.click('#toggle-theme');
    await page.click('.scenario-step-editor button:text-is("Cancel")');
    await page.waitForFunction(() => !document.querySelector('.scenario-step-editor'));
    assert.equal(await page.locator('[data-key=review] > .settings-status').count(), 0);

    // Every sleep goes (more than one when the machine was slow between clicks).
    for (let now = await labels(); now.some((t) => t.startsWith('sleep ')); now = await labels()) {
      await button(now.findIndex((t) => t.startsWith('sleep ')) + 1, '✕').click();
      await page.waitForFunction((n) => document.querySelectorAll('.scenario-review-row').length === n, now.length - 1);
    }
    assert.deepEqual(await labels(), [
      'create container orders-in',
      'run orders-flow',
      'wait for orders-flow run (Succeeded)',
      'upload inbound/data.csv',
      'send to orders',
    ]);
    // ▲ on row 5 with an editor open on row 2: renumbered, the editor closed.
    await button(2, '✎').click();
    await editor.waitFor();
    await button(5, '▲').click();
    await waitLabels([
      'create container orders-in',
      'run orders-flow',
      'wait for orders-flow run (Succeeded)',
      'send to orders',
      'upload inbound/data.csv',
    ]);
    assert.equal(await page.locator('.scenario-step-editor').count(), 0);
    // ✕ on row 1.
    await button(1, '✕').click();
    await waitLabels([
      'run orders-flow',
      'wait for orders-flow run (Succeeded)',
      'send to orders',
      'upload inbound/data.csv',
    ]);
    assert.deepEqual(await texts(page, '.scenario-review-row .scenario-step-num'), ['1', '2', '3', '4']);
    assert.equal(await count('review'), '4 step(s)');
    // The automatic wait, edited without its timeout, takes the default.
    await button(2, '✎').click();
    await editor.fill('{"action":"wait_for_run","workflow":"orders-flow","expect_status":"Failed"}');
    await page.click('.scenario-step-editor button:text-is("Apply")');
    await waitLabels([
      'run orders-flow',
      'wait for orders-flow run (Failed)',
      'send to orders',
      'upload inbound/data.csv',
    ]);
    assert.equal(await page.locator('.scenario-step-editor').count(), 0);

    await page.click('text=💾 Save scenario');
    const saved = join(shop, '.corvane', 'scenarios', 'smoke.json');
    await page.waitForFunction(
      (t) => document.querySelector('#tests-panel > .settings-status')?.textContent === t,
      `💾 Saved ${saved}`
    );
    assert.deepEqual(JSON.parse(readFileSync(saved, 'utf8')), {
      name: 'Smoke',
      description: '',
      vars: {},
      steps: [
        {
          action: 'run_workflow',
          workflow: 'orders-flow',
          trigger: 'manual',
          body: '{"id":1}',
          capture: null,
          expect_trigger_error: false,
        },
        { action: 'wait_for_run', workflow: 'orders-flow', timeout_ms: 30000, expect_status: 'Failed' },
        { action: 'send_message', queue: 'orders', body: '{"id":1}', content_type: 'application/json' },
        {
          action: 'upload_file',
          container: 'orders-in',
          file: '.corvane/fixtures/data.csv',
          blob_name: 'inbound/data.csv',
        },
      ],
    });
    await page.waitForSelector('.scenario-card .scenario-name:text-is("Smoke")');
    assert.equal(await page.locator('[data-key=review]').count(), 0);
    assert.deepEqual(await texts(page, '.settings-header button'), [
      '● Create scenario',
      '▶▶ Run all',
      '↻ Reload',
      '🧹 Flush results',
    ]);
    await page.screenshot({ path: join(shots, 'saved-light.png') });

    // A second recording of that name goes to the next free file.
    await page.click('text=● Create scenario');
    await page.locator('.db-create-row input').fill('Smoke');
    await page.click('text=● Start recording');
    await page.click('#rec-send');
    await waitCount('recording', 1);
    await page.click('#rec-stop');
    await page.click('text=💾 Save scenario');
    const second = join(shop, '.corvane', 'scenarios', 'smoke-2.json');
    await page.waitForFunction(
      (t) => document.querySelector('#tests-panel > .settings-status')?.textContent === t,
      `💾 Saved ${second}`
    );
    assert.ok(existsSync(second));
    assert.deepEqual(await texts(page, '.scenario-name'), ['Smoke', 'Smoke']);
  });
});
