// The automatic follow of new blobs in a real page: npm's storage emulator and the
// stand-in Functions host started from the toolbar, two workflows triggered by blobs in
// the same container, a blob uploaded with the emulator's own API, and a restart of the
// emulator that must not count as a new blob. It holds the machine's locks of the fixed
// ports it uses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  blobRequest,
  consoleLines,
  describeProject,
  serviceBlock as block,
  servicesSetting,
  startEmulatorAndHost,
  waitFor,
  waitServiceState as waitState,
} from './lib.mjs';

const shots = '/tmp/shots/signin';

function makeSetting() {
  const setting = servicesSetting('corvane-blobfollow-');
  // A second workflow on the same container ("orders/{name}").
  cpSync(join(setting.workspace, 'archive-order'), join(setting.workspace, 'audit-order'), { recursive: true });
  return setting;
}

const followLines = async (page) => (await consoleLines(page)).filter((l) => l.startsWith('⚡ Auto: new blob in'));

// The emulator's debug log, which the program asks it to write under its data folder.
function findDebugLog(dir) {
  if (!existsSync(dir)) return null;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) {
      const found = findDebugLog(p);
      if (found) return found;
    } else if (e.name === 'debug.log' && dir.endsWith('azurite')) {
      return p;
    }
  }
  return null;
}
// How often the container has been listed, as the emulator logged it.
function listings(home) {
  const log = findDebugLog(home);
  if (!log) return 0;
  return readFileSync(log, 'utf8')
    .split('\n')
    .filter((l) => l.includes('RequestMethod=GET') && /devstoreaccount1\/orders\?[^ ]*comp=list/.test(l)).length;
}

describeProject(
  'automatic follow of new blobs',
  {
    bin: process.env.CORVANE_SHELL_APP,
    makeSetting,
    viewport: { width: 1600, height: 860 },
    locks: ['ports-10000', 'ports-7071'],
    shots,
  },
  (run) => {
    test('a new blob is followed for both workflows on its container; a restarted emulator is no new blob', async () => {
      const { project, prog } = run;
      assert.equal(await project.textContent('.auto-watch-btn'), '⚡ Auto');
      await startEmulatorAndHost(project);

      // The watcher lists the container while the host runs; it does not exist yet.
      const before = listings(prog.home);
      await waitFor('two listings of the container', () => listings(prog.home) >= before + 2, 60000);
      assert.deepEqual(await followLines(project), []);

      assert.equal((await blobRequest('PUT', 'orders', { restype: 'container' })).status, 201);
      const uploaded = Date.now();
      assert.equal((await blobRequest('PUT', 'orders/order-1.json', {}, '{"lines":[1,2]}')).status, 201);
      await waitFor('both follow lines', async () => (await followLines(project)).length >= 2, 60000);
      console.log(`follow started ${Date.now() - uploaded} ms after the upload`);
      assert.deepEqual((await followLines(project)).sort(), [
        "⚡ Auto: new blob in 'orders' → watching archive-order…",
        "⚡ Auto: new blob in 'orders' → watching audit-order…",
      ]);
      // The host starts the runs the blob triggers; the follows find and report them.
      for (const wf of ['archive-order', 'audit-order']) {
        const res = await fetch(`http://127.0.0.1:7071/__control__/fire/${wf}`, {
          method: 'POST',
          body: '{"body": ""}',
        });
        assert.equal(res.status, 200);
      }
      await waitFor(
        'both run reports',
        async () => {
          const lines = await consoleLines(project);
          return ['archive-order', 'audit-order'].every((wf) =>
            lines.some((l) => l.startsWith(`Run complete — ${wf}: `))
          );
        },
        90000
      );
      await project.screenshot({ path: join(shots, 'blob-follow-light.png') });

      // Stopping and starting the emulator keeps its blobs: nothing new to report.
      await project.click(block('Azurite'));
      await waitState(project, 'Azurite', 'svc-stopped');
      await project.click(block('Azurite'));
      await waitState(project, 'Azurite', 'svc-running');
      const afterRestart = listings(prog.home);
      await waitFor('two listings after the restart', () => listings(prog.home) >= afterRestart + 2, 60000);
      assert.equal((await followLines(project)).length, 2);
    });
  }
);
