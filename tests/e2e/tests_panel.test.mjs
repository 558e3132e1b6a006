// The Tests view in a real page: a workspace opened at its logic_apps folder with
// scenarios in the top folder, in "a" and in "a/b" and a broken file; the groups, the
// toggles, a Run all of scenarios that need no local service, the file actions and the
// editor launch (a recording `code` on PATH). Screenshots go to /tmp/shots/tests/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchBrowser,
  openPage,
  openProject,
  startMgmtHost,
  startProgram,
  waitForToolBanner,
  writeFile as write,
} from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const shots = '/tmp/shots/tests';

function makeSetting(host) {
  const root = mkdtempSync(join(tmpdir(), 'corvane-tests-'));
  const shop = join(root, 'shop');
  const workspace = join(shop, 'logic_apps');
  cpSync(join(source, 'examples', 'orders-demo'), workspace, { recursive: true });
  const store = join(shop, '.corvane', 'scenarios');
  const sleep = (ms) => ({ action: 'sleep', ms });
  write(join(store, 'alpha.json'), { name: 'Alpha', description: 'Two short pauses', steps: [sleep(1), sleep(2)] });
  write(join(store, 'a', 'smoke.json'), { name: 'Smoke', steps: [sleep(1)] });
  write(join(store, 'a', 'b', 'deep.json'), {
    name: 'Deep',
    steps: [
      { action: 'set_settings', values: { Mode: 'test' } },
      { action: 'run_process', command: 'sleep', args: ['30'] },
      { action: 'run_process', command: 'corvane-no-such-program' },
      sleep(1),
    ],
  });
  write(join(store, 'a', 'broken.json'), '{ not json');
  const bin = join(root, 'bin');
  const editorLog = join(root, 'code-args.txt');
  write(join(bin, 'code'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${editorLog}'\n`);
  chmodSync(join(bin, 'code'), 0o755);
  const config = join(root, 'config');
  write(join(config, 'corvane', 'config.json'), { recent_dirs: [workspace], workspace_links: {} });
  return {
    root,
    shop,
    workspace,
    store,
    editorLog,
    env: {
      XDG_CONFIG_HOME: config,
      TMPDIR: join(root, 'tmp'),
      PATH: [bin, join(peers, 'fake-az'), process.env.PATH].join(':'),
      FAKE_AZ_DIR: root,
      CORVANE_TEST_MANAGEMENT_BASE: host.base,
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

const texts = (page, sel) => page.locator(sel).allTextContents();
const card = (page, name) => page.locator('.scenario-card', { has: page.locator(`.scenario-name:text-is("${name}")`) });
const status = (page) => page.locator('#tests-panel > .settings-status');

describe('Tests view', () => {
  let browser, host, setting, prog, context, welcome, project;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
    host = await startMgmtHost(mkdtempSync(join(tmpdir(), 'corvane-tests-host-')), { workflows: [] });
    setting = makeSetting(host);
    mkdirSync(setting.env.TMPDIR, { recursive: true });
    prog = await startProgram(process.env.CORVANE_SHELL_APP, { env: setting.env });
    context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    // A loaded machine stretches every step: each wait has room for that.
    context.setDefaultTimeout(90000);
    welcome = await openPage(context, prog.urls[0]);
    project = await openProject(context, welcome);
    await project.click('.view-btn[title^="Tests —"]');
    await project.waitForSelector('#tests-panel .scenario-card');
    await waitForToolBanner(project);
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    host?.stop();
    setting?.cleanup();
  });

  test('groups by folder: top cards first without a header, then a and a / b; the error row; the toggles', async () => {
    assert.equal(await project.textContent('#tests-panel h2'), '🧪 Tests');
    assert.deepEqual(await texts(project, '.scenario-name'), ['Alpha', 'Smoke', 'Deep']);
    assert.deepEqual(await texts(project, '.scenario-group-name'), ['📁 a', '📁 a / b']);
    assert.deepEqual(await texts(project, '.scenario-group-header .scenario-count'), [
      '1 scenario(s)',
      '1 scenario(s)',
    ]);
    assert.equal(await project.textContent('.db-section-title-row .scenario-count'), setting.store);
    const errors = await texts(project, '.db-section > .settings-status.error');
    assert.equal(errors.length, 1);
    assert.ok(errors[0].startsWith(join(setting.store, 'a', 'broken.json') + ': '), errors[0]);
    // The top card comes before the first header.
    const order = await project.evaluate(() =>
      Array.from(document.querySelectorAll('.scenario-card, .scenario-group-header')).map((e) => e.className)
    );
    assert.deepEqual(order, [
      'scenario-card',
      'scenario-group-header',
      'scenario-card',
      'scenario-group-header',
      'scenario-card',
    ]);

    await project.locator('.scenario-group-toggle').first().click();
    await project.waitForFunction(() => document.querySelectorAll('.scenario-card').length === 2);
    assert.deepEqual(await texts(project, '.scenario-name'), ['Alpha', 'Deep']);
    assert.equal(await project.getAttribute('.scenario-group-toggle >> nth=0', 'title'), 'Expand');
    assert.deepEqual(await texts(project, '.scenario-group-header .scenario-count'), [
      '1 scenario(s)',
      '1 scenario(s)',
    ]);
    await project.locator('.scenario-group-toggle').first().click();
    await project.waitForFunction(() => document.querySelectorAll('.scenario-card').length === 3);

    await card(project, 'Alpha').locator('.scenario-toggle').click();
    await project.waitForSelector('.scenario-card.collapsed');
    assert.equal(await project.locator('.scenario-desc').count(), 0);
    await project.click('text=Expand all');
    await project.waitForFunction(() => !document.querySelector('.scenario-card.collapsed'));
    assert.equal(await project.textContent('.scenario-desc'), 'Two short pauses');
  });

  test('Run all: rows, badges, the summary; settings as before; Collapse passed', async () => {
    const settingsFile = join(setting.workspace, 'local.settings.json');
    const before = readFileSync(settingsFile, 'utf8');
    await project.click('text=▶▶ Run all');
    await project.waitForFunction(
      () => {
        const s = document.querySelector('#tests-panel > .settings-status');
        return s && s.textContent.startsWith('❌ Run all');
      },
      null,
      { timeout: 60000 }
    );
    assert.equal(await status(project).textContent(), '❌ Run all: 2/3 passed — failed: Deep');
    assert.equal(await status(project).getAttribute('class'), 'settings-status error');
    assert.deepEqual(await texts(project, '.scenario-badge'), ['✅ passed', '✅ passed', '❌ 1 failed']);
    const deep = card(project, 'Deep');
    assert.deepEqual(await deep.locator('.scenario-step').evaluateAll((rows) => rows.map((r) => r.className)), [
      'scenario-step ok',
      'scenario-step ok',
      'scenario-step fail',
      'scenario-step ok',
      'scenario-step skipped',
      'scenario-step ok',
    ]);
    assert.deepEqual(await deep.locator('.scenario-step-num').allTextContents(), ['1', '2', '3', '4', '4', '6']);
    assert.deepEqual(await deep.locator('.scenario-step-label').allTextContents(), [
      'set 1 setting(s)',
      'run process sleep',
      'run process corvane-no-such-program',
      'auto-restore settings after failure',
      'sleep 1ms',
      'stop 1 helper process(es)',
    ]);
    assert.equal(readFileSync(settingsFile, 'utf8'), before);
    assert.equal(await project.isDisabled('text=▶▶ Run all'), false);
    await project.screenshot({ path: join(shots, 'tests-light.png') });

    await project.click('text=Collapse passed');
    await project.waitForFunction(() => document.querySelectorAll('.scenario-card.collapsed').length === 2);
    assert.equal(await deep.getAttribute('class'), 'scenario-card');
    await project.click('.btn-theme');
    await project.waitForFunction(() => document.body.className === '');
    await project.screenshot({ path: join(shots, 'tests-dark.png') });
    await project.click('.btn-theme');
    await project.click('text=Expand all');
  });

  test('rename moves the file in its folder, duplicate goes to the top, delete asks first, Edit starts code', async () => {
    const smoke = card(project, 'Smoke');
    await smoke.locator('button:text-is("Rename")').click();
    const input = smoke.locator('.db-create-row input');
    assert.equal(await input.inputValue(), 'Smoke');
    await input.fill('   ');
    await project.waitForFunction(() => document.querySelector('.db-create-row .btn-run').disabled);
    await input.fill(' Smoke test ');
    await project.waitForFunction(() => !document.querySelector('.db-create-row .btn-run').disabled);
    await smoke.locator('.db-create-row button:text-is("Save")').click();
    const moved = join(setting.store, 'a', 'smoke-test.json');
    await project.waitForFunction(
      (t) => document.querySelector('#tests-panel > .settings-status')?.textContent === t,
      `Renamed to ${moved}`
    );
    assert.ok(existsSync(moved));
    assert.ok(!existsSync(join(setting.store, 'a', 'smoke.json')));
    assert.deepEqual(await texts(project, '.scenario-name'), ['Alpha', 'Smoke test', 'Deep']);

    await card(project, 'Smoke test').locator('button:text-is("Duplicate")').click();
    const copy = join(setting.store, 'smoke-test-copy.json');
    await project.waitForFunction(
      (t) => document.querySelector('#tests-panel > .settings-status')?.textContent === t,
      `Duplicated to ${copy}`
    );
    assert.equal(JSON.parse(readFileSync(copy, 'utf8')).name, 'Smoke test (copy)');
    assert.deepEqual(await texts(project, '.scenario-name'), ['Alpha', 'Smoke test (copy)', 'Smoke test', 'Deep']);

    const dup = card(project, 'Smoke test (copy)');
    await dup.locator('button:text-is("Delete")').click();
    await dup.locator('button:text-is("⚠ Confirm")').click();
    await project.waitForFunction(
      (t) => document.querySelector('#tests-panel > .settings-status')?.textContent === t,
      `Deleted ${copy}`
    );
    assert.ok(!existsSync(copy));
    assert.deepEqual(await texts(project, '.scenario-name'), ['Alpha', 'Smoke test', 'Deep']);

    await card(project, 'Deep').locator('button:text-is("Edit")').click();
    // The shell makes the file before it writes the line: the wait is for a whole line.
    const logged = () => (existsSync(setting.editorLog) ? readFileSync(setting.editorLog, 'utf8') : '');
    const deadline = Date.now() + 60000;
    while (!logged().endsWith('\n') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.equal(logged(), join(setting.store, 'a', 'b', 'deep.json') + '\n');
  });
});
