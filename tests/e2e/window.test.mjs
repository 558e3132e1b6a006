// The desktop window under Xvfb: a GTK window with a WebKitGTK view of the page,
// carrying the program's title and icon and showing what the session rendered.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts Xvfb on a display number it picks itself (-displayfd). It never resets: a reset
// when the last client leaves refuses whoever connects meanwhile (the next program, the
// next xwininfo).
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => { out += d; if (out.includes('\n')) resolve(':' + out.trim()); });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { xvfb, display };
}

// xwininfo fails with BadWindow when a window goes while it walks the tree (the web view
// makes and drops windows of its own as it starts): it is asked again.
function windowsOf(display) {
  for (let tries = 1; ; tries++) {
    try {
      return execFileSync('xwininfo', ['-root', '-tree'],
        { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
    } catch (e) {
      if (tries >= 20) throw e;
    }
  }
}

async function until(what, fn, timeoutMs = 150000, app = null) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${app ? `; the program said: ${app.output}` : ''}`);
    }
    await sleep(250);
  }
}

function startWindowed(bin, display, home, extra = {}) {
  const env = { ...process.env, ...extra, DISPLAY: display, NO_AT_BRIDGE: '1', HOME: home,
    XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), CORVANE_WIRE_DATA: home,
    DISABLE_UPDATE_CHECK: '1' };
  delete env.CORVANE_UI;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(bin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  child.stderr.on('data', (d) => { child.output += d; });
  child.gone = new Promise((r) => child.on('exit', r));
  return child;
}

// Ends the program and waits for it, so that the next test starts on a quiet display.
async function stop(app) {
  app.kill();
  await app.gone;
}

// A fresh HOME makes the first web view build its media-plugin registry, which is slow on
// a loaded machine: the waits below are long for that.
describe('desktop window under Xvfb', () => {
  let x, home;
  before(async () => {
    x = await startXvfb();
    home = mkdtempSync(join(tmpdir(), 'corvane-win-'));
  });
  after(() => {
    x?.xvfb.kill();
    rmSync(home, { recursive: true, force: true });
  });

  test('corvane opens its window titled "Corvane 0.5.24" with its 64 × 64 icon', async () => {
    const app = startWindowed(process.env.CORVANE_BIN, x.display, home);
    try {
      let seen = '';
      const line = await until('the window', () => {
        seen = windowsOf(x.display);
        return seen.split('\n').find((l) => l.includes('"Corvane 0.5.24"') && /\b1280x820\b/.test(l));
      }, 150000, { get output() { return `${app.output}\nthe display's windows:\n${seen}`; } });
      const id = line.trim().split(/\s+/)[0];
      const icon = execFileSync('xprop', ['-id', id, '_NET_WM_ICON'],
        { env: { ...process.env, DISPLAY: x.display } }).toString();
      assert.ok(icon.includes('Icon (64 x 64)'), 'the window has the 64 × 64 icon');
      // Its web view stores under the data folder.
      await until('the web view data', () => {
        try { return execFileSync('ls', [join(home, 'data', 'Corvane')]).toString().trim().length > 0; } catch { return false; }
      });
      // Nothing is printed in window mode.
      assert.doesNotMatch(app.output, /http:/);
      // The window came from the window module, loaded for it.
      assert.match(readFileSync(`/proc/${app.pid}/maps`, 'utf8'), /\/corvane-window\.so\n/);
    } finally {
      await stop(app);
    }
  });

  test('the window shows the page and takes its document title', async () => {
    const app = startWindowed(process.env.CORVANE_WIRE_APP, x.display, home);
    try {
      // The title comes from the page once its script has connected.
      await until('the page title', () => windowsOf(x.display).includes('"Wire window 0"'), 150000, app);
      const shot = join(home, 'shot.png');
      await until('the page painted', () => {
        execFileSync('import', ['-display', x.display, '-window', 'root', shot]);
        const hist = execFileSync('convert', [shot, '-format', '%c', 'histogram:info:-']).toString();
        const pink = hist.split('\n').find((l) => l.includes('#FF0080'));
        // The page's 600 × 300 block of that colour.
        return pink && parseInt(pink, 10) >= 600 * 300 * 0.9;
      });
      assert.ok(readFileSync(shot).length > 0);
    } finally {
      await stop(app);
    }
  });

  test('a second window opens on demand with its own page', async () => {
    const app = startWindowed(process.env.CORVANE_WIRE_APP, x.display, home, { CORVANE_WIRE_OPEN_SECOND: '1' });
    try {
      await until('both windows', () => {
        const tree = windowsOf(x.display);
        return tree.includes('"Wire window 0"') && tree.includes('"Wire window 1"');
      });
    } finally {
      await stop(app);
    }
  });

  test('the desktop clipboard takes text from a worker thread and gives it back', async () => {
    const app = startWindowed(process.env.CORVANE_WIRE_APP, x.display, home, { CORVANE_WIRE_CLIPBOARD: '1' });
    try {
      await until('the clipboard line', () => /wire: clipboard/.test(app.output), 150000, app);
      assert.match(app.output, /wire: clipboard set, holds 'copied by the wire app'/);
    } finally {
      await stop(app);
    }
  });

  test('links open in the desktop browser, the window stays on the app, a crashed web view reloads', async () => {
    // A fake xdg-open first on PATH records what it was given.
    const bin = join(home, 'fake-bin');
    const record = join(home, 'xdg-open.log');
    execFileSync('mkdir', ['-p', bin]);
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    const app = startWindowed(process.env.CORVANE_WIRE_APP, x.display, home,
      { CORVANE_WIRE_LINKS: '1', PATH: `${bin}:${process.env.PATH}` });
    try {
      await until('the page title', () => windowsOf(x.display).includes('"Wire window 0"'), 150000, app);
      const opened = () => { try { return readFileSync(record, 'utf8').split('\n').filter(Boolean); } catch { return []; } };
      await until('both links handed to the desktop', () => opened().length >= 2, 90000, app);
      await sleep(1000);
      assert.deepEqual(opened(), ['https://example.invalid/blank?a=1&b=2', 'https://example.invalid/plain']);
      assert.ok(windowsOf(x.display).includes('"Wire window 0"'), 'the window still shows the app');
      // The web process of this program's view ends: the page comes back and says hello again.
      const hellos = () => (app.output.match(/wire: hello from window 0/g) || []).length;
      const before = hellos();
      const children = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm=']).toString().split('\n')
        .map((l) => l.trim().split(/\s+/)).filter((f) => f.length >= 3);
      const parent = new Map(children.map((f) => [f[0], f[1]]));
      const below = (pid) => { for (let p = pid; p && p !== '1'; p = parent.get(p)) if (p === String(app.pid)) return true; return false; };
      const web = children.find((f) => f[2].startsWith('WebKitWebProces') && below(f[0]));
      assert.ok(web, 'the view has a web process of its own');
      process.kill(Number(web[0]), 'SIGKILL');
      await until('the reloaded page', () => hellos() > before, 150000, app);
      assert.match(app.output, /web process ended; reloading the page/);
    } finally {
      await stop(app);
    }
  });
});
