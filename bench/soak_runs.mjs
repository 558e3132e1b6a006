// Soak: the program's resident memory while a workflow is run many times through its
// callback URL, the way a client outside the program fires it, with the project window and
// its log panel open and the workflow selected (its run list refreshes every 2 s, every
// workflow's newest run is looked at every 3 s).
// Usage: node bench/soak_runs.mjs [build/src/corvane] [runs] [idle seconds]
// npm's storage emulator and the stand-in Functions host (tests/peers/fake-func) run on
// their fixed ports: the bench takes the machine's locks of them.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import {
  consoleLines, launchBrowser, machineLock, openPage, openProject, servicesSetting, startEmulatorAndHost,
  startProgram, waitFor,
} from '../tests/e2e/lib.mjs';

const bin = resolve(process.argv[2] || 'build/src/corvane');
const RUNS = Number(process.argv[3] || 5000);
const IDLE_S = Number(process.argv[4] || 60);
const SAMPLE_EVERY = 500;
const IN_FLIGHT = 8;
const WORKFLOW = 'receive-order';
const TRIGGER = 'manual';  // the stand-in host registers every workflow with this Request trigger
const MGMT = 'http://127.0.0.1:7071/runtime/webhooks/workflow/api/management';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (kb) => (kb / 1024).toFixed(1);
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const get = (k) => Number(status.match(new RegExp(`${k}:\\s+(\\d+)`))[1]);
  return { rss: get('VmRSS'), anon: get('RssAnon'), threads: get('Threads') };
}

const locks = [];
for (const name of ['ports-10000', 'ports-7071']) locks.push(await machineLock(name));
const setting = servicesSetting('corvane-soak-', { tools: { node: '/usr/bin/node' } });
const prog = await startProgram(bin, { env: setting.env });
const browser = await launchBrowser();
const rows = [];
const sample = (label) => {
  const m = memory(prog.child.pid);
  rows.push({ label, ...m });
  console.log(`${label.padEnd(26)} RSS ${mb(m.rss).padStart(6)} MB  anonymous ${mb(m.anon).padStart(6)} MB  threads ${m.threads}`);
};
try {
  const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
  const page = await openProject(context, await openPage(context, prog.urls[0]));
  await startEmulatorAndHost(page);
  await waitFor('the workflows', async () => (await consoleLines(page)).includes('Loaded 2 workflow(s)'), 120000);
  await page.click(`.workflow-item:has-text("${WORKFLOW}")`);
  await page.waitForSelector('#log-panel');
  await sleep(3000);
  sample('before the runs');

  const cb = await (await fetch(`${MGMT}/workflows/${WORKFLOW}/triggers/${TRIGGER}/listCallbackUrl?api-version=2022-05-01`,
    { method: 'POST' })).json();
  let fired = 0;
  let failed = 0;
  const t0 = Date.now();
  const fire = async () => {
    for (;;) {
      const n = fired++;
      if (n >= RUNS) return;
      const res = await fetch(cb.value, {
        method: 'POST', headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ orderId: `soak-${n}`, customer: 'soak', lines: [{ sku: 'A', quantity: 1 }] }),
      }).catch(() => null);
      if (!res || res.status >= 300) failed++;
      await res?.arrayBuffer();
      if ((n + 1) % SAMPLE_EVERY === 0) sample(`after ${n + 1} runs`);
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, fire));
  console.log(`${RUNS} runs fired in ${((Date.now() - t0) / 1000).toFixed(1)} s, ${failed} refused`);
  // The window stays idle: its run list is still read every 2 s.
  for (let waited = 0; waited < IDLE_S;) {
    const step = Math.min(15, IDLE_S - waited);
    await sleep(step * 1000);
    waited += step;
    sample(`after ${waited} s idle`);
  }
  // The page is still answered.
  const t1 = Date.now();
  await page.click('.view-btn[title^="Tests —"]');
  await page.click('.view-btn[title^="Workflows —"]');
  console.log(`view switch there and back after the soak: ${Date.now() - t1} ms`);
} finally {
  await browser.close();
  await prog.stop();
  setting.cleanup();
  for (const l of locks.reverse()) l.release();
}
