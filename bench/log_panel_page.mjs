// The log panel's responsiveness in headless Chromium while the host writes 5,000 lines
// per second into the console log, with 2,000 lines on the page: from a click to the
// moment the program's patch has been applied to the DOM.
// Usage: node bench/log_panel_page.mjs [log_panel_app] [rounds] [lines per second]
import { resolve } from 'node:path';
import { launchBrowser, openPage, startProgram } from '../tests/e2e/lib.mjs';

const app = resolve(process.argv[2] || 'build/tests/e2e/log_panel_app');
const rounds = Number(process.argv[3] || 200);
const rate = Number(process.argv[4] || 5000);

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const prog = await startProgram(app, { env: { CORVANE_LOG_SEED: '2000', CORVANE_LOG_RATE: String(rate) } });
const browser = await launchBrowser();
try {
  const page = await openPage(await browser.newContext({ viewport: { width: 1200, height: 700 } }), prog.urls[0]);
  // The panel is windowed: the box's data-rows holds the count, the page only the rows in view.
  const rowCount = () => Number(document.getElementById('log-scroll')?.dataset.rows || 0);
  await page.waitForFunction(`(${rowCount})() >= 2000`);
  // Patches applied per second and the lines that arrived meanwhile, to show the load.
  const load = await page.evaluate(async () => {
    let applied = 0;
    const on = () => { applied++; };
    window.addEventListener('corvane:applied', on);
    const first = document.querySelector('#log-scroll .log-line:last-child')?.dataset.key;
    await new Promise((r) => setTimeout(r, 2000));
    window.removeEventListener('corvane:applied', on);
    const last = document.querySelector('#log-scroll .log-line:last-child')?.dataset.key;
    return {
      applied: applied / 2, first, last,
      rows: Number(document.getElementById('log-scroll').dataset.rows),
      inPage: document.querySelectorAll('#log-scroll .log-line').length,
    };
  });
  const measure = (selector, changed) => page.evaluate(async ({ selector, changed, rounds }) => {
    const check = new Function('return ' + changed);
    const times = [];
    for (let i = 0; i < rounds + 10; i++) {
      const before = check()();
      const done = new Promise((resolve) => {
        const on = () => { if (check()() !== before) { window.removeEventListener('corvane:applied', on); resolve(); } };
        window.addEventListener('corvane:applied', on);
      });
      const t0 = performance.now();
      document.querySelector(selector).click();
      await done;
      if (i >= 10) times.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 20));
    }
    return times;
  }, { selector, changed, rounds });

  console.log(`load: ${rate} host lines/s, ${load.rows} rows (${load.inPage} in the page), ${load.applied} patches applied per second` +
    ` (newest row key ${load.first} → ${load.last} in 2 s)`);
  const cases = [
    ['pause button (Console tab, live lines arriving)', '.log-pause-btn',
      "() => document.querySelector('.log-pause-btn').className"],
    ['tab switch Console ↔ Java', '.log-tabs-left button:not(.active):is(:nth-child(1),:nth-child(4))',
      "() => document.querySelector('.log-tab.active').textContent"],
  ];
  for (const [name, selector, changed] of cases) {
    const t = (await measure(selector, changed)).sort((a, b) => a - b);
    console.log(`${name}: p50 ${pct(t, 50).toFixed(2)} ms, p99 ${pct(t, 99).toFixed(2)} ms (${t.length} rounds)`);
  }
} finally {
  await browser.close();
  await prog.stop();
}
