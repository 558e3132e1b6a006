// Shared pieces of the browser tests: start a program in browser mode, read the
// page URLs it prints, and drive Debian's chromium through playwright-core.
import { execFileSync, spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import {
  closeSync,
  constants,
  cpSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  renameSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// The sanitizer build (scripts/test-asan) runs the program a few times slower: its browser
// tests get CORVANE_TIME_SCALE (tests/e2e/CMakeLists.txt), which stretches every limit
// the harness sets — its waits, the browser's waits and the page waits the tests name.
export const TIME_SCALE = Number(process.env.CORVANE_TIME_SCALE) || 1;
export const scaled = (ms) => ms * TIME_SCALE;

export const PAGE_URL = /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/w\/\d+$/;

// In the sanitizer build's run (scripts/test-asan) AddressSanitizer and UBSan write each
// report to CORVANE_SANITIZER_REPORTS/report.<pid> instead of standard error: the
// report of the process `pid`, or ''.
export function sanitizerReport(pid) {
  const dir = process.env.CORVANE_SANITIZER_REPORTS;
  if (!dir || pid === undefined) return '';
  let names;
  try {
    names = readdirSync(dir);
  } catch {
    return '';
  }
  return names
    .filter((n) => n.endsWith(`.${pid}`))
    .map((n) => readFileSync(join(dir, n), 'utf8'))
    .join('\n');
}

// Starts `bin` with CORVANE_UI=browser and a private HOME; resolves when it has
// printed its first page URL. `urls` collects every page URL printed.
export async function startProgram(bin, { env = {}, args = [] } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'corvane-e2e-'));
  const child = spawn(bin, args, {
    env: {
      ...process.env,
      CORVANE_UI: 'browser',
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      CORVANE_WIRE_DATA: home,
      DISABLE_UPDATE_CHECK: '1',
      // The desktop's colour scheme is this machine's unless a test names one (a key file).
      GSETTINGS_BACKEND: 'memory',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const urls = [];
  const waiters = [];
  let buffered = '';
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  child.stdout.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl).trim();
      buffered = buffered.slice(nl + 1);
      if (PAGE_URL.test(line)) urls.push(line);
      for (const w of waiters.splice(0)) w();
    }
  });
  let stopping = false;
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      // A program that ends by itself mid-test explains the failures after it.
      if (!stopping) {
        console.error(`${bin} ended early (code ${code}, signal ${signal}):\n${stderr}${sanitizerReport(child.pid)}`);
      }
      resolve({ code, signal });
    })
  );
  const prog = {
    child,
    urls,
    home,
    exited,
    get stderr() {
      return stderr;
    },
    // Resolves when `count` page URLs have been printed.
    async waitForUrls(count, timeoutMs = 60000) {
      const deadline = Date.now() + scaled(timeoutMs);
      while (urls.length < count) {
        if (child.exitCode !== null) throw new Error(`program exited early: ${stderr}`);
        if (Date.now() > deadline) throw new Error(`no page URL within ${timeoutMs} ms: ${stderr}`);
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 200);
        });
      }
      return urls[count - 1];
    },
    async stop() {
      stopping = true;
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      rmSync(home, { recursive: true, force: true });
      // A fault the sanitizers saw fails the test that ran the program, even one the
      // program lived through.
      const report = sanitizerReport(child.pid);
      if (report) throw new Error(`${bin} (pid ${child.pid}) wrote a sanitizer report:\n${report}`);
    },
  };
  await prog.waitForUrls(1);
  return prog;
}

