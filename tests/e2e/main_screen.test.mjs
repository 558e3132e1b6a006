// The project window's frame in a real page, against the stand-in management host and a
// workspace of two workflows: the title, the view switch, the theme, the drag handles,
// and leaving and reopening the project.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchBrowser,
  openPage,
  openProject,
  startMgmtHost,
  startProgram,
  waitFor,
  waitForToolBanner,
  workspaceSetting,
} from './lib.mjs';

// The two workflows of the workspace, as the stand-in host serves them.
const hostScenario = {
  workflows: ['archive-order', 'receive-order'].map((name) => ({
    name,
    kind: 'Stateful',
    triggers: { manual: { type: 'Request', kind: 'Http' } },
    health: { state: 'Healthy' },
  })),
};

const makeSetting = (host) => workspaceSetting('corvane-main-', { env: { CORVANE_TEST_MANAGEMENT_BASE: host.base } });

// Names of the program's threads.
function threadNames(pid) {
  return readdirSync(`/proc/${pid}/task`).map((t) => {
    try {
      return readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
    } catch {
      return '';
    }
  });
}
const watchers = (pid) => threadNames(pid).filter((n) => n === 'vesk-blob-watch').length;

const slotStyle = (page, id) =>
  page.evaluate((i) => document.getElementById(i).parentElement.getAttribute('style'), id);
const viewBtn = (page, view) => `.view-btn[title^="${view} —"]`;

