// The program's GTK windows under Xvfb, for the browser tests that run it in window mode:
// a display of their own, the program started on it, the page address it keeps to itself,
// a second (Chromium) page on the same window, and the toolkit's own dialogs found and
// closed at the X level.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';
import { launchBrowser, machineLock, openPage, stopEmulatorAndHost, waitForToolBanner } from './lib.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The title of the program's windows: the welcome window's, and the start of a project
// window's.
export const WINDOW_TITLE = 'Corvane 0.5.24';

// Starts Xvfb on a display number it picks itself (-displayfd). It never resets: a reset
// when the last client leaves refuses whoever connects meanwhile (the next program, the
// next xwininfo).
export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(':' + out.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { xvfb, display };
}

// An X client run on `display`: its standard output, as text.
function x11(display, cmd, args) {
  return execFileSync(cmd, args, {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'pipe'],
    timeout: 10000,
  }).toString();
}

// xwininfo fails with BadWindow when a window goes while it walks the tree (the web view
// makes and drops windows of its own as it starts): it is asked again.
export function windowsOf(display, walk = '-tree') {
  for (let tries = 1; ; tries++) {
    try {
      return x11(display, 'xwininfo', ['-root', walk]);
    } catch (e) {
      if (tries >= 20) throw e;
    }
  }
}