// Playwright gives every launch a fresh profile folder of its own (--user-data-dir).
// Waits in its pages default to 90 s rather than Playwright's 30: on a busy two-core
// machine a page that is merely slow must not fail a test.
export const PAGE_WAIT_MS = 90000;
// A page's waits with a limit of their own (the options argument at `at`) under the
// sanitizer build's scale.
const PAGE_WAITS = { waitForSelector: 1, waitForFunction: 2, waitForEvent: 1, waitForURL: 1 };
const STRETCHED = Symbol('stretched');
function stretchWaits(target) {
  if (TIME_SCALE === 1 || target[STRETCHED]) return target;
  target[STRETCHED] = true;
  const setDefault = target.setDefaultTimeout.bind(target);
  target.setDefaultTimeout = (ms) => setDefault(scaled(ms));
  for (const [name, at] of Object.entries(PAGE_WAITS)) {
    const wait = target[name]?.bind(target);
    if (!wait) continue;
    target[name] = (...args) => {
      const options = args[at];
      if (options && typeof options === 'object' && typeof options.timeout === 'number' && options.timeout > 0) {
        args[at] = { ...options, timeout: scaled(options.timeout) };
      }
      return wait(...args);
    };
  }
  return target;
}
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = stretchWaits(await newContext(...args));
    context.on('page', stretchWaits);
    context.setDefaultTimeout(PAGE_WAIT_MS);
    return context;
  };
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (...args) => {
    const page = stretchWaits(await newPage(...args));
    page.context().on('page', stretchWaits);
    page.setDefaultTimeout(PAGE_WAIT_MS);
    return page;
  };
  return browser;
}

// A page at `url` whose bootstrap script has connected and applied the first "full".
export async function openPage(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(
    () => window.corvane && window.corvane.connected && document.getElementById('app').childElementCount > 0
  );
  return page;
}

// Raw HTTP/WebSocket-upgrade request from node: resolves with the status code.
export async function upgradeStatus(url, headers = {}) {
  const http = await import('node:http');
  return new Promise((resolve, reject) => {
    const req = http.request(url, {
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        ...headers,
      },
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

export async function getStatus(url, headers = {}) {
  const http = await import('node:http');
  return new Promise((resolve, reject) => {
    http
      .get(url, { headers }, (res) => {
        res.resume();
        res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'] }));
      })
      .on('error', reject);
  });
}

// Types a text with markup into `#field` and checks that `#echo` shows it as text.
export async function expectMarkupShownAsText(page, assert) {
  let dialogs = 0;
  page.on('dialog', (d) => {
    dialogs++;
    d.dismiss();
  });
  await page.fill('#field', '<img src=x onerror=alert(1)>');
  await page.waitForFunction(() => document.getElementById('echo').textContent === '<img src=x onerror=alert(1)>');
  assert.equal(await page.locator('#echo img').count(), 0);
  assert.equal(dialogs, 0);
}

// Opens a second WebSocket to the window of `pageUrl` from inside `page` and sends it
// messages the program must drop: not JSON, not an object, unknown handlers.
export async function sendJunk(page, pageUrl) {
  const wsPath = new URL(pageUrl).pathname.replace('/w/', '/ws/');
  await page.evaluate(
    (path) =>
      new Promise((resolve, reject) => {
        const s = new WebSocket(new URL(path, location.href).href.replace('http', 'ws'));
        s.onopen = () => {
          for (const m of [
            'not json',
            '{"t":',
            '[1,2]',
            '"text"',
            '{"t":"ev","h":"no-such-handler","e":{}}',
            '{"t":"ev","h":"999.999","e":{"value":"x"}}',
            '{"t":"ev","h":42}',
            '{"t":"ev"}',
            '{"t":"reply","id":"x"}',
            '{}',
          ])
            s.send(m);
          s.close();
          resolve();
        };
        s.onerror = () => reject(new Error('could not connect'));
      }),
    wsPath
  );
}

// Resolves with the child and the first line it prints.
export function startAndReadLine(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'], ...opts });
  return new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) resolve({ child, line: buf.slice(0, nl).trim() });
    });
    child.on('exit', (code) => reject(new Error(`${cmd} exited with ${code}`)));
  });
}

