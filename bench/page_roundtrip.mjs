// Round trip in headless Chromium from a click to the patched DOM, with 2000
// log-line elements on the page. Usage: node bench/page_roundtrip.mjs [wire_app] [rounds]
import { resolve } from 'node:path';
import { launchBrowser, openPage, startProgram } from '../tests/e2e/lib.mjs';

const app = resolve(process.argv[2] || 'build/tests/e2e/wire_app');
const rounds = Number(process.argv[3] || 300);

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const prog = await startProgram(app);
const browser = await launchBrowser();
try {
  const page = await openPage(await browser.newContext(), prog.urls[0]);
  if ((await page.locator('.log-line').count()) !== 2000) throw new Error('expected 2000 log lines');
  // Timed inside the page: from the click to the moment the patch has been applied.
  const measure = (selector, changed) => page.evaluate(async ({ selector, changed, rounds }) => {
    const check = new Function('return ' + changed);
    const times = [];
    for (let i = 0; i < rounds + 20; i++) {
      const before = check()();
      const done = new Promise((resolve) => {
        const on = () => { if (check()() !== before) { window.removeEventListener('corvane:applied', on); resolve(); } };
        window.addEventListener('corvane:applied', on);
      });
      const t0 = performance.now();
      document.querySelector(selector).click();
      await done;
      if (i >= 20) times.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 5));
    }
    return times;
  }, { selector, changed, rounds });

  const cases = [
    ['log line appended (the 2000-line log re-rendered)', '#add',
      "() => document.querySelector('#log').lastElementChild.textContent"],
    ['counter button (one small component, 2000 lines on the page)', '#count',
      "() => document.querySelector('#count').textContent"],
  ];
  for (const [name, selector, changed] of cases) {
    const t = (await measure(selector, changed)).sort((a, b) => a - b);
    console.log(`${name}: p50 ${pct(t, 50).toFixed(2)} ms, p99 ${pct(t, 99).toFixed(2)} ms (${t.length} rounds)`);
  }
} finally {
  await browser.close();
  await prog.stop();
}
