// The Blob tab of the real program with large containers, in headless Chromium: npm's
// storage emulator started from the toolbar, blobs put in behind the program's back, and
// every time taken inside the page from a click to the moment the program's patch that
// shows the result has been applied to the DOM (and laid out). It holds the machine's
// lock of the emulator's fixed ports.
//   - first render of a 10,000-blob container (click on expand → rows laid out), beside a
//     plain page holding the same 10,000 rows under the program's style sheets (the rows'
//     HTML put in → laid out): the browser's own cost for that many rows;
//   - data-panel tab switches (Blob ↔ SQL) with a 5,000-blob container expanded, beside
//     the same with only an empty container expanded;
//   - the list after ⟳ Refresh, the expand of 5,000 blobs, and the clear of the 5,000
//     (confirm → "🗑 big: 5000 blob(s) deleted") with the progress texts shown on the way.
// Usage: node bench/blob_tab_page.mjs [corvane binary] [tab-switch rounds]
import { resolve } from 'node:path';
import { launchBrowser, machineLock, openPage, openProject, serviceBlock as block, serviceState, startProgram, waitFor }
  from '../tests/e2e/lib.mjs';
import { fillContainer, makeBlobSetting, portInUse, startAzurite } from '../tests/e2e/blob_support.mjs';
import { pageStyles, plainPageTimes } from './plain_page.mjs';

const bin = resolve(process.argv[2] || 'build/src/corvane');
const rounds = Number(process.argv[3] || 200);
const PORT = 10000;

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}
const summary = (t) => {
  const s = [...t].sort((a, b) => a - b);
  return { p50: pct(s, 50), p99: pct(s, 99), max: s[s.length - 1], n: s.length };
};
const fmt = (x) => `${x.toFixed(1)} ms`;
const line = (name, t) => {
  const s = summary(t);
  console.log(`${name}: p50 ${fmt(s.p50)}, p99 ${fmt(s.p99)}, max ${fmt(s.max)} (${s.n} rounds)`);
  return s;
};

