// The desktop window under Xvfb: a GTK window with a WebKitGTK view of the page,
// carrying the program's title and icon and showing what the session rendered.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  EMULATOR_COMMAND,
  HOST_COMMAND,
  childProcesses,
  consoleLines,
  portOpen,
  processAlive,
  serviceBlock,
  servicesSetting,
  waitFor,
  waitFilesPutBack,
  waitServiceState as waitState,
} from './lib.mjs';
import {
  openProjectWindow as openWindowOn,
  startWindowed,
  startXvfb,
  stopWindowed as stop,
  until,
  windowNamed,
  windowsOf,
} from './xwindow.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'window');

// The toolkit's tooltips now shown: the program's small mapped windows other than the
// web engine's 10 × 10 helpers and the project's and welcome windows.
function shownTips(display) {
  const env = { ...process.env, DISPLAY: display };
  return windowsOf(display)
    .split('\n')
    .filter((l) => /\("corvane" "Corvane"\)/.test(l) && !/"Corvane 0\.5\.24/.test(l) && !/ 10x10\+/.test(l))
    .map((l) => l.trim().split(/\s+/)[0])
    .filter((id) => {
      try {
        return /Map State: IsViewable/.test(
          execFileSync('xwininfo', ['-id', id], { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString()
        );
      } catch {
        return false;
      } // gone meanwhile
    });
}

// What a window shows, as PNG bytes; null when it went meanwhile.
function windowImage(display, id) {
  try {
    return execFileSync('import', ['-display', display, '-window', id, 'png:-'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
  } catch {
    return null;
  }
}

// The colour of the display's pixel at (x, y).
function pixelAt(display, x, y) {
  const png = execFileSync('import', ['-display', display, '-window', 'root', '-crop', `1x1+${x}+${y}`, 'png:-']);
  return execFileSync('convert', ['png:-', '-format', '%[hex:p{0,0}]', 'info:-'], { input: png }).toString().trim();
}

function pointerTo(display, [x, y]) {
  execFileSync('xdotool', ['mousemove', String(x), String(y)], { env: { ...process.env, DISPLAY: display } });
}

// A wait that times out names the console's last lines.
const waitServiceState = (p, label, state) =>
  waitState(p, label, state).catch(async (e) => {
    throw new Error(`${e.message}; the console ends with:\n${(await consoleLines(p)).slice(-20).join('\n')}`);
  });

// The program in window mode on a copy of the example project, with its project window
// opened from the welcome window (openProjectWindow).
const openProjectWindow = (display, tag) =>
  openWindowOn(display, servicesSetting(`corvane-gtk-${tag}-`, { tools: { node: '/usr/bin/node' } }), { tag });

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
      const line = await until(
        'the window',
        () => {
          seen = windowsOf(x.display);
          return seen.split('\n').find((l) => l.includes('"Corvane 0.5.24"') && /\b1280x820\b/.test(l));
        },
        150000,
        {
          get output() {
            return `${app.output}\nthe display's windows:\n${seen}`;
          },
        }
      );
      const id = line.trim().split(/\s+/)[0];
      const icon = execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], {
        env: { ...process.env, DISPLAY: x.display },
      }).toString();
      assert.ok(icon.includes('Icon (64 x 64)'), 'the window has the 64 × 64 icon');
      // Its web view stores under the data folder.
      await until('the web view data', () => {
        try {
          return (
            execFileSync('ls', [join(home, 'data', 'Corvane')])
              .toString()
              .trim().length > 0
          );
        } catch {
          return false;
        }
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
    const app = startWindowed(process.env.CORVANE_WIRE_APP, x.display, home, {
      CORVANE_WIRE_LINKS: '1',
      PATH: `${bin}:${process.env.PATH}`,
    });
    try {
      await until('the page title', () => windowsOf(x.display).includes('"Wire window 0"'), 150000, app);
      const opened = () => {
        try {
          return readFileSync(record, 'utf8').split('\n').filter(Boolean);
        } catch {
          return [];
        }
      };
      await until('both links handed to the desktop', () => opened().length >= 2, 90000, app);
      await sleep(1000);
      assert.deepEqual(opened(), ['https://example.invalid/blank?a=1&b=2', 'https://example.invalid/plain']);
      assert.ok(windowsOf(x.display).includes('"Wire window 0"'), 'the window still shows the app');
      // The web process of this program's view ends: the page comes back and says hello again.
      const hellos = () => (app.output.match(/wire: hello from window 0/g) || []).length;
      const before = hellos();
      const children = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='])
        .toString()
        .split('\n')
        .map((l) => l.trim().split(/\s+/))
        .filter((f) => f.length >= 3);
      const parent = new Map(children.map((f) => [f[0], f[1]]));
      const below = (pid) => {
        for (let p = pid; p && p !== '1'; p = parent.get(p)) if (p === String(app.pid)) return true;
        return false;
      };
      const web = children.find((f) => f[2].startsWith('WebKitWebProces') && below(f[0]));
      assert.ok(web, 'the view has a web process of its own');
      process.kill(Number(web[0]), 'SIGKILL');
      await until('the reloaded page', () => hellos() > before, 150000, app);
      assert.match(app.output, /web process ended; reloading the page/);
    } finally {
      await stop(app);
    }
  });

  // The toolkit draws a `title` attribute's tip in a window of its own, above the page, so
  // the page's dialog cannot cover it; the window has to drop it when the page changes
  // under a resting pointer.
  test('no native tooltip is left above a dialog or after its title changed, in both themes', async () => {
    const run = await openProjectWindow(x.display, 'tips');
    const { page } = run;
    const d = x.display;
    mkdirSync(shots, { recursive: true });
    const shot = (name) => execFileSync('import', ['-display', d, '-window', 'root', join(shots, name)]);
    const centre = (sel) =>
      page.$eval(sel, (e) => {
        const r = e.getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
      });
    // Rests the pointer on `sel` in the GTK window, until the toolkit shows its tip.
    const hover = async (sel) => {
      const [px, py] = await centre(sel);
      pointerTo(d, [px, py]);
      await sleep(100);
      pointerTo(d, [px + 1, py]); // a move inside the element starts the tip's delay
      return until(`the tip of ${sel}`, () => shownTips(d)[0], 20000, run.app);
    };
    // Somewhere without a title: any tip shown goes.
    const rest = async () => {
      pointerTo(d, await centre('#wf-header h2'));
      await until('no tip', () => shownTips(d).length === 0, 20000, run.app);
    };
    try {
      await page.click(serviceBlock('Azurite'));
      await waitServiceState(page, 'Azurite', 'svc-running');
      await page.click(serviceBlock('func start'));
      await waitFor('the workflows', async () => (await consoleLines(page)).includes('Loaded 2 workflow(s)'), 120000);
      const runButton = '.workflow-item:first-child .btn-run';
      await page.waitForSelector(`${runButton}:not([disabled])`);
      // A point the Run dialog's backdrop covers and its box does not: the workflow list.
      const list = await page.$eval('#workflow-list', (e) => {
        const r = e.getBoundingClientRect();
        return [Math.round(r.x + 20), Math.round(r.bottom - 20)];
      });
      const ways = [
        // The reported way: the row's ▶ clicked in the GTK window.
        ['clicked', () => execFileSync('xdotool', ['click', '1'], { env: { ...process.env, DISPLAY: d } })],
        // The dialog opened while the tip shows and the pointer does not move.
        ['opened-elsewhere', () => page.click(runButton)],
      ];
      for (const theme of ['light', 'dark']) {
        await rest();
        const undimmed = pixelAt(d, ...list);
        for (const [way, open] of ways) {
          await hover(runButton);
          await open();
          await page.waitForSelector('#run-dialog');
          await until('the dialog drawn in the GTK window', () => pixelAt(d, ...list) !== undimmed, 20000, run.app);
          await until('the tip gone above the dialog', () => shownTips(d).length === 0, 20000, run.app);
          shot(`gtk-run-dialog-${theme}-${way}.png`);
          assert.deepEqual(shownTips(d), [], `no tip above the ${theme} Run dialog (${way})`);
          await page.click('#run-dialog-header .btn-icon');
          await page.waitForSelector('#run-dialog', { state: 'detached' });
          await until('the dialog gone from the GTK window', () => pixelAt(d, ...list) === undimmed, 20000, run.app);
        }
        // The theme button's tip follows its new title without the pointer moving.
        const tip = await hover('.btn-theme');
        const old = windowImage(d, tip);
        const title = await page.$eval('.btn-theme', (b) => b.title);
        await page.click('.btn-theme');
        await page.waitForFunction((t) => document.querySelector('.btn-theme').title !== t, title);
        const renewed = await until(
          "the tip's new text",
          () => {
            const now = shownTips(d)[0];
            const image = now && windowImage(d, now);
            return image && !image.equals(old) ? image : null;
          },
          20000,
          run.app
        );
        shot(`gtk-theme-tip-after-${theme}.png`);
        await rest();
        const fresh = windowImage(d, await hover('.btn-theme'));
        assert.ok(renewed.equals(fresh), "the tip reads as the new title's tip does");
      }
    } finally {
      await run.close();
    }
  });

  test("closing the project's window ends the storage emulator, the host and the mock it started", async () => {
    const run = await openProjectWindow(x.display, 'close');
    const { setting, app, page } = run;
    const values = () => JSON.parse(readFileSync(join(setting.workspace, 'local.settings.json'), 'utf8')).Values;
    const committed = readFileSync(join(setting.workspace, 'connections.json'), 'utf8');
    try {
      const before = values();
      await page.click(serviceBlock('Azurite'));
      await waitServiceState(page, 'Azurite', 'svc-running');
      await page.click(serviceBlock('Mock APIs'));
      await waitServiceState(page, 'Mock APIs', 'svc-running');
      await page.click(serviceBlock('func start'));
      await waitFor('the workflows', async () => (await consoleLines(page)).includes('Loaded 2 workflow(s)'), 120000);
      const kids = childProcesses(app.pid);
      const azurite = kids.find((c) => EMULATOR_COMMAND.test(c.cmd));
      const host = kids.find((c) => HOST_COMMAND.test(c.cmd));
      assert.ok(azurite && host, JSON.stringify(kids));
      const mockPort = Number(/^http:\/\/localhost:(\d+)\//.exec(values()['Fulfilment-Url'])[1]);

      // The window manager's close, as the user's click on the window's close button sends it.
      const id = await until("the project window's title", () => windowNamed(x.display, 'OrderFlow'), 60000, app);
      execFileSync('/usr/bin/python3', [join(process.env.CORVANE_SOURCE_DIR, 'tests', 'e2e', 'x11_close.py'), id], {
        env: { ...process.env, DISPLAY: x.display },
      });
      const closedAt = Date.now();
      await waitFor(
        "the window's services gone",
        async () =>
          !processAlive(azurite.pid) &&
          !processAlive(host.pid) &&
          !(await portOpen(mockPort)) &&
          !(await portOpen(10000)) &&
          !(await portOpen(7071)),
        30000
      );
      const took = Date.now() - closedAt;
      console.log(`measured: the GTK window's services gone ${took} ms after its close`);
      assert.ok(took <= 5000, `gone after ${took} ms`);
      assert.ok(!windowNamed(x.display, 'OrderFlow'), 'the project window is closed');
      assert.ok(windowsOf(x.display).includes('"Corvane 0.5.24"'), 'the welcome window stays');
      await waitFilesPutBack(setting.workspace, { values: before, connections: committed });
    } finally {
      await run.close();
    }
  });
});
