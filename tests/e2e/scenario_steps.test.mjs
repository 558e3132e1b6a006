// Scenario steps in the real program's Tests view: a file holding every step kind is read
// and written back byte for byte (Duplicate changes only the name), and a scenario of the
// steps that need no local service runs with each kind's summary and outcome, leaving
// local.settings.json as it was. Screenshots go to /tmp/shots/scenario_steps/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, openRecentProject, startProgram, writeFile as write } from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'scenario_steps');
const everyStep = readFileSync(join(source, 'tests', 'fixtures', 'scenarios', 'every-step.json'), 'utf8');

function makeSetting() {
  const root = mkdtempSync(join(tmpdir(), 'corvane-steps-'));
  const workspace = join(root, 'ws', 'OrderFlow');
  cpSync(join(source, 'examples', 'orders-demo'), workspace, { recursive: true });
  const store = join(workspace, '.corvane', 'scenarios');
  write(join(store, 'every-step.json'), everyStep);
  write(join(store, 'local.json'), {
    name: 'Local only',
    steps: [
      { action: 'set_settings', values: { Mode: 'e2e' } },
      { action: 'sleep', ms: 1 },
      { action: 'restore_settings' },
    ],
  });
  const config = join(root, 'config');
  write(join(config, 'corvane', 'config.json'), { recent_dirs: [workspace], workspace_links: {} });
  return {
    root,
    workspace,
    store,
    env: {
      XDG_CONFIG_HOME: config,
      PATH: [join(source, 'tests', 'peers', 'fake-az'), process.env.PATH].join(':'),
      FAKE_AZ_DIR: root,
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

const card = (page, name) => page.locator('.scenario-card', { has: page.locator(`.scenario-name:text-is("${name}")`) });
const statusText = (page) => page.locator('#tests-panel > .settings-status').textContent();

describe('scenario steps in the real program', () => {
  let browser, setting, prog, context, project;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
    setting = makeSetting();
    prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
    context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const welcome = await openPage(context, prog.urls[0]);
    project = await openRecentProject(context, welcome);
    await project.click('.view-btn[title^="Tests —"]');
    await project.waitForSelector('#tests-panel .scenario-card');
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    setting?.cleanup();
  });

  test('a file of every step kind is written back byte for byte', async () => {
    const name = JSON.parse(everyStep).name;
    const every = card(project, name);
    assert.equal(await every.locator('.scenario-count').textContent(), `${JSON.parse(everyStep).steps.length} step(s)`);
    await every.locator('button:text-is("Duplicate")').click();
    await project.waitForFunction(() =>
      document.querySelector('#tests-panel > .settings-status')?.textContent.startsWith('Duplicated to ')
    );
    const copy = (await statusText(project)).slice('Duplicated to '.length);
    assert.ok(copy.startsWith(setting.store + '/'), copy);
    const named = (n) => `  "name": ${JSON.stringify(n)},\n`;
    assert.ok(everyStep.includes(named(name)));
    assert.equal(readFileSync(copy, 'utf8'), everyStep.replace(named(name), named(`${name} (copy)`)));
    await card(project, `${name} (copy)`).waitFor();
  });

  test('the local steps run with their summaries and outcomes, and the settings come back', async () => {
    const settingsFile = join(setting.workspace, 'local.settings.json');
    const before = readFileSync(settingsFile, 'utf8');
    const local = card(project, 'Local only');
    await local.locator('button:text-is("▶ Run")').click();
    await local.locator('.scenario-badge.ok').waitFor({ timeout: 60000 });
    assert.deepEqual(await local.locator('.scenario-step').evaluateAll((rows) => rows.map((r) => r.className)), [
      'scenario-step ok',
      'scenario-step ok',
      'scenario-step ok',
    ]);
    assert.deepEqual(await local.locator('.scenario-step-label').allTextContents(), [
      'set 1 setting(s)',
      'sleep 1ms',
      'restore settings',
    ]);
    assert.deepEqual(await local.locator('.scenario-step-detail').allTextContents(), [
      'set 1 setting(s) — will restore on scenario end or failure',
      'slept 1ms',
      'restored 1 setting(s)',
    ]);
    assert.equal(readFileSync(settingsFile, 'utf8'), before);
    await project.screenshot({ path: join(shots, 'scenario-steps-light.png') });
  });
});
