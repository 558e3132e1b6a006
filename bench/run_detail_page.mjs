// The run detail view with a run of 500 actions in headless Chromium, 100 of them
// expanded with their inputs and outputs: the first render of the run's rows, and a
// click that expands one more action's inputs and outputs, timed inside the page from the
// click to the moment the program's patch has been applied to the DOM.
// Usage: node bench/run_detail_page.mjs [run_detail_app] [rounds] [actions] [expanded]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, startProgram } from '../tests/e2e/lib.mjs';

const root = resolve(fileURLToPath(import.meta.url), '../..');
const app = resolve(process.argv[2] || 'build/tests/e2e/run_detail_app');
const rounds = Number(process.argv[3] || 200);
const count = Number(process.argv[4] || 500);
const expanded = Number(process.argv[5] || 100);

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// A run of `count` actions, each with inputs and outputs of a few hundred bytes.
const at = (ms) => new Date(Date.UTC(2026, 0, 10, 10, 0, 0) + ms).toISOString();
const names = Array.from({ length: count }, (_, i) => `Step_${String(i).padStart(3, '0')}`);
const actions = names.map((name, i) => ({
  name,
  properties: { status: i % 50 === 7 ? 'Failed' : 'Succeeded', startTime: at(i * 10), endTime: at(i * 10 + 5 + (i % 13)),
    type: 'Compose', ...(i % 50 === 7 ? { error: { code: 'BadRequest', message: `step ${i} broke` } } : {}) },
}));
const docs = {};
for (const [i, name] of names.entries()) {
  docs[`bench/run1/${name}`] = {
    name,
    properties: {
      ...actions[i].properties,
      inputs: { order: { id: `o-${i}`, lines: Array.from({ length: 6 }, (_, k) => ({ sku: `SKU-${k}`, qty: k + 1, note: '<ok>' })) } },
      outputs: { statusCode: 200, body: { accepted: true, id: `o-${i}`, total: i * 3.5, tags: ['a', 'b', 'c'] } },
    },
  };
}
const scenario = {
  workflows: [{ name: 'bench', triggers: { manual: { type: 'Request' } }, health: { state: 'Healthy' } }],
  runs: { bench: [{ name: 'run1', properties: { status: 'Failed', startTime: at(0), endTime: at(count * 10 + 20) } }] },
  actions: { 'bench/run1': actions },
  action_docs: docs,
};

const dir = mkdtempSync(join(tmpdir(), 'corvane-rd-bench-'));
mkdirSync(join(dir, 'ws', 'logic_apps', 'bench'), { recursive: true });
writeFileSync(join(dir, 'ws', 'logic_apps', 'bench', 'workflow.json'),
  JSON.stringify({ definition: { triggers: { manual: { type: 'Request', kind: 'Http' } }, actions: {} }, kind: 'Stateful' }));
writeFileSync(join(dir, 'scenario.json'), JSON.stringify(scenario));

const mgmt = spawn('/usr/bin/python3', [join(root, 'tests/peers/mgmt_host/mgmt_host.py'), '--scenario', join(dir, 'scenario.json')],
  { stdio: ['ignore', 'pipe', 'inherit'] });
