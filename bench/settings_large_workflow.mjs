// The Settings view opened on a project holding a 200 MB workflow.json, in the real
// program (browser mode, headless Chromium): how long clicks wait for the program's answer
// while the view opens and its scan reads every workflow file.
// Usage: node bench/settings_large_workflow.mjs [build/src/corvane] [rounds] [megabytes]
import { closeSync, mkdirSync, openSync, writeSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, openPage, openRecentProject, startProgram, waitForToolBanner, workspaceSetting } from '../tests/e2e/lib.mjs';

const bin = resolve(process.argv[2] || 'build/src/corvane');
const rounds = Number(process.argv[3] || 4);
const megabytes = Number(process.argv[4] || 200);

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// A workflow of many Compose actions of 1 KB each, one of them naming an app setting.
function writeLargeWorkflow(file, bytes) {
  const fd = openSync(file, 'w');
  let written = 0;
  const put = (s) => { writeSync(fd, s); written += Buffer.byteLength(s); };
  put('{"definition":{"$schema":"https://schema.management.azure.com/providers/Microsoft.Logic/schemas/2016-06-01/workflowdefinition.json#",');
  put('"triggers":{"manual":{"type":"Request","kind":"Http","inputs":{}}},"actions":{');
  put(`"Call":{"type":"Http","inputs":{"method":"GET","uri":"@{appsetting('Large_flow_Url')}/x"},"runAfter":{}}`);
  const filler = 'x'.repeat(1000);
  for (let i = 0; written < bytes; i++) put(`,"Compose_${i}":{"type":"Compose","inputs":"${filler}","runAfter":{}}`);
  put('}},"kind":"Stateful"}');
  closeSync(fd);
  return written;
}

const setting = workspaceSetting('corvane-bench-settings-');
const browser = await launchBrowser();
try {
  mkdirSync(join(setting.workspace, 'large-flow'));
  const size = writeLargeWorkflow(join(setting.workspace, 'large-flow', 'workflow.json'), megabytes * 1024 * 1024);
  console.log(`workflow.json of ${(size / 1024 / 1024).toFixed(0)} MB`);
  const all = [];
  for (let round = 0; round < rounds; round++) {
    const prog = await startProgram(bin, { env: setting.env });
    try {
      const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
      const project = await openRecentProject(context, await openPage(context, prog.urls[0]));
      await waitForToolBanner(project);
      // Timed inside the page: the Settings click to its view drawn, then theme-button clicks
      // one after another, each from the click to the program's patch of the button, until the
      // view's scan of the project's files has ended.
      const got = await project.evaluate(async () => {
        const applied = (test) => new Promise((resolve) => {
          const on = () => { if (test()) { window.removeEventListener('corvane:applied', on); resolve(); } };
          window.addEventListener('corvane:applied', on);
        });
        const scanned = () => !!document.querySelector('.missing-settings-ok, .missing-settings-panel');
        const t0 = performance.now();
        const shown = applied(() => !!document.querySelector('#settings-panel'));
        document.querySelector('.view-btn[title^="Settings —"]').click();
        await shown;
        const view = performance.now() - t0;
        const clicks = [];
        const at = [];
        while (!scanned() || clicks.length === 0) {
          const button = document.querySelector('.btn-theme');
          const before = button.textContent;
          const answered = applied(() => document.querySelector('.btn-theme').textContent !== before);
          const c0 = performance.now();
          button.click();
          await answered;
          clicks.push(performance.now() - c0);
          at.push(c0 - t0);
          await new Promise((r) => setTimeout(r, 20));
        }
        return { view, scan: performance.now() - t0, clicks, at };
      });
      const t = [...got.clicks].sort((a, b) => a - b);
      const slowest = got.clicks.indexOf(t[t.length - 1]);
      all.push(...got.clicks);
      console.log(`round ${round + 1}: view drawn ${got.view.toFixed(1)} ms after the click, scan ended after ` +
        `${(got.scan / 1000).toFixed(2)} s; ${t.length} clicks meanwhile: p50 ${pct(t, 50).toFixed(1)} ms, ` +
        `max ${t[t.length - 1].toFixed(1)} ms (${(got.at[slowest] / 1000).toFixed(2)} s after the Settings click)`);
      await context.close();
    } finally {
      await prog.stop();
    }
  }
  const t = all.sort((a, b) => a - b);
  console.log(`all rounds: ${t.length} clicks, p50 ${pct(t, 50).toFixed(1)} ms, p99 ${pct(t, 99).toFixed(1)} ms, ` +
    `max ${t[t.length - 1].toFixed(1)} ms (aim: max ≤ 100 ms)`);
} finally {
  await browser.close();
  setting.cleanup();
}
