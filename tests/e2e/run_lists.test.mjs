// A long run and a long run history in the real program, against npm's storage emulator
// and the stand-in Functions host (tests/peers/fake-func with a scenario) started from the
// toolbar. A run of 600 actions shows its count, puts only a window of rows in the page,
// reaches its last action by scrolling, and a row whose detail and loop iterations were
// opened is as it was left once scrolled out and back. A history of 300 runs shows its
// count, puts only the runs in view in the page, shows an older run opened after the newest
// with its own actions, and reaches the oldest run by scrolling.
// It holds the machine's locks of the fixed ports it uses.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchBrowser,
  machineLock,
  openPage,
  openRecentProject,
  servicesSetting,
  startEmulatorAndHost,
  startProgram,
  stopEmulatorAndHost,
} from './lib.mjs';

const shots = process.env.CORVANE_SHOTS || join(tmpdir(), 'corvane-shots');
const at = (s) => new Date(Date.UTC(2026, 0, 10, 10, 0, 0) + s * 1000).toISOString();
const pad = (i, n = 3) => String(i).padStart(n, '0');
const ACTIONS = 600;
const RUNS = 300;

function hostScenario() {
  const healthy = { state: 'Healthy' };
  const trigger = { manual: { type: 'Request', kind: 'Http' } };
  const actions = Array.from({ length: ACTIONS }, (_, i) => ({
    name: i === 4 ? 'Loop' : `Step_${pad(i)}`,
    properties: { status: 'Succeeded', startTime: at(i), endTime: at(i + 1), type: i === 4 ? 'Foreach' : 'Compose' },
  }));
  const runs = Array.from({ length: RUNS }, (_, i) => ({
    name: `run-${pad(i, 4)}`,
    properties: { status: 'Succeeded', startTime: at(RUNS - i), endTime: at(RUNS - i + 1) },
  }));
  return {
    workflows: [
      { name: 'long-run', health: healthy, triggers: trigger },
      { name: 'many-runs', health: healthy, triggers: trigger },
    ],
    runs: {
      'long-run': [
        { name: 'run-long', properties: { status: 'Succeeded', startTime: at(0), endTime: at(ACTIONS + 1) } },
      ],
      'many-runs': runs,
    },
    actions: {
      'long-run/run-long': actions,
      'long-run/run-long/Loop/000000': [{ name: 'Compose', properties: { status: 'Succeeded', type: 'Compose' } }],
      'long-run/run-long/Loop/000001': [{ name: 'Compose', properties: { status: 'Succeeded', type: 'Compose' } }],
      'many-runs/run-0000': [{ name: 'Newest_step', properties: { status: 'Succeeded' } }],
      'many-runs/run-0001': [{ name: 'Second_step', properties: { status: 'Succeeded' } }],
      [`many-runs/run-${pad(RUNS - 1, 4)}`]: [{ name: 'Oldest_step', properties: { status: 'Succeeded' } }],
    },
    repetitions: {
      'long-run/run-long/Loop': [
        { name: '000000', properties: { status: 'Succeeded' } },
        { name: '000001', properties: { status: 'Succeeded' } },
      ],
    },
    action_docs: {
      'long-run/run-long/Step_002': {
        name: 'Step_002',
        properties: { status: 'Succeeded', inputs: { marker: 'detail of step two' } },
      },
    },
  };
}

function makeSetting() {
  const setting = servicesSetting('corvane-runlists-');
  const { root, workspace } = setting;
  for (const name of ['long-run', 'many-runs']) {
    mkdirSync(join(workspace, name));
    writeFileSync(
      join(workspace, name, 'workflow.json'),
      JSON.stringify({
        definition: { triggers: { manual: { type: 'Request', kind: 'Http' } }, actions: {} },
        kind: 'Stateful',
      })
    );
  }
  const scenario = join(root, 'host-scenario.json');
  writeFileSync(scenario, JSON.stringify(hostScenario()));
  Object.assign(setting.env, { FAKE_FUNC_SCENARIO: scenario });
  return setting;
}

const row = (name) => `.run-actions .action-row:has(.action-name:text-is("${name}"))`;
const names = (page) => page.$$eval('.run-actions .action-row .action-name', (e) => e.map((x) => x.textContent));

// Scrolls the box `box` to `top` ("end": its end) until an element `selector` with the
// text `text` is in the page: the box's height changes as the list renders the rows
// around the new position, so the end is taken again until the row is there.
async function scrollUntil(page, box, top, selector, text) {
  await page.waitForFunction(
    ([b, t, sel, txt]) => {
      const e = document.querySelector(b);
      e.scrollIntoView({ block: 'nearest' });
      e.scrollTop = t === 'end' ? e.scrollHeight : t;
      return [...e.querySelectorAll(sel)].some((x) => x.textContent === txt);
    },
    [box, top, selector, text],
    { polling: 200, timeout: 60000 }
  );
}

const runBlock = (name) => `#runs .run-block:has(.run-header > span:text-is("${name}"))`;

async function select(page, name) {
  await page.click(`.workflow-item:has(.workflow-name:text-is("${name}")) .workflow-name`);
  await page.waitForFunction((n) => document.querySelector('#detail-header h2')?.textContent === n, name);
}

