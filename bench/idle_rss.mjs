// Idle resident memory of the corvane process with one window: in browser mode
// with the page open in headless Chromium, and with its GTK window under Xvfb
// (the web view's own processes are not counted).
// Usage: node bench/idle_rss.mjs [corvane binary]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launchBrowser, openPage, startProgram } from '../tests/e2e/lib.mjs';

const bin = resolve(process.argv[2] || 'build/src/corvane');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rss = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const get = (k) => Number(status.match(new RegExp(`${k}:\\s+(\\d+)`))[1]) / 1024;
  return `RSS ${get('VmRSS').toFixed(1)} MB (anonymous ${get('RssAnon').toFixed(1)} MB, shared-library and file pages ${get('RssFile').toFixed(1)} MB)`;
};

{
  const prog = await startProgram(bin);
  const browser = await launchBrowser();
  await openPage(await browser.newContext(), prog.urls[0]);
  await sleep(3000);
  console.log(`browser mode, one page open: ${rss(prog.child.pid)}`);
  await browser.close();
  await prog.stop();
}

{
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((r) => { let o = ''; xvfb.stdio[3].on('data', (d) => { o += d; if (o.includes('\n')) r(':' + o.trim()); }); });
  const home = mkdtempSync(join(tmpdir(), 'corvane-rss-'));
  const env = { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1', HOME: home, XDG_DATA_HOME: join(home, 'data') };
  delete env.CORVANE_UI;
  const app = spawn(bin, [], { env, stdio: 'ignore' });
  for (let i = 0; i < 240; i++) {
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { env }).toString();
    if (tree.includes('"Corvane 0.5.24"')) break;
    await sleep(250);
  }
  await sleep(3000);
  console.log(`window mode under Xvfb: ${rss(app.pid)}`);
  app.kill();
  xvfb.kill();
  rmSync(home, { recursive: true, force: true });
}