// A peer script (python3 `args`) that prints its port, alone or after a word, in its first
// line once it listens: resolves then with the child, that port and a stop.
export async function startPeer(args) {
  const { child, line } = await startAndReadLine('/usr/bin/python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = Number(/(\d+)\s*$/.exec(line)?.[1]);
  return {
    child,
    port,
    stop() {
      child.kill('SIGTERM');
    },
  };
}

// The stand-in management API host, answering from the scenario `value` (written into
// `dir`): its base URL, the requests it has seen, and a stop.
export async function startMgmtHost(dir, value) {
  const scenario = join(dir, 'scenario.json');
  writeFileSync(scenario, JSON.stringify(value));
  const script = join(process.env.CORVANE_SOURCE_DIR, 'tests', 'peers', 'mgmt_host', 'mgmt_host.py');
  const { child, port } = await startPeer([script, '--scenario', scenario]);
  return {
    port,
    base: `http://127.0.0.1:${port}/runtime/webhooks/workflow/api/management`,
    async requests() {
      const res = await fetch(`http://127.0.0.1:${port}/__control__/requests`);
      return res.json();
    },
    stop() {
      child.kill('SIGTERM');
    },
  };
}

// Writes `value` (text as it is, anything else as indented JSON), making its folder.
export function writeFile(path, value) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, typeof value === 'string' ? value : JSON.stringify(value, null, 2));
}

// The source tree: ctest names it; a bench run by hand finds it from this file.
const SOURCE_DIR = process.env.CORVANE_SOURCE_DIR || fileURLToPath(new URL('../..', import.meta.url));
// The stand-in Functions host and npm's storage emulator, the programs of the toolbar's
// local services.
export const SERVICE_TOOLS = {
  func: join(SOURCE_DIR, 'tests', 'peers', 'fake-func', 'func'),
  azurite: join(SOURCE_DIR, 'node_modules', '.bin', 'azurite'),
};

// A copy of examples/orders-demo that the welcome window lists as its recent project, with
// the fake `az` on PATH and the `tools` (name → program) in npm's global bin, which the
// program's tool lookup reads first (no such folder when there are none); `config` adds
// to the program's config.json, `env` to its environment.
export function workspaceSetting(prefix, { tools = {}, config = {}, env = {} } = {}) {
  const peers = join(SOURCE_DIR, 'tests', 'peers');
  const root = mkdtempSync(join(tmpdir(), prefix));
  const workspace = join(root, 'ws', 'OrderFlow');
  cpSync(join(SOURCE_DIR, 'examples', 'orders-demo'), workspace, { recursive: true });
  const path = [join(peers, 'fake-az'), process.env.PATH];
  const npm = {};
  if (Object.keys(tools).length) {
    const npmBin = join(root, 'npm', 'bin');
    mkdirSync(npmBin, { recursive: true });
    for (const [name, target] of Object.entries(tools)) symlinkSync(target, join(npmBin, name));
    npm.NPM_CONFIG_PREFIX = join(root, 'npm');
    path.unshift(npmBin);
  }
  const configDir = join(root, 'config');
  writeFile(join(configDir, 'corvane', 'config.json'), { recent_dirs: [workspace], workspace_links: {}, ...config });
  mkdirSync(join(root, 'az'));
  return {
    root,
    workspace,
    env: { XDG_CONFIG_HOME: configDir, ...npm, PATH: path.join(':'), FAKE_AZ_DIR: join(root, 'az'), ...env },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The project window's views as their table in src/screens/main_views.cpp lists them, in
// the order of the view switch: { key, name, title, hosting }. Read from the source, so
// that a view the window leaves out of its switch (or never mounts) is still one the
// tests look for.
export const VIEWS_TABLE = join('src', 'screens', 'main_views.cpp');
export function mainViews() {
  const text = readFileSync(join(SOURCE_DIR, VIEWS_TABLE), 'utf8');
  const start = text.indexOf('kViews[] = {');
  assert.ok(start >= 0, `no views table (kViews) in ${VIEWS_TABLE}`);
  const str = '"((?:[^"\\\\]|\\\\.)*)"';
  const record = new RegExp(
    `\\{\\s*MainView::(\\w+),\\s*${str},\\s*${str},\\s*${str},\\s*\\w+,\\s*\\d+,\\s*MainViewHosting::(\\w+)`,
    'g'
  );
  const body = text.slice(start, text.indexOf('\n};', start));
  const views = Array.from(body.matchAll(record), (m) => ({ key: m[1], name: m[2], title: m[4], hosting: m[5] }));
  const opened = (body.match(/\{\s*MainView::/g) || []).length;
  assert.equal(views.length, opened, `every record of ${VIEWS_TABLE} is read (${views.map((v) => v.name)})`);
  assert.ok(views.length > 0, `the views of ${VIEWS_TABLE}`);
  return views;
}

// The same with the stand-in `func` and npm's storage emulator among the tools: the
// setting of the tests that start local services from the toolbar.
export function servicesSetting(prefix, { tools = {}, ...rest } = {}) {
  return workspaceSetting(prefix, { tools: { ...SERVICE_TOOLS, ...tools }, ...rest });
}

// `bin` started with the fake `az` (and any `peers` folders of tests/peers) first on PATH,
// and a page on its first window: what the tests of the Azure-facing views start with.
export async function openWithPeers(bin, { env = {}, peers = ['fake-az'], viewport }) {
  const dir = join(process.env.CORVANE_SOURCE_DIR, 'tests', 'peers');
  const PATH = [...peers.map((p) => join(dir, p)), process.env.PATH].join(':');
  const prog = await startProgram(bin, { env: { ...env, PATH } });
  let browser;
  try {
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport });
    const page = await openPage(context, prog.urls[0]);
    return { prog, browser, context, page };
  } catch (e) {
    await browser?.close();
    await prog.stop();
    throw e;
  }
}

// The components harness and a browser context on it, for the tests of the describe block
// this is called in: `prog` and `context` of the object it returns, set before they run,
// and `open()` for a page on its window.
export function componentsHarness() {
  const harness = { open: () => openPage(harness.context, harness.prog.urls[0]) };
  let browser;
  before(async () => {
    harness.prog = await startProgram(process.env.CORVANE_COMPONENTS_APP);
    browser = await launchBrowser();
    harness.context = await browser.newContext();
  });
  after(async () => {
    await browser?.close();
    await harness.prog?.stop();
  });
  return harness;
}

// True inside the network namespace tests/support/nsrun made for this test: its loopback
// and fixed ports are its own. The name it exported must be this process's namespace, so
// that a variable inherited outside one proves nothing.
export function ownNetwork() {
  const made = process.env.CORVANE_NETNS;
  if (!made) return false;
  try {
    return readlinkSync('/proc/self/ns/net') === made;
  } catch {
    return false;
  }
}

// Waits for the machine-wide lock of `name` (shared with the C++ tests' MachineLock); the
// lock goes when this process ends, because the holder ends with its standard input. In a
// namespace of the test's own nobody shares the ports, and it takes nothing.
export async function machineLock(name) {
  if (ownNetwork()) return { release() {} };
  const child = spawn('flock', [`/tmp/corvane-${name}.lock`, '-c', 'echo locked; read _'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      if (String(d).includes('locked')) resolve();
    });
    child.on('exit', () => reject(new Error(`lock ${name} not taken`)));
  });
  return {
    release() {
      child.stdin.end();
    },
  };
}