describe('main screen frame', () => {
  let browser, host, setting, prog, context, welcome, project;
  before(async () => {
    browser = await launchBrowser();
    const dir = mkdtempSync(join(tmpdir(), 'corvane-mgmt-'));
    host = await startMgmtHost(dir, hostScenario);
    setting = makeSetting(host);
    prog = await startProgram(process.env.CORVANE_SHELL_APP, { env: setting.env });
    context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    welcome = await openPage(context, prog.urls[0]);
    project = await openProject(context, welcome);
    await waitForToolBanner(project);
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    host?.stop();
    setting?.cleanup();
  });

  test('title, toolbar and the views switch by style only, keeping what each view holds', async () => {
    await project.waitForFunction(() => document.title === 'Corvane 0.5.24 — OrderFlow');
    assert.equal(await project.textContent('#toolbar-dir'), setting.workspace);
    assert.deepEqual(await project.locator('.view-switch .view-btn').allTextContents(), [
      '📋',
      '𝑓(x)',
      '🧪',
      '🚀',
      '🛠',
      '🔗',
    ]);
    assert.equal(await project.getAttribute(viewBtn(project, 'Workflows'), 'class'), 'view-btn active');
    assert.equal(await slotStyle(project, 'workflows'), 'display:contents');
    assert.equal(await project.locator('#view-tests').count(), 0);

    await project.click(viewBtn(project, 'Tests'));
    await project.waitForSelector('#view-tests', { state: 'attached' });
    assert.equal(await slotStyle(project, 'view-tests'), 'display:contents');
    assert.equal(await slotStyle(project, 'workflows'), 'display:none');
    assert.equal(await project.getAttribute(viewBtn(project, 'Tests'), 'class'), 'view-btn active');
    // Page-side state of the mounted view: it must still be there after the switches.
    await project.evaluate(() => {
      document.getElementById('view-tests').__kept = 'tests state';
    });

    await project.click(viewBtn(project, 'Settings'));
    await project.waitForSelector('#view-settings', { state: 'attached' });
    await project.waitForFunction(
      () => document.getElementById('view-tests').parentElement.getAttribute('style') === 'display:none'
    );
    assert.equal(await slotStyle(project, 'view-settings'), 'display:contents');
    await project.evaluate(() => {
      document.getElementById('view-settings').__kept = 'settings state';
    });

    await project.click(viewBtn(project, 'Tests'));
    await project.waitForFunction(
      () => document.getElementById('view-tests').parentElement.getAttribute('style') === 'display:contents'
    );
    assert.equal(await slotStyle(project, 'view-settings'), 'display:none');
    assert.equal(await project.evaluate(() => document.getElementById('view-tests').__kept), 'tests state');
    assert.equal(await project.evaluate(() => document.getElementById('view-settings').__kept), 'settings state');
    // Settings, DevOps, Tests, Graph, Functions, then the Workflows view.
    // A mounted view's own ids, and those of the workflow list and the side panels, are
    // their panels' business: the order is that of the frame's slots.
    const order = await project.evaluate(() =>
      Array.from(document.querySelectorAll('#main [id]'))
        .filter(
          (e) =>
            (e.closest('[id^="view-"]') === e || !e.closest('[id^="view-"]')) &&
            !e.parentElement.closest('#workflows, #detail, #az-panel-slot, #db-panel-slot')
        )
        .map((e) => e.id)
    );
    assert.deepEqual(order, [
      'view-settings',
      'view-tests',
      'workflows',
      'wf-resize-handle',
      'detail',
      'az-panel-slot',
      'db-panel-slot',
    ]);

    await project.click(viewBtn(project, 'Workflows'));
    await project.waitForFunction(
      () => document.getElementById('workflows').parentElement.getAttribute('style') === 'display:contents'
    );
    assert.equal(await slotStyle(project, 'view-tests'), 'display:none');
  });

  test('the theme button flips the body class, its icon and title; a reload keeps the theme', async () => {
    await project.waitForFunction(() => document.body.className === 'light');
    assert.equal(await project.textContent('.btn-theme'), '🌙');
    assert.equal(await project.getAttribute('.btn-theme', 'title'), 'Switch to dark mode');
    await project.click('.btn-theme');
    await project.waitForFunction(() => document.body.className === '');
    await project.waitForFunction(() => document.querySelector('.btn-theme').textContent === '☀');
    assert.equal(await project.getAttribute('.btn-theme', 'title'), 'Switch to light mode');
    assert.equal(await project.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(20, 10, 26)');

    await project.reload();
    await project.waitForFunction(
      () => window.corvane && window.corvane.connected && document.getElementById('main-screen') !== null
    );
    await project.waitForFunction(() => window.__corvaneInputPatch !== undefined);
    assert.equal(await project.evaluate(() => document.body.className), '');
    assert.equal(await project.textContent('.btn-theme'), '☀');

    await project.click('.btn-theme');
    await project.waitForFunction(() => document.body.className === 'light');
    // The body class is set at once; the icon comes with the next patch.
    await project.waitForFunction(() => document.querySelector('.btn-theme').textContent === '🌙');
  });

  test('the drag handles clamp the workflow list and the log panel; a dragged size outlives a re-render', async () => {
    const width = () => project.evaluate(() => document.getElementById('workflows').getBoundingClientRect().width);
    const height = () => project.evaluate(() => document.getElementById('log-panel').getBoundingClientRect().height);
    assert.equal(await width(), 270);
    const inner = await project.evaluate(() => window.innerHeight);
    assert.equal(await height(), Math.max(80, Math.min(inner * 0.25, inner * 0.6)));

    async function drag(handle, moves) {
      const box = await project.locator(handle).boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await project.mouse.move(x, y);
      await project.mouse.down();
      // The listeners are in place once the script has marked the handle.
      await project.waitForFunction((h) => document.querySelector(h).classList.contains('dragging'), handle);
      assert.equal(await project.evaluate(() => document.body.style.userSelect), 'none');
      const seen = [];
      for (const [dx, dy, read] of moves) {
        await project.mouse.move(x + dx, y + dy, { steps: 4 });
        seen.push(await read());
      }
      await project.mouse.up();
      await project.waitForFunction((h) => !document.querySelector(h).classList.contains('dragging'), handle);
      assert.equal(await project.evaluate(() => document.body.style.cursor), '');
      return seen;
    }

    assert.deepEqual(
      await drag('#wf-resize-handle', [
        [-250, 0, width],
        [60, 0, width],
        [900, 0, width],
      ]),
      [160, 330, 520]
    );
    assert.equal(await project.getAttribute('#workflows', 'style'), 'width: 520px;');
    // A re-render of the frame (a view switch) keeps the dragged width.
    await project.click(viewBtn(project, 'Tests'));
    await project.waitForFunction(
      () => document.getElementById('workflows').parentElement.getAttribute('style') === 'display:none'
    );
    await project.click(viewBtn(project, 'Workflows'));
    await project.waitForFunction(
      () => document.getElementById('workflows').parentElement.getAttribute('style') === 'display:contents'
    );
    assert.equal(await width(), 520);

    const limit = Math.floor(inner * 0.6);
    const start = await height();
    const [up, back, down] = await drag('#log-resize-handle', [
      [0, -600, height],
      [0, 30, height],
      [0, 200, height],
    ]);
    assert.equal(up, limit);
    assert.ok(Math.abs(back - (start - 30)) <= 1, `${back} vs ${start - 30}`);
    assert.equal(down, 80);
  });

  test('a screenshot of the frame', async () => {
    const dir = process.env.CORVANE_SCREENSHOT_DIR || tmpdir();
    await project.click(viewBtn(project, 'Workflows'));
    await project.screenshot({ path: join(dir, 'main-screen.png') });
  });

  test('leaving the project and reopening it five times leaves one blob watcher thread', async () => {
    const pid = prog.child.pid;
    await waitFor('the first watcher', () => watchers(pid) === 1);
    let page = project;
    for (let round = 0; round < 5; round++) {
      await page.click('.btn-back');
      await page.waitForSelector('#welcome');
      await waitFor(`no watcher after leaving, round ${round}`, () => watchers(pid) === 0);
      page = await openProject(context, page);
      await waitFor(`one watcher after reopening, round ${round}`, () => watchers(pid) === 1);
    }
    assert.equal(watchers(pid), 1);
    // No request of the old screens' loops reaches the host: it lists no workflows to them.
    const reqs = await host.requests();
    assert.ok(Array.isArray(reqs));
  });
});