const mgmtPort = await new Promise((res, rej) => {
  let buf = '';
  mgmt.stdout.on('data', (d) => {
    buf += d;
    if (buf.includes('\n')) res(buf.split('\n')[0].split(' ')[1]);
  });
  mgmt.on('exit', (c) => rej(new Error(`mgmt_host exited with ${c}`)));
});
const prog = await startProgram(app, {
  env: {
    CORVANE_RD_MGMT_BASE: `http://127.0.0.1:${mgmtPort}/runtime/webhooks/workflow/api/management`,
    CORVANE_RD_WORKSPACE: join(dir, 'ws'),
  },
});
const browser = await launchBrowser();
try {
  const page = await openPage(await browser.newContext({ viewport: { width: 1280, height: 860 } }), prog.urls[0]);
  await page.waitForSelector('.pick-workflow[data-name="bench"]', { timeout: 60000 });
  await page.click('.pick-workflow[data-name="bench"]');
  await page.waitForSelector('#detail-header h2:text-is("bench")');
  // The actions arrive with the selection; wait for them before timing the tab's render.
  await page.click('.detail-tab:text-is("▶ Run")');
  // The run's rows are all there: in the page, or (a windowed list) counted by its box.
  const ready = (n) => {
    const box = document.querySelector('.run-actions');
    const rows = document.querySelectorAll('.action-row').length;
    return rows === n || (rows > 0 && box && Number(box.dataset.rows) === n);
  };
  await page.waitForFunction(ready, count, { timeout: 120000 });
  // First render: the Run tab's rows from state already loaded, click to laid out.
  const firsts = [];
  for (let i = 0; i < 5; i++) {
    await page.click('.detail-tab:text-is("⟨/⟩ Source")');
    await page.waitForFunction(() => document.querySelectorAll('.action-row').length === 0);
    firsts.push(await page.evaluate(async ([n, readySrc]) => {
      const isReady = new Function('n', `return (${readySrc})(n)`);
      const t0 = performance.now();
      document.querySelector('.detail-tab:nth-child(2)').click();
      await new Promise((resolve) => {
        const on = () => {
          if (isReady(n)) {
            window.removeEventListener('corvane:applied', on);
            resolve();
          }
        };
        window.addEventListener('corvane:applied', on);
      });
      document.body.getBoundingClientRect();
      return performance.now() - t0;
    }, [count, ready.toString()]));
  }
  const inPage = await page.$$eval('.action-row', (e) => e.length);

  // Brings the row of action `i` into the page (a windowed list renders it once its box
  // is scrolled near it) and waits until its detail button's title is `title`, if given.
  const reveal = (i, title) => page.waitForFunction(([name, title, i]) => {
    const rows = [...document.querySelectorAll('.action-row')];
    const row = rows.find((r) => r.querySelector('.action-name').textContent === name);
    const box = document.querySelector('.run-actions');
    // Found: a click scrolls it in sight. Rows of a free height are not where the list's
    // estimate puts them, so scrolling here could move the window past it.
    if (row) return !title || row.querySelector('.action-detail-btn').title === title;
    // Not there: the list renders the rows around where its estimate of a row's height
    // puts the box's position.
    if (box) box.scrollTop = i * 25;
    return false;
  }, [names[i], title, i], { timeout: 60000, polling: 50 }).catch(async (e) => {
    const seen = await page.evaluate(() => [...document.querySelectorAll('.action-row')].map((r) => `${r.querySelector('.action-name').textContent}:${r.querySelector('.action-detail-btn').title}`));
    throw new Error(`row ${names[i]} ${title ?? ''} not reached; in the page: ${seen.slice(0, 4).join(', ')} … ${seen.slice(-2).join(', ')} (${seen.length}) scrollTop ${await page.evaluate(() => document.querySelector('.run-actions')?.scrollTop)}: ${e.message}`);
  });
  // A click on the row's detail button, in the page once the row is there: no scrolling
  // moves the window under it.
  const clickDetail = (i) => page.waitForFunction(([name, i]) => {
    const rows = [...document.querySelectorAll('.action-row')];
    const row = rows.find((r) => r.querySelector('.action-name').textContent === name);
    const box = document.querySelector('.run-actions');
    if (row) {
      row.querySelector('.action-detail-btn').click();
      return true;
    }
    if (box) box.scrollTop = i * 25;
    return false;
  }, [names[i], i], { timeout: 60000, polling: 50 });

  // Expand the inputs and outputs of `expanded` actions (each fetched from the stand-in).
  const t0 = Date.now();
  for (let i = 0; i < expanded; i++) {
    const at = i * Math.floor(count / expanded);
    await clickDetail(at);
    await reveal(at, 'Hide detail');
  }
  const expandAll = Date.now() - t0;
  // One more, fetched once; then shown and hidden again: each show is timed.
  const extra = 1;
  await clickDetail(extra);
  await reveal(extra, 'Hide detail');
  await clickDetail(extra);
  await reveal(extra, 'Show input / output');
  const clicks = await page.evaluate(async ({ name, rounds }) => {
    const row = () => [...document.querySelectorAll('.action-row')].find((r) => r.querySelector('.action-name').textContent === name);
    const btn = () => row().querySelector('.action-detail-btn');
    const pres = () => document.querySelectorAll('.action-detail-pre').length;
    const until = (n) => new Promise((resolve) => {
      const on = () => {
        if (pres() === n) {
          window.removeEventListener('corvane:applied', on);
          resolve();
        }
      };
      window.addEventListener('corvane:applied', on);
    });
    const times = [];
    const base = pres();
    for (let i = 0; i < rounds + 10; i++) {
      const shown = until(base + 1);
      const t0 = performance.now();
      btn().click();
      await shown;
      document.body.getBoundingClientRect();
      if (i >= 10) times.push(performance.now() - t0);
      const hidden = until(base);
      btn().click();
      await hidden;
      await new Promise((r) => setTimeout(r, 10));
    }
    return times;
  }, { name: names[extra], rounds });

  const f = firsts.sort((a, b) => a - b);
  const t = clicks.sort((a, b) => a - b);
  console.log(`run of ${count} actions, ${expanded} expanded with inputs and outputs ` +
    `(${await page.$$eval('.action-detail-pre', (e) => e.reduce((n, x) => n + x.textContent.length, 0))} characters of detail on the page, ` +
    `${await page.$$eval('.action-row', (e) => e.length)} rows in the page)`);
  console.log(`first render of the Run tab (${count} rows, ${inPage} in the page): median ${pct(f, 50).toFixed(1)} ms, max ${f[f.length - 1].toFixed(1)} ms (${f.length} times)`);
  console.log(`expanding ${expanded} actions one by one, fetch included: ${expandAll} ms`);
  console.log(`click that expands one more: p50 ${pct(t, 50).toFixed(2)} ms, p99 ${pct(t, 99).toFixed(2)} ms (${t.length} rounds)`);
} finally {
  await browser.close();
  await prog.stop();
  mgmt.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
