// The local services' lifecycles in the real program: children that end by themselves,
// a second program on the same machine, a host that answers too much or nothing, and a
// machine without a working Docker. npm's storage emulator, the stand-in Functions host
// (tests/peers/fake-func), the stand-in docker (tests/peers/fake-docker) and the
// machine's own docker command line (whose daemon does not run here). The fixed ports
// are the machine's: this test holds their locks and runs alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  EMULATOR_COMMAND,
  HOST_COMMAND,
  consoleLines,
  launchBrowser,
  machineLock,
  openPage,
  openProject,
  recordedStates as recorded,
  recordServiceStates,
  serviceBlock as block,
  servicesSetting,
  serviceState as stateOf,
  startPeer,
  startProgram,
  waitFor,
  waitServiceState,
} from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'service_lifecycle');

// A workspace of two workflows, with npm's emulator and the stand-ins first on PATH.
// `docker`: 'fake' (the stand-in) or 'machine' (the machine's own command line).
function makeSetting({ docker = 'fake', env = {} } = {}) {
  const tools = { node: '/usr/bin/node' };
  if (docker === 'fake') tools.docker = join(peers, 'fake-docker', 'docker');
  return servicesSetting('corvane-lifecycle-', { tools, env });
}

// The program with its project window open.
async function openProgram(browser, setting) {
  const prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
  const context = await browser.newContext({ viewport: { width: 1500, height: 820 } });
  const welcome = await openPage(context, prog.urls[0]);
  const page = await openProject(context, welcome);
  return { prog, context, page };
}

const waitState = waitServiceState;
const waitLine = (page, what, pred, timeoutMs = 60000) =>
  waitFor(what, async () => (await consoleLines(page)).some(pred), timeoutMs);

// The moment (page clock) each state of a block is first shown, recorded from now on.
const recordStates = (page, label) => recordServiceStates(page, label, { at: true });

// Processes whose parent is `pid`, with their command lines.
function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) !== pid) continue;
      out.push({
        pid: Number(name),
        state: fields[0],
        cmd: readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' '),
      });
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}
const childMatching = (prog, re) => childrenOf(prog.child.pid).find((c) => re.test(c.cmd) && c.state !== 'Z');
const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z');
  } catch {
    return false;
  }
};

// A stand-in management host on a port of the test's choosing, which no Corvane started.
const foreignHost = (port) => startPeer([join(peers, 'mgmt_host', 'mgmt_host.py'), '--port', String(port)]);

