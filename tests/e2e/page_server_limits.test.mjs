// The page port under a flood of idle connections: the real program, held to a 1,024-file
// limit, with 2,000 connections that never send a byte. A new tab still loads, the
// project opens, and npm's storage emulator still starts. It holds the machine's lock of
// the storage emulator's fixed ports.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchBrowser,
  machineLock,
  openPage,
  openRecentProject,
  SERVICE_TOOLS,
  serviceBlock,
  serviceState,
  startProgram,
  waitFor,
  workspaceSetting,
} from './lib.mjs';

const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'page_server_limits');
const IDLE = 2000;

// The tool lookup finds npm's global bin first: npm's emulator is there.
const makeSetting = () => workspaceSetting('corvane-pagelimits-', { tools: { azurite: SERVICE_TOOLS.azurite } });

// `count` connections to 127.0.0.1:port that send nothing; resolves once all are made.
async function holdIdle(port, count) {
  const sockets = [];
  let ended = 0;
  await Promise.all(
    Array.from(
      { length: count },
      () =>
        new Promise((resolve) => {
          const s = connect(port, '127.0.0.1');
          s.on('connect', resolve);
          s.on('error', resolve);
          s.on('close', () => {
            ended += 1;
          });
          sockets.push(s);
        })
    )
  );
  return {
    get ended() {
      return ended;
    },
    close() {
      for (const s of sockets) s.destroy();
    },
  };
}

const openFiles = (pid) => readdirSync(`/proc/${pid}/fd`).length;
// User and system CPU time of the process, in clock ticks (100 a second here).
const cpuTicks = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
};

describe('page port under idle connections', () => {
  const locks = [];
  let browser, setting, prog, idle, project;
  before(async () => {
    locks.push(await machineLock('ports-10000'));
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
    setting = makeSetting();
    prog = await startProgram('/usr/bin/prlimit', {
      env: setting.env,
      args: ['--nofile=1024:1024', process.env.CORVANE_BIN],
    });
  });
  after(async () => {
    idle?.close();
    try {
      if (project && (await serviceState(project, 'Azurite')) === 'svc-running') {
        await project.click(serviceBlock('Azurite'));
        await waitFor('Azurite stopped', async () => (await serviceState(project, 'Azurite')) === 'svc-stopped');
      }
    } catch {
      /* the program's end stops it too */
    }
    await browser?.close();
    await prog?.stop();
    setting?.cleanup();
    for (const l of locks.reverse()) l.release();
  });

  test('2,000 idle connections with a 1,024-file limit: a new tab loads and the storage emulator starts', async () => {
    const pid = prog.child.pid;
    assert.match(readFileSync(`/proc/${pid}/limits`, 'utf8'), /Max open files\s+1024\s+1024/);
    const port = Number(new URL(prog.urls[0]).port);

    const cpuBefore = cpuTicks(pid);
    const started = Date.now();
    idle = await holdIdle(port, IDLE);
    // The program drops connections that show no token: most of them are ended by now or soon.
    await waitFor('idle connections dropped', () => idle.ended >= IDLE - 200, 60000);
    assert.ok(openFiles(pid) < 300, `the program holds ${openFiles(pid)} files`);

    // A new tab, while the connections are still held from this side.
    const context = await browser.newContext({ viewport: { width: 1400, height: 820 } });
    const welcome = await openPage(context, prog.urls[0]);
    project = await openRecentProject(context, welcome);
    await project.click(serviceBlock('Azurite'));
    await waitFor('Azurite running', async () => (await serviceState(project, 'Azurite')) === 'svc-running', 120000);
    await project.screenshot({ path: join(shots, 'azurite-running-under-flood.png') });

    // No busy loop on the way: the program's CPU time stayed well under the time passed.
    const ticks = cpuTicks(pid) - cpuBefore;
    const elapsedTicks = (Date.now() - started) / 10;
    assert.ok(ticks < elapsedTicks * 0.5, `${ticks} ticks of CPU in ${elapsedTicks} ticks`);
    assert.ok(openFiles(pid) < 300, `the program holds ${openFiles(pid)} files`);
  });
});
