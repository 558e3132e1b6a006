// Round trips in headless Chromium through the component framework: from a click to
// the patched DOM with a 2,000-line keyed log on the page, and the first render of a
// 10,000-row list. Usage: node bench/page_roundtrip.mjs [components_app] [rounds]
import { resolve } from 'node:path';
import { launchBrowser, openPage, startProgram } from '../tests/e2e/lib.mjs';
import { pageStyles, plainPageTimes } from './plain_page.mjs';

const app = resolve(process.argv[2] || 'build/tests/e2e/components_app');
const rounds = Number(process.argv[3] || 300);

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}
const report = (name, t) => {
  t.sort((a, b) => a - b);
  console.log(`${name}: p50 ${pct(t, 50).toFixed(2)} ms, p99 ${pct(t, 99).toFixed(2)} ms, max ${t[t.length - 1].toFixed(2)} ms (${t.length} rounds)`);
};

const prog = await startProgram(app);
const browser = await launchBrowser();
try {
  const page = await openPage(await browser.newContext(), prog.urls[0]);
  await page.waitForFunction(() => document.querySelectorAll('#log .log-line').length === 2000);

  // Timed inside the page: from the click to the moment the patch has been applied.
  const appendTimes = await page.evaluate(async (rounds) => {
    const last = () => document.querySelector('#log').lastElementChild.textContent;
    const times = [];
    for (let i = 0; i < rounds + 20; i++) {
      const before = last();
      const done = new Promise((resolve) => {
        const on = () => { if (last() !== before) { window.removeEventListener('corvane:applied', on); resolve(); } };
        window.addEventListener('corvane:applied', on);
      });
      const t0 = performance.now();
      document.getElementById('append').click();
      await done;
      if (i >= 20) times.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 5));
    }
    return times;
  }, rounds);
  report('append one line to a 2,000-line log (click → patched DOM)', appendTimes);

  // From the click to 10,000 rows in the DOM and laid out, then hidden again.
  const bigTimes = [];
  let bigHtml = '';
  for (let i = 0; i < 12; i++) {
    const [t, html] = await page.evaluate(async (keep) => {
      const count = () => document.querySelectorAll('#big .big-row').length;
      const t0 = performance.now();
      document.getElementById('show-big').click();
      await new Promise((resolve) => {
        const on = () => { if (count() === 10000) { window.removeEventListener('corvane:applied', on); resolve(); } };
        window.addEventListener('corvane:applied', on);
      });
      void document.getElementById('big').offsetHeight;
      const took = performance.now() - t0;
      const html = keep ? document.getElementById('big').outerHTML : '';
      document.getElementById('show-big').click();
      await new Promise((resolve) => {
        const on = () => { if (count() === 0) { window.removeEventListener('corvane:applied', on); resolve(); } };
        window.addEventListener('corvane:applied', on);
      });
      return [took, html];
    }, i === 0);
    if (i === 0) bigHtml = html;
    if (i >= 2) bigTimes.push(t);
  }
  report('first render of a 10,000-row list (click → rows laid out)', bigTimes);
  // The same rows as the program laid them out, put into a plain page with its style sheets.
  const plain = await plainPageTimes(await browser.newContext(), bigHtml, await pageStyles(page));
  report('plain page with the same 10,000 rows (rows put in → laid out)', plain);
  console.log(`  ratio p50 ${(pct(bigTimes, 50) / pct(plain, 50)).toFixed(2)}x (aim ≤ 2x)`);
} finally {
  await browser.close();
  await prog.stop();
}
