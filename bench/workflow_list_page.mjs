// The workflow list's filter in headless Chromium with 1,000 workflows: from a keystroke
// in the filter box (an input event) to the moment the program's patch has been applied
// to the DOM.
// Usage: node bench/workflow_list_page.mjs [workflows_view_app] [rounds] [workflows]
import { resolve } from 'node:path';
import { launchBrowser, openPage, startProgram } from '../tests/e2e/lib.mjs';

const app = resolve(process.argv[2] || 'build/tests/e2e/workflows_view_app');
const rounds = Number(process.argv[3] || 200);
const count = Number(process.argv[4] || 1000);

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const prog = await startProgram(app, { env: { CORVANE_WV_COUNT: String(count) } });
const browser = await launchBrowser();
try {
  const page = await openPage(await browser.newContext({ viewport: { width: 1200, height: 800 } }), prog.urls[0]);
  // The list is windowed: it puts only the rows in view in the page and carries the count of
  // rows the filter let through.
  const listed = "Number(document.querySelector('#list-host .ui-vlist')?.dataset.rows)";
  await page.waitForFunction(`${listed} === ${count}`);
  // Each text changes the number of rows: narrowing, widening, and back to all.
  const texts = ['check', 'check-flow-00', 'check-flow-000', 'orders', 'orders check-flow-000', ''];
  const times = await page.evaluate(async ({ rounds, texts, listed }) => {
    const box = document.querySelector('#list-host #wf-filter');
    const rows = new Function(`return ${listed}`);
    const out = [];
    for (let i = 0; i < rounds + 10; i++) {
      const text = texts[i % texts.length];
      const before = rows();
      const done = new Promise((resolve) => {
        const on = () => {
          if (box.value === text && rows() !== before) { window.removeEventListener('corvane:applied', on); resolve(); }
        };
        window.addEventListener('corvane:applied', on);
        setTimeout(() => { window.removeEventListener('corvane:applied', on); resolve(); }, 2000);
      });
      const t0 = performance.now();
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await done;
      if (i >= 10) out.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 20));
    }
    return out;
  }, { rounds, texts, listed });
  const t = times.sort((a, b) => a - b);
  console.log(`filter keystroke, ${count} workflows: p50 ${pct(t, 50).toFixed(2)} ms, p99 ${pct(t, 99).toFixed(2)} ms ` +
    `(${t.length} rounds)`);
} finally {
  await browser.close();
  await prog.stop();
}