// Polls `fn` every 250 ms until it answers; fails naming `what` (and what the program
// `app` printed) after `timeoutMs`.
export async function until(what, fn, timeoutMs = 150000, app = null) {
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

// `bin` in window mode on `display`, with `home` as its HOME and its data and config
// folders there; `extra` adds to its environment. Its output is gathered in `output`.
export function startWindowed(bin, display, home, extra = {}) {
  const env = {
    ...process.env,
    ...extra,
    DISPLAY: display,
    NO_AT_BRIDGE: '1',
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    CORVANE_WIRE_DATA: home,
    DISABLE_UPDATE_CHECK: '1',
  };
  delete env.CORVANE_UI;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(bin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => {
    child.output += d;
  });
  child.stderr.on('data', (d) => {
    child.output += d;
  });
  child.gone = new Promise((r) => child.on('exit', r));
  return child;
}

// Ends the program and waits for it, so that the next test starts on a quiet display.
export async function stopWindowed(app) {
  if (app.exitCode === null && app.signalCode === null) app.kill();
  await app.gone;
}

// The page address of a program whose window shows it (window mode prints none): the
// program keeps it in its memory, where this user may read it.
export function pagePrefix(pid) {
  const script = `
import re, sys
pid = int(sys.argv[1])
pat = re.compile(rb'http://127\\.0\\.0\\.1:\\d+/[0-9a-f]{64}/')
with open(f'/proc/{pid}/maps') as maps, open(f'/proc/{pid}/mem', 'rb', 0) as mem:
    for line in maps:
        span, perm = line.split()[:2]
        if 'r' not in perm:
            continue
        start, end = (int(x, 16) for x in span.split('-'))
        # The sanitizer build reserves terabytes of shadow memory; the address is never there.
        if end - start > 1 << 32:
            continue
        try:
            mem.seek(start)
            m = pat.search(mem.read(end - start))
        except (OSError, ValueError, OverflowError):
            continue
        if m:
            print(m.group(0).decode())
            sys.exit(0)
sys.exit(1)
`;
  try {
    return execFileSync('/usr/bin/python3', ['-c', script, String(pid)])
      .toString()
      .trim();
  } catch {
    return null;
  }
}

// The id of the display's window whose name holds `text`.
export function windowNamed(display, text) {
  const line = windowsOf(display)
    .split('\n')
    .find((l) => l.includes(text));
  return line ? line.trim().split(/\s+/)[0] : null;
}

// The toolkit's dialogs of the program now shown (a native file chooser, a message box):
// its mapped top-level windows that say they are dialogs. { id, name }
export function nativeDialogs(display) {
  const out = [];
  for (const line of windowsOf(display, '-children').split('\n')) {
    const m = /^\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \("corvane" "Corvane"\)/.exec(line);
    if (!m || (m[2] ?? '').startsWith(WINDOW_TITLE)) continue;
    try {
      if (!/_NET_WM_WINDOW_TYPE_DIALOG/.test(x11(display, 'xprop', ['-id', m[1], '_NET_WM_WINDOW_TYPE']))) continue;
      if (!/Map State: IsViewable/.test(x11(display, 'xwininfo', ['-id', m[1]]))) continue;
    } catch {
      continue; // gone meanwhile
    }
    out.push({ id: m[1], name: m[2] ?? '' });
  }
  return out;
}

// Closes the toolkit's dialog `id` as its user would: Escape typed into it (its Cancel),
// or, if it is still there after `waitMs`, the window manager's close. Resolves with how
// it went, or null if it stayed open.
export async function closeNativeDialog(display, id, waitMs = 10000) {
  const open = () => nativeDialogs(display).some((d) => d.id === id);
  const ways = [
    ['Escape', () => x11(display, 'xdotool', ['windowfocus', '--sync', id, 'key', '--clearmodifiers', 'Escape'])],
    [
      'its close',
      () =>
        x11(display, '/usr/bin/python3', [join(process.env.CORVANE_SOURCE_DIR, 'tests', 'e2e', 'x11_close.py'), id]),
    ],
  ];
  for (const [how, act] of ways) {
    try {
      act();
    } catch {
      /* gone meanwhile, or the focus did not move: the next way, or it is gone */
    }
    const deadline = Date.now() + waitMs;
    while (open() && Date.now() < deadline) await sleep(100);
    if (!open()) return how;
  }
  return null;
}

// The program in window mode on `setting` (a workspaceSetting: its recent project, its
// environment; the config file is copied into the program's own HOME), with its project
// window opened from the welcome window. `page` is a browser page of `viewport` on that
// project window: the same window the GTK view shows, driven from a second page of it.
// `close()` ends it all, the setting's files too.
export async function openProjectWindow(
  display,
  setting,
  { tag = 'win', viewport = { width: 1280, height: 820 } } = {}
) {
  const own = mkdtempSync(join(tmpdir(), `corvane-win-${tag}-`));
  const configDir = join(own, 'config', 'corvane');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(
    join(configDir, 'config.json'),
    readFileSync(join(setting.env.XDG_CONFIG_HOME, 'corvane', 'config.json'))
  );
  const { XDG_CONFIG_HOME: _unused, ...env } = setting.env;
  const app = startWindowed(process.env.CORVANE_BIN, display, own, env);
  const browser = await launchBrowser();
  const run = {
    setting,
    app,
    browser,
    home: own,
    async close() {
      await browser.close();
      await stopWindowed(app);
      setting.cleanup();
      rmSync(own, { recursive: true, force: true });
    },
  };
  try {
    await until('the window', () => windowsOf(display).includes(`"${WINDOW_TITLE}"`), 150000, app);
    const prefix = await until('the page address', () => pagePrefix(app.pid), 30000, app);
    run.context = await browser.newContext({ viewport });
    const welcome = await openPage(run.context, `${prefix}w/0`);
    await welcome.click('.recent-item');
    await until(
      "the project's window",
      () =>
        windowsOf(display)
          .split('\n')
          .filter((l) => l.includes(`"${WINDOW_TITLE}`)).length >= 2,
      150000,
      app
    );
    run.page = await openPage(run.context, `${prefix}w/1`);
    await run.page.waitForSelector('.loading-footer', { timeout: 120000 });
    await run.page.click('text=▶ Open Project');
    await run.page.waitForSelector('#main-screen');
    await waitForToolBanner(run.page);
    return run;
  } catch (e) {
    await run.close();
    throw e;
  }
}

// describeProject's twin in window mode: the tests share one project window of the
// program run on a display of its own, with the machine's `locks` taken in their order.
// `body` gets { display, setting, prog, context, project }: `prog` reads as
// startProgram's (child, home, stderr).
export function describeWindowProject(title, { makeSetting, viewport, locks = [], shots }, body) {
  describe(title, () => {
    const held = [];
    const run = {};
    let x, win;
    before(async () => {
      for (const name of locks) held.push(await machineLock(name));
      if (shots) mkdirSync(shots, { recursive: true });
      x = await startXvfb();
      run.display = x.display;
      win = await openProjectWindow(x.display, makeSetting(), { tag: 'crawl', viewport });
      Object.assign(run, { setting: win.setting, context: win.context, project: win.page });
      run.prog = {
        child: win.app,
        home: win.home,
        get stderr() {
          return win.app.output;
        },
      };
    });
    after(async () => {
      await stopEmulatorAndHost(run.project);
      await win?.close();
      x?.xvfb.kill();
      for (const l of held.reverse()) l.release();
    });
    body(run);
  });
}