describe('local service lifecycles', () => {
  const locks = [];
  let browser;
  before(async () => {
    for (const name of ['ports-10000', 'ports-7071', 'ports-8081', 'ports-1433', 'ports-5672'])
      locks.push(await machineLock(name));
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const l of locks.reverse()) l.release();
  });

  test('children killed from outside are shown stopped with how they ended, and start again at once', async () => {
    // The stand-in host waits before it listens, so a foreign host can take its port first.
    const setting = makeSetting({ env: { FAKE_FUNC_LISTEN_DELAY_MS: '3000' } });
    const { prog, page } = await openProgram(browser, setting);
    try {
      await page.click(block('Azurite'));
      await waitState(page, 'Azurite', 'svc-running');
      const azurite = childMatching(prog, EMULATOR_COMMAND);
      assert.ok(azurite, 'the emulator is a child of the program');
      await recordStates(page, 'Azurite');
      const killedAt = Date.now();
      process.kill(azurite.pid, 'SIGKILL');
      await waitState(page, 'Azurite', 'svc-stopped');
      const azStates = await recorded(page, 'Azurite');
      console.log(`measured: Azurite shown stopped ${azStates.at(-1).at - killedAt} ms after SIGKILL`);
      await waitLine(page, 'the Azurite exit line', (l) =>
        l.startsWith('❌ Azurite ended by itself (killed by signal 9 (SIGKILL)) — click Start to run it again.')
      );
      await page.screenshot({ path: join(shots, 'azurite-killed.png') });
      await waitFor('no zombie left', () => childrenOf(prog.child.pid).every((c) => c.state !== 'Z'), 10000);

      await page.click(block('Azurite'));
      await waitState(page, 'Azurite', 'svc-running');

      await page.click(block('func start'));
      await waitLine(page, 'the workflows', (l) => l === 'Loaded 2 workflow(s)', 120000);
      const host = childMatching(prog, HOST_COMMAND);
      assert.ok(host, 'the host is a child of the program');
      await recordStates(page, 'func start');
      const hostKilledAt = Date.now();
      process.kill(host.pid, 'SIGKILL');
      await waitState(page, 'func start', 'svc-stopped');
      const hostStates = await recorded(page, 'func start');
      console.log(`measured: func start shown stopped ${hostStates.at(-1).at - hostKilledAt} ms after SIGKILL`);
      await waitLine(
        page,
        'the host exit line',
        (l) =>
          l.startsWith('❌ func start ended by itself (killed by signal 9 (SIGKILL))') &&
          l.includes('Last output:') &&
          l.includes('Job host started')
      );
      await waitLine(
        page,
        'connections.json put back',
        (l) => l === '  ✓ Restored connections.json to its committed state'
      );

      // Its own host can't bind, and a host of no Corvane answers on the port meanwhile:
      // the block ends Stopped and none of the stranger's workflows are shown.
      const before = (await consoleLines(page)).length;
      await page.click(block('func start'));
      await waitLine(page, 'the launch', (l) => l === 'func start launched — waiting for workflows…');
      const stranger = await foreignHost(7071);
      try {
        await waitState(page, 'func start', 'svc-stopped', 30000);
        await waitLine(
          page,
          'the bind failure',
          (l) => l.startsWith('❌ func start ended by itself (exit code 1)') && l.includes('Port 7071 is unavailable')
        );
        const lines = (await consoleLines(page)).slice(before);
        assert.ok(!lines.some((l) => l.startsWith('Loaded ')), lines.join('\n'));
      } finally {
        stranger.stop();
      }

      // The compose project's docker process.
      await page.click(block('SB Emulator'));
      await waitLine(page, 'compose up', (l) => l.startsWith('$ docker compose -f ') && l.endsWith(' up'));
      await waitFor('the compose process', () => childMatching(prog, /^sleep 600/));
      await recordStates(page, 'SB Emulator');
      const composeKilledAt = Date.now();
      process.kill(childMatching(prog, /^sleep 600/).pid, 'SIGKILL');
      await waitState(page, 'SB Emulator', 'svc-stopped');
      const sbStates = await recorded(page, 'SB Emulator');
      console.log(`measured: SB Emulator shown stopped ${sbStates.at(-1).at - composeKilledAt} ms after SIGKILL`);
      await waitLine(page, 'the compose exit line', (l) =>
        l.startsWith('❌ SB Emulator (docker compose up) ended by itself (killed by signal 9 (SIGKILL))')
      );

      await page.click(block('Azurite'));
      await waitState(page, 'Azurite', 'svc-stopped');
    } finally {
      await prog.stop();
      setting.cleanup();
    }
  });

  test("a second program leaves the first one's services running and shows none it does not have", async () => {
    const first = makeSetting();
    const second = makeSetting();
    const a = await openProgram(browser, first);
    let b;
    try {
      b = await openProgram(browser, second);
      await a.page.click(block('Azurite'));
      await waitState(a.page, 'Azurite', 'svc-running');
      await a.page.click(block('func start'));
      await waitLine(a.page, "the first one's workflows", (l) => l === 'Loaded 2 workflow(s)', 120000);
      const azurite = childMatching(a.prog, EMULATOR_COMMAND);
      const host = childMatching(a.prog, HOST_COMMAND);

      await recordStates(b.page, 'Azurite');
      await b.page.click(block('Azurite'));
      await waitLine(b.page, 'the refusal', (l) =>
        l.startsWith(
          `⚠ Azurite is already running for another Corvane window (Corvane process ${a.prog.child.pid}, Azurite process ${azurite.pid})`
        )
      );
      await waitState(b.page, 'Azurite', 'svc-stopped');
      assert.ok(!(await recorded(b.page, 'Azurite')).some((s) => s.state === 'svc-running'));
      assert.ok(alive(azurite.pid), "the first one's emulator keeps running");
      assert.equal(await stateOf(a.page, 'Azurite'), 'svc-running');
      await b.page.click(block('func start'));
      await waitLine(
        b.page,
        'the host refused',
        (l) => l === '⚠ Start Azurite first — func start needs blob/queue/table storage.'
      );
      await b.page.screenshot({ path: join(shots, 'second-window-refused.png') });

      // With the emulator its own, the second one still can't take the first one's host.
      await a.page.click(block('Azurite'));
      await waitState(a.page, 'Azurite', 'svc-stopped');
      await b.page.click(block('Azurite'));
      await waitState(b.page, 'Azurite', 'svc-running');
      await recordStates(b.page, 'func start');
      await b.page.click(block('func start'));
      await waitLine(b.page, 'the port refusal', (l) =>
        l.startsWith(
          `⚠ Port 7071 is held by the Functions host of another Corvane window (Corvane process ${a.prog.child.pid}, host process ${host.pid})`
        )
      );
      await waitState(b.page, 'func start', 'svc-stopped');
      assert.ok(!(await recorded(b.page, 'func start')).some((s) => s.state === 'svc-running'));
      assert.ok(alive(host.pid), "the first one's host keeps running");
      assert.equal(await stateOf(a.page, 'func start'), 'svc-running');
      assert.ok(!(await consoleLines(b.page)).some((l) => l.startsWith('Loaded ')));

      await b.page.click(block('Azurite'));
      await waitState(b.page, 'Azurite', 'svc-stopped');
      await a.page.click(block('func start'));
      await waitState(a.page, 'func start', 'svc-stopped');
    } finally {
      await b?.prog.stop();
      await a.prog.stop();
      first.cleanup();
      second.cleanup();
    }
  });

  test('a host answering 200 MB or nothing: the window keeps answering and says why no workflows come', async () => {
    const setting = makeSetting();
    const scenario = join(setting.root, 'host-scenario.json');
    setting.env.FAKE_FUNC_SCENARIO = scenario;
    const workflows = ['archive-order', 'receive-order'].map((name) => ({
      name,
      health: { state: 'Healthy' },
      triggers: { manual: { type: 'Request', kind: 'Http' } },
    }));
    writeFileSync(
      scenario,
      JSON.stringify({ workflows, routes: [{ method: 'GET', path: '/workflows', flood_bytes: 200 * 1024 * 1024 }] })
    );
    const { prog, page } = await openProgram(browser, setting);
    try {
      await page.click(block('Azurite'));
      await waitState(page, 'Azurite', 'svc-running');
      await page.click(block('func start'));
      await waitLine(
        page,
        'the size refusal',
        (l) =>
          l ===
          "❌ Answer too large: the host's workflow list is over 8 MB — not read. Corvane shows no workflows from this host.",
        120000
      );
      const view = page.locator('#source-view .empty-state');
      await waitFor('the reason in the view', async () => (await view.textContent()).includes('over 8 MB'));
      await page.screenshot({ path: join(shots, 'host-too-large.png') });
      // Clicks are answered: the view switch, there and back.
      const took = [];
      for (const v of ['Tests', 'Workflows', 'Settings', 'Workflows']) {
        const t0 = Date.now();
        await page.click(`.view-btn[title^="${v} —"]`);
        await page.waitForFunction(
          (name) => document.querySelector(`.view-btn[title^="${name} —"]`).classList.contains('active'),
          v
        );
        took.push(Date.now() - t0);
      }
      console.log(`measured: view switches after a 200 MB answer took ${took.join(', ')} ms`);
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${prog.child.pid}/status`, 'utf8'))[1]);
      console.log(`measured: program resident memory ${Math.round(rss / 1024)} MB`);
      await page.click(block('func start'));
      await waitState(page, 'func start', 'svc-stopped');

      // A host that takes every connection and never answers.
      writeFileSync(
        scenario,
        JSON.stringify({ workflows, routes: [{ method: 'GET', path: '/workflows', delay_ms: 600000 }] })
      );
      await page.click(block('func start'));
      await waitFor(
        'the no-answer note',
        async () =>
          (await view.textContent()).includes(
            '⚠ The Functions host accepts connections but has not answered within 5 s — still trying for up to 120 s.'
          ),
        60000
      );
      assert.equal(
        await page.locator('#source-view .empty-state .az-spinner').count(),
        1,
        'still loading, with the reason beside it'
      );
      await page.screenshot({ path: join(shots, 'host-silent.png') });
      await page.click(block('func start'));
      await waitState(page, 'func start', 'svc-stopped');
      await page.click(block('Azurite'));
      await waitState(page, 'Azurite', 'svc-stopped');
    } finally {
      await prog.stop();
      setting.cleanup();
    }
  });

  // The machine's own docker command line has neither a daemon nor Compose here (the
  // stand-in plays it where there is none); the stand-in also plays a Docker without
  // Compose.
  const cases = [
    {
      name: "the machine's docker, its daemon not running",
      docker: existsSync('/usr/local/bin/docker') || existsSync('/usr/bin/docker') ? 'machine' : 'fake',
      env: {},
      line: /^❌ SB Emulator not started: the Docker daemon is not running \(Cannot connect to the Docker daemon/,
    },
    {
      name: 'a Docker without Compose',
      docker: 'fake',
      env: { FAKE_DOCKER_COMPOSE: 'missing' },
      line: /^❌ SB Emulator not started: `docker compose` is missing \(docker: unknown command: docker compose\)\. Install Docker's Compose plugin: /,
    },
  ];
  for (const c of cases) {
    test(`without a working Docker (${c.name}), "SB Emulator" says why at once`, async () => {
      const env = { ...c.env };
      if (c.docker === 'fake' && c.name.includes('daemon')) env.FAKE_DOCKER_DAEMON = 'down';
      const setting = makeSetting({ docker: c.docker, env });
      const { prog, page } = await openProgram(browser, setting);
      try {
        await recordStates(page, 'SB Emulator');
        const before = (await consoleLines(page)).length;
        const t0 = Date.now();
        await page.click(block('SB Emulator'));
        await waitLine(page, 'the reason', (l) => c.line.test(l), 30000);
        const saidAfter = Date.now() - t0;
        await waitState(page, 'SB Emulator', 'svc-stopped');
        console.log(`measured: reason shown ${saidAfter} ms after the click (${c.name})`);
        const lines = (await consoleLines(page)).slice(before);
        assert.equal(lines.filter((l) => c.line.test(l)).length, 1, lines.join('\n'));
        assert.ok(!lines.some((l) => l.startsWith('$ docker compose')), 'nothing was started');
        const states = (await recorded(page, 'SB Emulator')).map((s) => s.state);
        assert.equal(states.at(-1), 'svc-stopped');
        assert.ok(!states.includes('svc-running'));
        // A child that has just ended is a zombie until it is waited for; none stays one.
        const zombies = () => childrenOf(prog.child.pid).filter((ch) => ch.state === 'Z');
        await waitFor('no zombie left', () => zombies().length === 0, 10000).catch((e) => {
          throw new Error(`${e.message}: ${JSON.stringify(zombies())}`);
        });
        await page.screenshot({ path: join(shots, `no-docker-${c.docker}.png`) });
      } finally {
        await prog.stop();
        setting.cleanup();
      }
    });
  }
});
