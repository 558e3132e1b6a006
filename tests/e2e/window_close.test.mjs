// What a project window starts ends with it, in the real program: closing its tab (past
// the page's grace) or going ‹ Back ends the storage emulator, the stand-in Functions host
// and the mock server, with the files their Stops put back; two windows on one workspace
// never run two mock servers; func start clicked while the emulator starts waits for it.
// npm's storage emulator and the stand-in host (tests/peers/fake-func) on their fixed
// ports: the test holds their locks and runs alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  EMULATOR_COMMAND,
  HOST_COMMAND,
  childProcesses,
  consoleLines,
  launchBrowser,
  machineLock,
  openPage,
  openProject,
  portOpen,
  processAlive,
  recordedStates,
  recordServiceStates,
  serviceBlock as block,
  servicesSetting,
  serviceState,
  startProgram,
  waitFor,
  waitFilesPutBack,
  waitServiceState,
} from './lib.mjs';

const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'window_close');
// How long a browser-mode window lives on after its tab went (kBrowserPageGrace).
const PAGE_GRACE_MS = 10000;

// The waits name the console's last lines when they time out.
const withConsole = async (page, wait) => {
  try {
    await wait;
  } catch (e) {
    const lines = await consoleLines(page).catch(() => []);
    throw new Error(`${e.message}; the console ends with:\n${lines.slice(-25).join('\n')}`);
  }
};
const waitLine = (page, what, pred, timeoutMs = 60000) =>
  withConsole(
    page,
    waitFor(what, async () => (await consoleLines(page)).some(pred), timeoutMs)
  );
const waitState = (page, label, state, timeoutMs) => withConsole(page, waitServiceState(page, label, state, timeoutMs));

function makeSetting() {
  const setting = servicesSetting('corvane-close-', { tools: { node: '/usr/bin/node' } });
  const read = (name) => readFileSync(join(setting.workspace, name), 'utf8');
  return { ...setting, read, values: () => JSON.parse(read('local.settings.json')).Values };
}

async function openProgram(browser, setting) {
  const prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
  const context = await browser.newContext({ viewport: { width: 1500, height: 820 } });
  const welcome = await openPage(context, prog.urls[0]);
  const page = await openProject(context, welcome);
  return { prog, context, welcome, page };
}