// The command lines of the storage emulator and the Functions host the toolbar starts. The
// project window's tool check runs `azurite --version` and `func --version` as children of
// the program too, and on a busy machine one may still run beside the service it checks: a
// bare /azurite/ can find that one first.
export const EMULATOR_COMMAND = /azurite.* --location /;
export const HOST_COMMAND = /\/func start\b/;

// Polls `fn` every 100 ms until it holds; fails naming `what` after `timeoutMs`.
export async function waitFor(what, fn, timeoutMs = 60000) {
  const deadline = Date.now() + scaled(timeoutMs);
  for (;;) {
    if (await fn()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The workspace's settings and connections.json as a window's Stops put them back. Each
// goes back when the Stop that changed it ends, which may be after the processes are
// gone, so both are waited for before they are compared.
export async function waitFilesPutBack(workspace, { values, connections }) {
  const read = (name) => readFileSync(join(workspace, name), 'utf8');
  const valuesNow = () => JSON.parse(read('local.settings.json')).Values;
  await waitFor(
    'the settings and connections.json put back',
    () => JSON.stringify(valuesNow()) === JSON.stringify(values) && read('connections.json') === connections,
    10000
  ).catch(() => {});
  assert.deepEqual(valuesNow(), values);
  assert.equal(read('connections.json'), connections);
}

// The toolbar's block of a local service, the state it shows, and the console's lines.
export const serviceBlock = (label) => `.service-block:has(.service-label:text-is("${label}"))`;
const SERVICE_STATES = ['svc-stopped', 'svc-starting', 'svc-running'];
export const serviceState = (page, label) =>
  page.evaluate(
    ([l, states]) => {
      for (const b of document.querySelectorAll('.service-block')) {
        if (b.querySelector('.service-label').textContent === l) return states.find((c) => b.classList.contains(c));
      }
      return null;
    },
    [label, SERVICE_STATES]
  );
export const consoleLines = (page) =>
  page.$$eval('#log-scroll .log-line span.log-msg', (els) => els.map((e) => e.textContent));

// Records every state the block of `label` shows, in order, from now on; read them with
// recordedStates. With `at`, each is recorded as { state, at } with the page clock's
// moment it was first shown.
export async function recordServiceStates(page, label, { at = false } = {}) {
  await page.evaluate(
    ([l, states, timed]) => {
      window.__states = window.__states || {};
      const seen = (window.__states[l] = []);
      const read = () => {
        for (const b of document.querySelectorAll('.service-block')) {
          if (b.querySelector('.service-label').textContent !== l) continue;
          const s = states.find((c) => b.classList.contains(c));
          const last = seen[seen.length - 1];
          if (timed ? seen.length && last.state === s : last === s) continue;
          seen.push(timed ? { state: s, at: Date.now() } : s);
        }
      };
      read();
      new MutationObserver(read).observe(document.getElementById('toolbar'), {
        attributes: true,
        subtree: true,
        childList: true,
      });
    },
    [label, SERVICE_STATES, at]
  );
}
export const recordedStates = (page, label) => page.evaluate((l) => window.__states[l], label);

// From the welcome window: the recent project opens a window with its checklist; once it
// has run, "▶ Open Project" leads into the project window.
export async function openRecentProject(context, welcome) {
  const [page] = await Promise.all([context.waitForEvent('page'), welcome.click('.recent-item')]);
  await page.waitForFunction(() => window.corvane && window.corvane.connected);
  await page.waitForSelector('.loading-footer', { timeout: 120000 });
  await page.click('text=▶ Open Project');
  await page.waitForSelector('#main-screen');
  return page;
}
// The project window's own tool check ends with its banner above the views (these tests
// put no Functions host on PATH), and the frame below it moves down. A click pressed before
// that move and released after it lands on no element: the browser gives the click to the
// parent of both, which has no handler. Clicks into the views wait for the banner.
export async function waitForToolBanner(page, timeoutMs = 90000) {
  try {
    await page.waitForSelector('#tool-banner', { timeout: timeoutMs });
  } catch {
    /* every tool present: no banner */
  }
}
// The same road under the name the lifecycle tests use.
export const openProject = openRecentProject;
export const waitServiceState = (page, label, state, timeoutMs = 120000) =>
  waitFor(`${label} ${state}`, async () => (await serviceState(page, label)) === state, timeoutMs);

// The toolbar's storage emulator, then the Functions host it needs, each until it shows
// running.
export async function startEmulatorAndHost(page) {
  for (const label of ['Azurite', 'func start']) {
    await page.click(serviceBlock(label));
    await waitServiceState(page, label, 'svc-running');
  }
}
// Stops whichever of the two runs, the host first, in a project window still open; the
// program's end stops them too, so a failure here is left to it.
export async function stopEmulatorAndHost(page) {
  try {
    if (!page || page.isClosed() || !(await page.$('#main-screen'))) return;
    for (const label of ['func start', 'Azurite']) {
      if ((await serviceState(page, label)) !== 'svc-running') continue;
      await page.click(serviceBlock(label));
      await waitServiceState(page, label, 'svc-stopped');
    }
  } catch {
    /* the program's end stops them */
  }
}

// A describe block whose tests share one project window of the real program: the
// machine's `locks` taken in their order, `bin` started on the setting `makeSetting()`
// makes, and its recent project opened in a page of `viewport`. `body` gets the object the
// tests read { browser, setting, prog, context, project } from, filled before they run.
// After them the storage emulator and the host are stopped if they still run, and all of
// it is taken down, the locks last.
export function describeProject(title, { bin, makeSetting, viewport, locks = [], shots }, body) {
  describe(title, () => {
    const held = [];
    const run = {};
    before(async () => {
      for (const name of locks) held.push(await machineLock(name));
      if (shots) mkdirSync(shots, { recursive: true });
      run.browser = await launchBrowser();
      run.setting = makeSetting();
      run.prog = await startProgram(bin, { env: run.setting.env });
      run.context = await run.browser.newContext({ viewport });
      run.project = await openRecentProject(run.context, await openPage(run.context, run.prog.urls[0]));
    });
    after(async () => {
      await stopEmulatorAndHost(run.project);
      await run.browser?.close();
      await run.prog?.stop();
      run.setting?.cleanup();
      for (const l of held.reverse()) l.release();
    });
    body(run);
  });
}

// The emulator's published development account.
const STORAGE_ACCOUNT = 'devstoreaccount1';
const STORAGE_ACCOUNT_KEY = Buffer.from(
  'Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==',
  'base64'
);

// One request to the storage emulator's blob service (Put Container, Put Blob, List
// Blobs, …), on its fixed port unless `port` names another, signed with the account's
// shared key as the storage REST API documents it; `headers` adds x-ms- headers. Resolves
// with the status and the body's text.
export async function blobRequest(method, path, query = {}, body = '', { port = 10000, headers: extra = {} } = {}) {
  const headers = { 'x-ms-date': new Date().toUTCString(), 'x-ms-version': '2021-08-06', ...extra };
  if (body) headers['x-ms-blob-type'] = 'BlockBlob';
  const length = Buffer.byteLength(body);
  const type = body ? 'application/octet-stream' : '';
  const canonicalHeaders = Object.keys(headers)
    .filter((k) => k.startsWith('x-ms-'))
    .sort()
    .map((k) => `${k}:${headers[k]}\n`)
    .join('');
  const resource =
    `/${STORAGE_ACCOUNT}/${STORAGE_ACCOUNT}/${path}` +
    Object.keys(query)
      .sort()
      .map((k) => `\n${k}:${query[k]}`)
      .join('');
  const toSign =
    [method, '', '', length ? String(length) : '', '', type, '', '', '', '', '', ''].join('\n') +
    '\n' +
    canonicalHeaders +
    resource;
  headers.Authorization = `SharedKey ${STORAGE_ACCOUNT}:${createHmac('sha256', STORAGE_ACCOUNT_KEY).update(toSign, 'utf8').digest('base64')}`;
  if (type) headers['Content-Type'] = type;
  if (method === 'PUT' && !body) headers['Content-Length'] = '0';
  const qs = new URLSearchParams(query).toString();
  const res = await fetch(`http://127.0.0.1:${port}/${STORAGE_ACCOUNT}/${path}${qs ? `?${qs}` : ''}`, {
    method,
    headers,
    body: body || undefined,
  });
  return { status: res.status, text: await res.text() };
}

// The living processes whose parent is `pid`, with their command lines.
export function childProcesses(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) !== pid || fields[0] === 'Z') continue;
      out.push({ pid: Number(name), cmd: readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' ') });
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}
// True while `pid` runs (a zombie counts as ended).
export function processAlive(pid) {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z');
  } catch {
    return false;
  }
}
// Whether something accepts connections on 127.0.0.1:`port`.
export async function portOpen(port) {
  const net = await import('node:net');
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

// Puts a named pipe in the place of `file`: a read of it does not end while it is held.
// release() puts the file's text back whole (a plain file renamed over the pipe) and ends
// the reads still waiting on the pipe, which find it empty.
export function holdFile(file) {
  const text = readFileSync(file, 'utf8');
  const pipe = join(dirname(file), `.held-${process.pid}-${Date.now()}`);
  execFileSync('mkfifo', [pipe]);
  renameSync(pipe, file);
  const kept = `${pipe}.pipe`;
  linkSync(file, kept);
  let released = false;
  return {
    text,
    release() {
      if (released) return;
      released = true;
      const temp = `${pipe}.back`;
      writeFileSync(temp, text);
      renameSync(temp, file);
      try {
        // Without a waiting reader the open fails at once (ENXIO).
        closeSync(openSync(kept, constants.O_WRONLY | constants.O_NONBLOCK));
      } catch {
        /* nobody was waiting */
      }
      rmSync(kept, { force: true });
    },
  };
}