describe('long runs and long run histories in the real program', () => {
  const locks = [];
  let browser, setting, prog, context, page;
  before(async () => {
    for (const name of ['ports-10000', 'ports-7071']) locks.push(await machineLock(name));
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
    setting = makeSetting();
    prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
    context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
    const welcome = await openPage(context, prog.urls[0]);
    page = await openRecentProject(context, welcome);
    await startEmulatorAndHost(page);
    await page.waitForSelector('.workflow-item:has(.workflow-name:text-is("many-runs"))', { timeout: 120000 });
  });
  after(async () => {
    await stopEmulatorAndHost(page);
    await browser?.close();
    await prog?.stop();
    setting?.cleanup();
    for (const l of locks.reverse()) l.release();
  });

  test('a run of 600 actions: its count, a window of rows, its last action, and rows kept as left', async () => {
    await select(page, 'long-run');
    await page.click('.detail-tab:text-is("▶ Run")');
    await page.waitForSelector('.run-header .run-action-count:text-is("600 actions")', { timeout: 60000 });
    assert.equal(await page.getAttribute('.run-actions', 'data-rows'), '600');
    const shown = (await names(page)).length;
    assert.ok(shown > 5 && shown < 150, `${shown} rows in the page`);

    // The detail of one row and the iterations of the loop, opened.
    await page.click(`${row('Step_002')} .action-detail-btn[title="Show input / output"]`);
    await page.waitForSelector(`${row('Step_002')} .action-detail-btn[title="Hide detail"]`);
    await page.waitForSelector('.action-detail-pre:has-text("detail of step two")');
    await page.click(`${row('Loop')} .action-expand`);
    await page.waitForSelector(row('[1] Compose'));
    assert.equal(await page.getAttribute('.run-actions', 'data-rows'), '602');
    await page.screenshot({ path: join(shots, 'run-600-open.png') });

    // To the last action: the opened rows leave the page.
    await scrollUntil(page, '.run-actions', 'end', '.action-name', `Step_${pad(ACTIONS - 1)}`);
    const atEnd = await names(page);
    assert.ok(atEnd.length < 150, `${atEnd.length} rows in the page`);
    assert.ok(!atEnd.includes('Step_002') && !atEnd.includes('[0] Compose'), atEnd.slice(0, 3).join(', '));
    assert.equal(await page.$$eval('.action-detail-pre', (e) => e.length), 0);
    await page.screenshot({ path: join(shots, 'run-600-end.png') });

    // And back: the detail still open with its text, the loop still open.
    await scrollUntil(page, '.run-actions', 0, '.action-name', 'Step_000');
    await page.waitForSelector(`${row('Step_002')} .action-detail-btn[title="Hide detail"]`);
    await page.waitForSelector('.action-detail-pre:has-text("detail of step two")');
    assert.equal(await page.textContent(`${row('Loop')} .action-expand`), '▼');
    const back = await names(page);
    assert.ok(back.includes('[0] Compose') && back.includes('[1] Compose'), back.slice(0, 10).join(', '));
  });

  test('a history of 300 runs: its count, a window of runs, and the oldest run by scrolling', async () => {
    await select(page, 'many-runs');
    await page.click('.detail-tab:text-is("▶ Run")');
    await page.waitForSelector('#runs .run-history-count:text-is("300 runs")', { timeout: 60000 });
    assert.equal(await page.getAttribute('#runs', 'data-rows'), '301');
    await page.waitForSelector('.action-name:text-is("Newest_step")');
    const blocks = await page.$$eval('#runs .run-block', (e) => e.length);
    assert.ok(blocks > 5 && blocks < 100, `${blocks} runs in the page`);

    // The second run, closed and opened again after the newest: it shows its own actions,
    // and neither run ever shows the other's on the way.
    const second = runBlock('run-0001');
    await page.waitForSelector(`${second} .action-name:text-is("Second_step")`, { timeout: 30000 });
    await page.evaluate(() => {
      const seen = { mixed: [] };
      window.__ownActions = seen;
      const note = () => {
        for (const b of document.querySelectorAll('#runs .run-block')) {
          const name = b.querySelector('.run-header')?.children[2]?.textContent;
          const own = name === 'run-0000' ? 'Newest_step' : name === 'run-0001' ? 'Second_step' : null;
          if (!own) continue;
          for (const a of b.querySelectorAll('.action-name'))
            if (a.textContent !== own) seen.mixed.push(`${name}: ${a.textContent}`);
        }
      };
      new MutationObserver(note).observe(document.getElementById('runs'), {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.click(`${second} .run-header`);
    await page.waitForSelector(`${second} .action-name`, { state: 'detached' });
    await page.click(`${second} .run-header`);
    await page.waitForSelector(`${second} .action-name:text-is("Second_step")`, { timeout: 30000 });
    await page.waitForSelector(`${runBlock('run-0000')} .action-name:text-is("Newest_step")`);
    assert.deepEqual(await page.evaluate(() => window.__ownActions.mixed), []);

    await scrollUntil(page, '#runs', 'end', '.run-header span', `run-${pad(RUNS - 1, 4)}`);
    await page.waitForSelector('.action-name:text-is("Oldest_step")', { timeout: 30000 });
    assert.ok((await page.$$eval('#runs .run-block', (e) => e.length)) < 100);
    assert.equal(await page.$$eval('.action-name:text-is("Newest_step")', (e) => e.length), 0);
    await page.screenshot({ path: join(shots, 'runs-300-end.png') });
  });
});