// Starts the emulator, the mock server and the host from the toolbar; what runs then.
async function startThree(prog, page, setting) {
  await page.click(block('Azurite'));
  await waitState(page, 'Azurite', 'svc-running');
  await page.click(block('Mock APIs'));
  await waitState(page, 'Mock APIs', 'svc-running');
  await page.click(block('func start'));
  await waitLine(page, 'the workflows', (l) => l === 'Loaded 2 workflow(s)', 120000);
  const azurite = childProcesses(prog.child.pid).find((c) => EMULATOR_COMMAND.test(c.cmd));
  const host = childProcesses(prog.child.pid).find((c) => HOST_COMMAND.test(c.cmd));
  assert.ok(azurite && host, JSON.stringify(childProcesses(prog.child.pid)));
  const running = setting.values();
  const mockPort = Number(/^http:\/\/localhost:(\d+)\/__mock__\//.exec(running['Fulfilment-Url'])?.[1]);
  assert.ok(mockPort > 0, JSON.stringify(running));
  assert.ok(await portOpen(mockPort));
  assert.notEqual(setting.read('connections.json'), setting.committedConnections, 'the host start patched it');
  return { azurite, host, mockPort };
}

// Waits until nothing the window started is left, within `limitMs`; the time it took.
async function waitAllGone(running, limitMs) {
  const t0 = Date.now();
  await waitFor(
    "the window's services gone",
    async () =>
      !processAlive(running.azurite.pid) &&
      !processAlive(running.host.pid) &&
      !(await portOpen(running.mockPort)) &&
      !(await portOpen(10000)) &&
      !(await portOpen(7071)),
    limitMs
  );
  return Date.now() - t0;
}

describe("a project window's services end with it", () => {
  const locks = [];
  let browser;
  before(async () => {
    for (const name of ['ports-10000', 'ports-7071', 'ports-7079']) locks.push(await machineLock(name));
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const l of locks.reverse()) l.release();
  });

  test('closing the project tab ends the emulator, the host and the mock, with their files put back', async () => {
    const setting = makeSetting();
    setting.committedConnections = setting.read('connections.json');
    const { prog, page, welcome } = await openProgram(browser, setting);
    try {
      const before = setting.values();
      const running = await startThree(prog, page, setting);
      const closedAt = Date.now();
      await page.close();
      // The window lives on for its grace (a reload comes back to it), then it closes.
      const took = await waitAllGone(running, PAGE_GRACE_MS + 30000);
      const afterGrace = Date.now() - closedAt - PAGE_GRACE_MS;
      console.log(
        `measured: the window's services gone ${afterGrace} ms after its grace ended (${took} ms after the tab closed)`
      );
      assert.ok(afterGrace <= 5000 || took <= PAGE_GRACE_MS + 5000, `gone ${afterGrace} ms after the grace`);
      await waitFilesPutBack(setting.workspace, { values: before, connections: setting.committedConnections });
      // The welcome window still answers.
      assert.ok(await welcome.$('.recent-item'));
    } finally {
      await prog.stop();
      setting.cleanup();
    }
  });

  test('‹ Back ends them at once and the window goes to the welcome screen', async () => {
    const setting = makeSetting();
    setting.committedConnections = setting.read('connections.json');
    const { prog, page } = await openProgram(browser, setting);
    try {
      const before = setting.values();
      const running = await startThree(prog, page, setting);
      await page.click('.btn-back');
      await page.waitForSelector('.recent-item');
      const took = await waitAllGone(running, 20000);
      console.log(`measured: the window's services gone ${took} ms after ‹ Back`);
      assert.ok(took <= 5000, `gone after ${took} ms`);
      await waitFilesPutBack(setting.workspace, { values: before, connections: setting.committedConnections });
      await page.screenshot({ path: join(shots, 'back-to-welcome.png') });
    } finally {
      await prog.stop();
      setting.cleanup();
    }
  });

  test('two windows on one workspace: the second mock is refused, and the settings end as they began', async () => {
    const setting = makeSetting();
    const { prog, context, welcome, page: a } = await openProgram(browser, setting);
    let other;
    try {
      const b = await openProject(context, welcome);
      const before = setting.values();
      for (const [first, second] of [
        [a, b],
        [b, a],
      ]) {
        await first.click(block('Mock APIs'));
        await waitState(first, 'Mock APIs', 'svc-running');
        const redirected = setting.values();
        const port = Number(/^http:\/\/localhost:(\d+)\//.exec(redirected['Fulfilment-Url'])[1]);
        await recordServiceStates(second, 'Mock APIs');
        await second.click(block('Mock APIs'));
        await waitLine(second, 'the refusal', (l) =>
          l.startsWith(
            `⚠ Mock APIs already runs for this workspace in another Corvane window (Corvane process ${prog.child.pid}, port ${port})`
          )
        );
        await waitState(second, 'Mock APIs', 'svc-stopped');
        assert.ok(!(await recordedStates(second, 'Mock APIs')).includes('svc-running'));
        assert.deepEqual(setting.values(), redirected, 'the refused start changed nothing');
        await first.click(block('Mock APIs'));
        await waitState(first, 'Mock APIs', 'svc-stopped');
        assert.deepEqual(setting.values(), before);
      }
      await b.screenshot({ path: join(shots, 'second-mock-refused.png') });

      // Another program on the same workspace is refused the same way, and a window that
      // closes while the other's mock runs leaves that mock's settings alone.
      other = await openProgram(browser, setting);
      await a.click(block('Mock APIs'));
      await waitState(a, 'Mock APIs', 'svc-running');
      const redirected = setting.values();
      await other.page.click(block('Mock APIs'));
      await waitLine(other.page, 'the other program refused', (l) =>
        l.startsWith(
          `⚠ Mock APIs already runs for this workspace in another Corvane window (Corvane process ${prog.child.pid}, port `
        )
      );
      await b.click('.btn-back');
      await b.waitForSelector('.recent-item');
      await other.page.click('.btn-back');
      await other.page.waitForSelector('.recent-item');
      assert.deepEqual(setting.values(), redirected);
      await a.click(block('Mock APIs'));
      await waitState(a, 'Mock APIs', 'svc-stopped');
      assert.deepEqual(setting.values(), before);
    } finally {
      await other?.prog.stop();
      await prog.stop();
      setting.cleanup();
    }
  });

  test('a mock server that ended with its program: the next start puts the kept values back and says so', async () => {
    const setting = makeSetting();
    let { prog, page } = await openProgram(browser, setting);
    const first = prog;
    try {
      const before = setting.values();
      await page.click(block('Mock APIs'));
      await waitState(page, 'Mock APIs', 'svc-running');
      prog.child.kill('SIGKILL');
      await prog.exited;
      assert.match(setting.values()['Fulfilment-Url'], /\/__mock__\//, 'left redirected');
      ({ prog, page } = await openProgram(browser, setting));
      // The window's checklist already put them back from what the mock kept.
      assert.deepEqual(setting.values(), before);
      // The same when the leftovers come while the window is open (another program that
      // ended), this time with only the file's own copy to go by.
      const doc = JSON.parse(setting.read('local.settings.json'));
      doc.Values['Fulfilment-Url'] = 'http://localhost:45999/__mock__/Fulfilment-Url';
      writeFileSync(join(setting.workspace, 'local.settings.json'), JSON.stringify(doc, null, 2));
      await page.click(block('Mock APIs'));
      await waitLine(
        page,
        'the put-back line',
        (l) => l === '🎭 Put back 1 setting(s) left pointing at a mock server that had stopped: Fulfilment-Url'
      );
      await waitState(page, 'Mock APIs', 'svc-running');
      await page.click(block('Mock APIs'));
      await waitState(page, 'Mock APIs', 'svc-stopped');
      assert.deepEqual(setting.values(), before);
    } finally {
      if (prog !== first) await first.stop();
      await prog.stop();
      setting.cleanup();
    }
  });

  test('func start clicked while Azurite starts waits for it, and both end running', async () => {
    const setting = makeSetting();
    const { prog, page } = await openProgram(browser, setting);
    try {
      await recordServiceStates(page, 'func start');
      await page.click(block('Azurite'));
      await waitState(page, 'Azurite', 'svc-starting');
      await page.click(block('func start'));
      await waitLine(page, 'the wait', (l) => l === '⏳ func start waits for Azurite to finish starting…');
      assert.equal(await serviceState(page, 'func start'), 'svc-starting');
      await waitState(page, 'Azurite', 'svc-running');
      await waitLine(page, 'the workflows', (l) => l === 'Loaded 2 workflow(s)', 120000);
      assert.equal(await serviceState(page, 'func start'), 'svc-running');
      const lines = await consoleLines(page);
      assert.ok(!lines.some((l) => l.startsWith('⚠ Start Azurite first')), lines.join('\n'));
      const states = await recordedStates(page, 'func start');
      assert.ok(!states.slice(1).includes('svc-stopped'), `${states.join(' → ')}\n${lines.join('\n')}`);
      await page.screenshot({ path: join(shots, 'func-waited.png') });
      for (const label of ['func start', 'Azurite']) {
        await page.click(block(label));
        await waitState(page, label, 'svc-stopped');
      }
    } finally {
      await prog.stop();
      setting.cleanup();
    }
  });
});