// Inside the page: clicks `selector` (CSS, or "text=…" for the data panel's tab of that
// text) and waits for the first applied patch after which
// `done()` holds; the milliseconds to then, with a layout forced at the end.
const timeClick = (page, selector, done, timeoutMs = 120000) => page.evaluate(async ({ selector, done, timeoutMs }) => {
  const holds = new Function(`return (${done})()`);
  const t0 = performance.now();
  const finished = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out: ${done}`)), timeoutMs);
    const on = () => {
      if (!holds()) return;
      window.removeEventListener('corvane:applied', on);
      clearTimeout(timer);
      resolve();
    };
    window.addEventListener('corvane:applied', on);
  });
  const target = selector.startsWith('text=')
    ? [...document.querySelectorAll('.db-tab')].find((e) => e.textContent === selector.slice(5))
    : document.querySelector(selector);
  target.click();
  await finished;
  void document.body.offsetHeight;
  return performance.now() - t0;
}, { selector, done: done.toString(), timeoutMs });

// The same names and sizes as the blob rows, as plain HTML.
function plainRows(n) {
  const rows = [];
  for (let i = 0; i < n; i++) {
    const name = `f/${String(i).padStart(5, '0')}.txt`;
    rows.push(`<div class="blob-row" title="${name}"><span class="blob-name">📄 ${name.slice(2)}</span>` +
      `<span class="blob-size">${`blob ${i}`.length} B</span><button class="btn btn-small">⬇</button></div>`);
  }
  return `<div class="blob-list">${rows.join('')}</div>`;
}

const lock = await machineLock('ports-10000');
if (await portInUse(PORT)) {
  console.error(`something else listens on ${PORT}: the bench needs the emulator the program starts`);
  lock.release();
  process.exit(2);
}
const setting = makeBlobSetting('corvane-blob-bench-');
const prog = await startProgram(bin, { env: setting.env });
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
  const page = await openProject(context, await openPage(context, prog.urls[0]));
  await startAzurite(page);
  await page.click('.btn-panel:text-is("🔌 Connectors")');
  await page.waitForFunction(() => document.getElementById('db-panel-slot').className === 'open');
  await page.click('.db-tab:text-is("🗄 Blob")');
  const refresh = '[data-tab=blob] .db-section-title-right button';
  const expand = (c) => `[data-tab=blob] [data-container=${c}] .blob-expand-btn`;
  const rowsOf = (c) => `[data-tab=blob] [data-container=${c}] .blob-row`;

  // Tab switches, Blob → SQL → Blob, each click timed to the pane it shows.
  const switches = async () => {
    const t = [];
    for (let i = 0; i < rounds + 4; i++) {
      const a = await timeClick(page, 'text=🛢 SQL',
        () => document.querySelector('[data-tab=sql]')?.className === 'tab-pane');
      const b = await timeClick(page, 'text=🗄 Blob',
        () => document.querySelector('[data-tab=blob]')?.className === 'tab-pane');
      if (i >= 4) t.push(a, b);
    }
    return t;
  };

  await fillContainer(PORT, 'empty', 0);
  await timeClick(page, refresh, () => !!document.querySelector('[data-tab=blob] [data-container=empty]'));
  await timeClick(page, expand('empty'), () => !!document.querySelector('[data-tab=blob] [data-container=empty] .blob-list'));
  const emptySwitch = await switches();

  await fillContainer(PORT, 'big', 5000);
  const listed = await timeClick(page, refresh,
    () => document.querySelector('[data-tab=blob] [data-container=big] .blob-count')?.textContent === '5,000 blobs');
  const expanded = await timeClick(page, expand('big'),
    () => document.querySelectorAll('[data-tab=blob] [data-container=big] .blob-row').length > 0);
  const bigSwitch = await switches();
  const rowsShown = await page.locator(rowsOf('big')).count();

  // The clear, with every status text from the click on.
  await page.evaluate(() => {
    const seen = window.__statuses = [];
    new MutationObserver(() => {
      const t = document.querySelector('#db-panel-slot .settings-status')?.textContent;
      if (t && seen[seen.length - 1] !== t) seen.push(t);
    }).observe(document.getElementById('db-panel-slot'), { childList: true, subtree: true, characterData: true });
  });
  await page.click('[data-tab=blob] [data-container=big] button:text-is("🗑 Clear")');
  await page.waitForSelector('[data-tab=blob] [data-container=big] button.btn-danger');
  const cleared = await timeClick(page, '[data-tab=blob] [data-container=big] button.btn-danger',
    () => (window.__statuses || []).includes('🗑 big: 5000 blob(s) deleted'), 300000);
  const statuses = await page.evaluate(() => window.__statuses);
  await timeClick(page, expand('big'), () => !document.querySelector('[data-tab=blob] [data-container=big] .blob-list'));

  await fillContainer(PORT, 'huge', 10000);
  await timeClick(page, refresh,
    () => document.querySelector('[data-tab=blob] [data-container=huge] .blob-count')?.textContent === '10,000 blobs');
  const firstRender = [];
  for (let i = 0; i < 6; i++) {
    const t = await timeClick(page, expand('huge'),
      () => document.querySelectorAll('[data-tab=blob] [data-container=huge] .blob-row').length > 0);
    await timeClick(page, expand('huge'), () => !document.querySelector('[data-tab=blob] [data-container=huge] .blob-list'));
    if (i >= 1) firstRender.push(t);
  }
  const plain = await plainPageTimes(context, plainRows(10001), await pageStyles(page));

  console.log(`5,000 blobs: listed ${fmt(listed)} after ⟳ Refresh, expanded in ${fmt(expanded)} (${rowsShown} rows in the page)`);
  const e = line('tab switch, an empty container expanded', emptySwitch);
  const b = line('tab switch, a 5,000-blob container expanded', bigSwitch);
  console.log(`  ratio p50 ${(b.p50 / e.p50).toFixed(2)}x, p99 ${(b.p99 / e.p99).toFixed(2)}x (aim ≤ 1.5x)`);
  console.log(`clear of 5,000 blobs: ${fmt(cleared)} (aim < 5 s); progress shown: ${statuses.slice(0, -1).join(' | ')}`);
  const f = line('first render of a 10,000-blob container (click → rows laid out)', firstRender);
  const p = line('plain page with the same 10,001 rows and style sheets (rows put in → laid out)', plain);
  console.log(`  ratio p50 ${(f.p50 / p.p50).toFixed(2)}x (aim ≤ 2x)`);
  try {
    await page.click(block('Azurite'));
    await waitFor('Azurite stopped', async () => (await serviceState(page, 'Azurite')) === 'svc-stopped', 60000);
  } catch { /* the program's end stops it too */ }
} finally {
  await browser.close();
  await prog.stop();
  setting.cleanup();
  lock.release();
}
