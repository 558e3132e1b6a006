// A crawl of the real program's project window: on a private copy of the example workspace
// in the light theme, on one of the corpus project in the dark theme, and on the example
// workspace again in window mode (the GTK window under Xvfb, driven from a second page of
// the same window; the toolkit's own dialogs the presses open, its file choosers, are
// closed at the X level with Escape and listed), with npm's storage
// emulator and the stand-in Functions host started from the toolbar, every view of the
// views table (src/screens/main_views.cpp) is visited and every enabled control found in
// it is pressed, once per label: buttons, chips, rows, tabs, toggles, menu entries; text
// fields get an empty, a 5,000-character and a non-ASCII value; a select takes each of its
// first options. Every dialog, popover or side panel a press opens (whatever carries
// role="dialog") is crawled the same way and closed again. After every press the program
// still runs, the page answers a click within 2 s, no component shows its error box, no
// script of the page throws and crash.log has no new line. What was pressed is printed per
// region with what was found and not pressed, and why, and listed in full in the shot
// folder. A region with more controls than its cap fails the crawl unless what is left are
// rows of one keyed list. Every program the controls start is a stand-in (az, code, the
// terminal, docker, the desktop's opener), so nothing outside the test is touched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  consoleLines,
  describeProject,
  mainViews,
  serviceBlock,
  serviceState,
  servicesSetting,
  startEmulatorAndHost,
  waitFor,
  waitForToolBanner,
  VIEWS_TABLE,
} from './lib.mjs';
import { DEVOPS_ORG, DEVOPS_PROJECT, devopsCmd, devopsFixture, devopsReads } from './devops_fixtures.mjs';
import { closeNativeDialog, describeWindowProject, nativeDialogs } from './xwindow.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
// The corpus beside the source tree, or beside the folder of worktrees it is one of.
const corpus =
  [join(source, '..'), join(source, '..', '..')]
    .map((d) => join(d, 'shared', 'corpus', 'logicappunit-samples'))
    .find((d) => existsSync(d)) || join(source, '..', 'shared', 'corpus', 'logicappunit-samples');
const shots = join(process.env.CORVANE_SHOTS || join(tmpdir(), 'corvane-shots'), 'crawler');

// Presses per region (a view, the toolbar, a dialog), and per kind of control in the rows
// of one long list (more rows than LONG_LIST; the same tag and classes, whatever the
// label), so that the run stays short on a two-core machine. What either cap leaves is
// printed; a region whose cap leaves more than the rows of one keyed list fails. The
// cap's own test lowers it (CORVANE_CRAWL_CAP), so that its rule is seen to hold.
const MAX_PRESSES = Number(process.env.CORVANE_CRAWL_CAP) || 150;
const MAX_PER_KIND = 16;
const LONG_LIST = 16;
// Dialogs opened from dialogs, at most this deep.
const MAX_DEPTH = 3;
const LONG_TEXT = 'x'.repeat(5000);
const TYPED = ['', LONG_TEXT, 'ü✓😀'];

// Controls the crawl leaves alone, each for a reason that is no fault:
const SKIP = [
  // Ends the project window on purpose (back to the welcome screen).
  { selector: '#toolbar .btn-back', why: 'leaves the project window' },
  // The toolbar's service blocks stop the storage emulator and the host the crawl runs
  // against: they are pressed last, each until its service has settled.
  { selector: '#toolbar .service-block', why: 'pressed at the end' },
  // The crawl's own probe.
  { selector: '#toolbar .auto-watch-btn', why: 'pressed after every press as the probe' },
];

// Every dialog, popover, modal and open side panel of the window says what it is: the one
// rule by which the crawl finds what a press opened. Its backdrop, the handled element
// just before it or around it, closes it and is no control of its own.
const OVERLAY = '#app [role="dialog"]';
// The page's own folder and file choosers (drawn by the page, outside #app): cancelled,
// so that no chosen folder or upload leaves the private copies.
const CHOOSERS = '.corvane-chooser-backdrop';

// The views, from their table: each reached from its button in the view switch.
const VIEWS = mainViews();
const viewBtn = (view) => `.view-btn[title="${VIEWS.find((v) => v.name === view).title}"]`;

// The DevOps view's link to its organisation and project, and the stand-in CLI's answers
// for what the view and its build and release dialogs ask: the fixtures of the DevOps
// view's own test, each in the documented shape tests/fixtures/azcli/README.md names.
const ORG = DEVOPS_ORG;
const PROJECT = DEVOPS_PROJECT;
function devopsAnswers() {
  return [
    { args: devopsCmd(['pipelines', 'list']), stdout_file: devopsFixture('pipelines') },
    ...devopsReads(),
    // The build dialog's ▶ Build queues a build: Builds - Queue answers the queued Build.
    {
      prefix: ['pipelines', 'run'],
      stdout: JSON.stringify({ id: 130, buildNumber: '20240605.1', status: 'notStarted', result: null }),
    },
    // The release dialog's deploy creates a release: Releases - Create answers the Release.
    { prefix: ['pipelines', 'release', 'create'], stdout: JSON.stringify({ id: 99, name: 'Release-99' }) },
  ];
}
function linkDevOps(setting, answers = []) {
  const file = join(setting.env.XDG_CONFIG_HOME, 'corvane', 'config.json');
  const config = JSON.parse(readFileSync(file, 'utf8'));
  config.workspace_links = {
    ...config.workspace_links,
    // As the view stores it: a link names its subscription and group, here none yet.
    [setting.workspace]: { subscription_id: '', resource_group: '', devops_org: ORG, devops_project: PROJECT },
  };
  writeFileSync(file, JSON.stringify(config));
  writeFileSync(join(setting.env.FAKE_AZ_DIR, 'answers.json'), JSON.stringify([...answers, ...devopsAnswers()]));
}

// The example workspace, or the corpus project in its place, with the stand-ins of the
// programs its controls may start first on PATH.
function baseSetting(prefix) {
  const setting = servicesSetting(prefix, { tools: { docker: join(peers, 'fake-docker', 'docker') } });
  const { root } = setting;
  setting.env.PATH = [
    join(peers, 'fake-code'),
    join(peers, 'fake-terminal'),
    join(peers, 'fake-xdg-open'),
    setting.env.PATH,
  ].join(':');
  Object.assign(setting.env, {
    FAKE_CODE_RECORD: join(root, 'code.txt'),
    FAKE_XDG_OPEN_RECORD: join(root, 'xdg-open.txt'),
    FAKE_TERMINAL_RECORD: join(root, 'terminal.jsonl'),
    FAKE_DOCKER_RECORD: join(root, 'docker.txt'),
    // No engine answers: every container start fails at once.
    FAKE_DOCKER_DAEMON: 'down',
  });
  return setting;
}
function exampleSetting() {
  const setting = baseSetting('corvane-crawl-');
  linkDevOps(setting);
  return setting;
}
// The corpus project's run is signed in to Azure (the stand-in CLI names a user, its
// tenant and one subscription), so that the Azure panel opens; what else it is asked
// fails as a call it does not know.
function corpusSetting() {
  const setting = baseSetting('corvane-crawl-corpus-');
  rmSync(setting.workspace, { recursive: true, force: true });
  cpSync(corpus, setting.workspace, { recursive: true });
  const settings = JSON.parse(readFileSync(join(setting.workspace, 'local.settings.json'), 'utf8'));
  const subscription = settings.Values.WORKFLOWS_SUBSCRIPTION_ID || '0b1f6471-1bf0-4dda-aec3-111122223333';
  linkDevOps(setting, [
    { prefix: ['account', 'show', '--query', 'user.name'], stdout: 'dev@contoso.com\n' },
    { prefix: ['account', 'show', '--query', 'tenantId'], stdout: '72f988bf-86f1-41af-91ab-2d7cd011db47\n' },
    { prefix: ['account', 'list'], stdout: `${subscription}\tContoso Dev\n` },
    { prefix: ['account', 'set'], stdout: '' },
  ]);
  return setting;
}

// In the page: the controls now shown inside `scope` (a selector; every match), minus those
// inside `exclude`, in document order, each with a label that is the same from run to run
// (digits and the workspace's path masked) and a key: the label, numbered among equals.
// With `want`, the element of that key instead (or null).
function listControls([scope, exclude, skip, root, limit, want]) {
  const norm = (s) =>
    s
      .split(root)
      .join('<ws>')
      .replace(/\/tmp\/corvane-[^/\s]*/g, '<tmp>')
      .replace(/\s+/g, ' ')
      .replace(/\d+/g, '#')
      .trim()
      .slice(0, 60);
  const STATE =
    /^(active|on|off|open|selected|checked|expanded|collapsed|disabled|dirty|dragging|paused|busy|loading|running|svc-.*|.*-(active|open|selected|on|off|copied|copyable))$/;
  // The backdrop of a dialog: the handled element just before it, empty, or around it.
  const DIALOG = '[role="dialog"]';
  const isBackdrop = (el) =>
    el.hasAttribute('data-on-click') &&
    ((!el.children.length && !!el.nextElementSibling?.matches(DIALOG)) ||
      Array.from(el.children).some((c) => c.matches(DIALOG)));
  const visible = (el) => {
    if (!el.getClientRects().length) return false;
    const cs = getComputedStyle(el);
    return cs.visibility !== 'hidden' && cs.pointerEvents !== 'none';
  };
  const out = [];
  const counts = new Map();
  const sel =
    'button, input, select, textarea, a[href], [data-on-click], [data-on-change], [data-on-input], [data-on-mousedown]';
  const seen = new Set();
  for (const r of document.querySelectorAll(scope)) {
    for (const el of r.querySelectorAll(sel)) {
      if (seen.has(el)) continue;
      seen.add(el);
      if (exclude && el.closest(exclude)) continue;
      // A control of a dialog inside the region is that dialog's, crawled when it opens.
      const dialog = el.closest(DIALOG);
      if (dialog && dialog !== r && r.contains(dialog)) continue;
      if (isBackdrop(el) || el.closest(skip)) continue;
      if (el.disabled || el.closest('fieldset[disabled], [inert], [aria-disabled="true"]')) continue;
      if (el.type === 'hidden' || !visible(el)) continue;
      // A control without a handler of its own inside a handled one is pressed with it.
      const own = Array.from(el.attributes).some((a) => a.name.startsWith('data-on-'));
      const outer = el.parentElement?.closest('[data-on-click]');
      if (!own && outer && !el.matches('input, select, textarea') && r.contains(outer) && !isBackdrop(outer)) continue;
      const tag = el.tagName.toLowerCase() + (el.type && el.tagName === 'INPUT' ? `[${el.type}]` : '');
      const classes = Array.from(el.classList)
        .filter((c) => !STATE.test(c))
        .sort()
        .map((c) => `.${c}`)
        .join('');
      const kind = `${tag}${el.id ? `#${el.id}` : ''}${classes}`;
      // A row of a long keyed list: its controls count together with those of its siblings.
      let row = el.closest('[data-key]');
      while (
        row &&
        !(
          row.parentElement &&
          Array.from(row.parentElement.children).filter(
            (c) => c.hasAttribute('data-key') && c.tagName === row.tagName && c.classList[0] === row.classList[0]
          ).length > limit
        )
      ) {
        row = row.parentElement?.closest('[data-key]');
      }
      const text = el.matches('input, select, textarea') ? '' : el.innerText || el.textContent || '';
      const label = norm(
        text ||
          el.getAttribute('title') ||
          el.getAttribute('placeholder') ||
          el.getAttribute('aria-label') ||
          el.getAttribute('name') ||
          ''
      );
      const base = `${kind} "${label}"`;
      const n = (counts.get(base) || 0) + 1;
      counts.set(base, n);
      const key = n > 1 ? `${base} (${n})` : base;
      if (want !== undefined) {
        if (key === want) return el;
        continue;
      }
      out.push({
        key,
        kind,
        list: row ? `${kind} in ${row.parentElement.tagName}.${row.parentElement.className}` : null,
        what: el.matches('select')
          ? 'select'
          : el.matches(
                'textarea, input:not([type]), input[type=text], input[type=search], input[type=url], input[type=email], input[type=number], input[type=password], input[type=tel]'
              )
            ? 'text'
            : 'click',
        enter: !!el.closest('[data-on-keydown]'),
        filter: /filter|search/i.test(`${el.id} ${el.className} ${el.getAttribute('placeholder') || ''}`),
        closes: el.getAttribute('title') === 'Close' || ['×', '✕', 'Cancel', 'Close'].includes(text.trim()),
        options: el.matches('select')
          ? Array.from(el.options)
              .filter((o) => !o.disabled)
              .map((o) => o.value)
              .slice(0, 4)
          : [],
      });
    }
  }
  return want !== undefined ? null : out;
}

// In the page: resolves once `scope` has gone `quietMs` without a change (at most
// `limitMs`), so that a panel that fills itself from the program is listed once filled.
function quiet([scope, quietMs, limitMs]) {
  return new Promise((resolve) => {
    const end = Date.now() + limitMs;
    let timer;
    const obs = new MutationObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(done, quietMs);
    });
    const done = () => {
      obs.disconnect();
      resolve();
    };
    for (const el of document.querySelectorAll(scope))
      obs.observe(el, { subtree: true, childList: true, characterData: true });
    timer = setTimeout(done, quietMs);
    setTimeout(done, Math.max(0, end - Date.now()));
  });
}

// In the page: the probe, a click on the toolbar's auto-trigger toggle seen drawn in its
// new state within 2 s: 'ok', or what went wrong.
function probe() {
  return new Promise((resolve) => {
    const button = () => document.querySelector('#toolbar .auto-watch-btn');
    const b = button();
    if (!b) {
      resolve('no toolbar');
      return;
    }
    const was = b.className;
    let timer;
    const obs = new MutationObserver(() => {
      if (button()?.className === was) return;
      obs.disconnect();
      clearTimeout(timer);
      resolve('ok');
    });
    obs.observe(document.getElementById('app'), {
      subtree: true,
      attributes: true,
      childList: true,
      characterData: true,
    });
    timer = setTimeout(() => {
      obs.disconnect();
      resolve(window.corvane.connected ? 'no answer' : 'not connected');
    }, 2000);
    b.click();
  });
}

describeCrawl('the example workspace', exampleSetting, { theme: 'light' });
if (existsSync(corpus)) describeCrawl('the corpus project', corpusSetting, { theme: 'dark' });
else test('the crawl of the corpus project', { skip: `no corpus at ${corpus}` }, () => {});
// The GTK window's page is the same window's: its size is the Chromium page's too.
describeCrawl('the example workspace in window mode', exampleSetting, {
  theme: 'light',
  window: { width: 1280, height: 820 },
});

// A region's cap, met with controls left: none when what is left are the rows of one keyed
// list (their kind pressed LONG_LIST times already stands for them), else the line that
// fails the crawl.
function capFault(region, left) {
  const lists = new Set(left.map((c) => c.list));
  if (left.length === 0 || (lists.size === 1 && !lists.has(null))) return null;
  const shown = left
    .slice(0, 12)
    .map((c) => c.key)
    .join(' | ');
  return `${region}: the cap of ${MAX_PRESSES} presses left ${left.length} controls that are not the rows of one keyed list: ${shown}${left.length > 12 ? ' | …' : ''}`;
}

function describeCrawl(title, makeSetting, { theme, window = null }) {
  (window ? describeWindowProject : describeProject)(
    `the crawl of ${title}`,
    {
      bin: process.env.CORVANE_BIN,
      makeSetting,
      viewport: window || { width: 1500, height: 900 },
      locks: ['ports-10000', 'ports-7071'],
      shots,
    },
    (run) => {
      test(`every control pressed in the ${theme} theme, the program alive and answering`, async () => {
        const { project: page, prog, setting, context, display } = run;
        const started = Date.now();
        const crashLog = join(prog.home, 'data', 'Corvane', 'crash.log');
        const crashLines = () =>
          existsSync(crashLog) ? readFileSync(crashLog, 'utf8').split('\n').filter(Boolean) : [];
        const crashAtStart = crashLines().length;
        // Error boxes of failed components, recorded from now on rather than looked for.
        await page.evaluate(() => {
          window.__errorBoxes = [];
          const note = () => {
            for (const b of document.querySelectorAll('.ui-error-box')) {
              const t = b.textContent.slice(0, 400);
              if (!window.__errorBoxes.includes(t)) window.__errorBoxes.push(t);
            }
          };
          new MutationObserver(note).observe(document.getElementById('app'), { subtree: true, childList: true });
        });
        // Pages a control opens (a further window in browser mode) are closed again.
        context.on('page', (p) => {
          if (p !== page) p.close().catch(() => {});
        });
        page.on('dialog', (d) => d.dismiss().catch(() => {}));
        // A script of the page that throws (the page's own, or one the program sent).
        const pageErrors = [];
        page.on('pageerror', (e) => pageErrors.push(String(e?.stack || e).slice(0, 600)));

        await waitForToolBanner(page);
        await startEmulatorAndHost(page);
        await waitFor(
          "the host's workflow list",
          async () => (await consoleLines(page)).some((l) => /^Loaded \d+ workflow\(s\)/.test(l)),
          120000
        );

        const pressed = []; // { region, key }
        const perRegion = new Map();
        let last = 'the start';

        // After each press: the program runs, the page's probe comes back within 2 s, and
        // nothing failed.
        async function checkAlive(what) {
          last = what;
          if (prog.child.exitCode !== null || prog.child.signalCode !== null) {
            throw new Error(`the program ended after ${what}:\n${prog.stderr}`);
          }
          for (let i = 0; i < 2; i++) {
            const t0 = Date.now();
            const answer = await page.evaluate(probe);
            assert.equal(
              answer,
              'ok',
              `the page did not answer a click within 2 s after ${what} (${answer}, ${Date.now() - t0} ms)`
            );
          }
          const boxes = await page.evaluate(() => window.__errorBoxes);
          assert.deepEqual(boxes, [], `a component failed after ${what}`);
          const lines = crashLines().slice(crashAtStart);
          assert.deepEqual(lines, [], `crash.log after ${what}`);
          assert.deepEqual(pageErrors, [], `a script of the page threw after ${what}`);
        }

        // Closes what the page's choosers show, and any dialog of the page itself.
        async function closeChoosers(region) {
          for (let i = 0; i < 3 && (await page.$(CHOOSERS)); i++) {
            const cancel = await page.$(`${CHOOSERS} .corvane-chooser-cancel`);
            if (cancel) await cancel.click();
            else await page.keyboard.press('Escape');
            await checkAlive(`the chooser's Cancel in ${region}`);
          }
        }

        // In window mode: the toolkit's dialogs a press opened (its file choosers, which the
        // program runs until they answer and the page cannot close), closed as their user
        // would, each listed with the press it followed.
        const nativeClosed = [];
        async function closeNative(region, key) {
          if (!display) return;
          for (const d of nativeDialogs(display)) {
            const how = await closeNativeDialog(display, d.id);
            const what = `the native dialog "${d.name}" after ${region}: ${key}`;
            assert.ok(how, `${what} did not close`);
            nativeClosed.push(`${region}\t${key}\t"${d.name}" (${how})`);
            await checkAlive(`${what} closed (${how})`);
          }
        }

        // The pass's theme, set from the toolbar's button before anything else; the dark pass
        // leaves the button alone after that, so that every view is crawled in it.
        const light = () => page.evaluate(() => document.body.classList.contains('light'));
        if ((await light()) !== (theme === 'light')) await page.click('#toolbar .btn-theme');
        await waitFor(`the ${theme} theme`, async () => (await light()) === (theme === 'light'), 10000);
        const skips =
          theme === 'dark' ? [...SKIP, { selector: '#toolbar .btn-theme', why: 'the pass stays dark' }] : SKIP;

        // What the crawl found and left, each with why ({ region, key, why, done }: done is
        // the set whose key a later visit may still press), and the faults it ends with.
        const unpressed = [];
        const faults = [];

        // Where each dialog now shown is: its id, else its first class, else its label.
        const overlayNow = () =>
          page.evaluate(
            (sel) =>
              Array.from(document.querySelectorAll(sel))
                .filter((el) => el.getClientRects().length)
                .map((el) =>
                  el.id
                    ? `[role="dialog"]#${CSS.escape(el.id)}`
                    : el.classList.length
                      ? `[role="dialog"].${CSS.escape(el.classList[0])}`
                      : `[role="dialog"][aria-label="${el.getAttribute('aria-label')}"]`
                ),
            OVERLAY
          );

        // Closes the overlay `sel`: Escape inside it, its own close or Cancel button, its
        // backdrop, or the control that opened it pressed again.
        async function closeOverlay(sel, opener, region) {
          const open = async () => !!(await page.$(sel));
          const tries = [
            async () => {
              await page.focus(sel).catch(() => {});
              await page.keyboard.press('Escape');
            },
            async () =>
              page.evaluate((s) => {
                const box = document.querySelector(s);
                const b =
                  box &&
                  Array.from(box.querySelectorAll('button')).find(
                    (e) =>
                      e.getAttribute('title') === 'Close' ||
                      ['×', '✕', 'Cancel', 'Close'].includes(e.textContent.trim())
                  );
                if (b) b.click();
              }, sel),
            async () =>
              page.evaluate((s) => {
                const box = document.querySelector(s);
                if (!box) return;
                const before = box.previousElementSibling;
                const around = box.parentElement;
                if (before?.hasAttribute('data-on-click') && !before.children.length) before.click();
                else if (around?.hasAttribute('data-on-click')) around.click();
              }, sel),
            async () => {
              if (opener) await pressKey(opener.region, opener.key, opener.args, 'click', true);
            },
          ];
          for (const t of tries) {
            if (!(await open())) return;
            await t();
            await checkAlive(`closing ${sel} in ${region}`);
          }
          assert.ok(!(await open()), `${sel} opened in ${region} did not close`);
        }

        // One press of the control `key`: clicked, typed into or selected, as it is. Each
        // step finds the control again, as a render may have replaced it.
        async function pressKey(region, key, args, what, again = false) {
          const find = async () => (await page.evaluateHandle(listControls, [...args.slice(0, 5), key])).asElement();
          const first = await find();
          if (!first) return false;
          const name = `${region}: ${key}`;
          const step = async (act, what) => {
            const handle = await find();
            if (!handle) return;
            await act(handle);
            await handle.dispose();
            await checkAlive(what);
          };
          if (what === 'text') {
            // A filled field gets its own value back at the end, and so does a filter: one
            // left full would hide what the rest of the crawl presses. An empty field keeps
            // the non-ASCII text, for what it enables (an Add, a Create).
            const was = await first.inputValue().catch(() => '');
            const keep = was === '' && !args.filter;
            const values = [...TYPED, ...(keep || was === TYPED[TYPED.length - 1] ? [] : [was])];
            for (const value of values) {
              const shown = value.length > 20 ? `${value.length} characters` : JSON.stringify(value);
              await step(
                (h) =>
                  h.fill(value, { timeout: 5000 }).catch(() =>
                    h.evaluate((e, v) => {
                      e.value = v;
                      e.dispatchEvent(new Event('input', { bubbles: true }));
                    }, value)
                  ),
                `${name} ← ${shown}`
              );
              if (args.enter && value === TYPED[TYPED.length - 1]) {
                await step((h) => h.press('Enter').catch(() => {}), `${name} ← ${shown} ⏎`);
              }
            }
          } else if (what === 'select') {
            for (const value of args.options) {
              await step(
                (h) => h.selectOption(value, { timeout: 5000 }).catch(() => {}),
                `${name} = ${JSON.stringify(value)}`
              );
            }
          } else {
            // The user's click where the control is drawn; one that something else covers is
            // given to the control itself.
            await step(
              (h) => h.click({ timeout: 3000 }).catch(() => h.evaluate((e) => e.click())),
              again ? `${name} (again)` : name
            );
          }
          await first.dispose();
          return true;
        }

        // Crawls the controls inside `scope` (not inside `exclude`), opening and closing the
        // overlays they open; `view` is the view the region belongs to, gone back to when a
        // press moved elsewhere.
        // What was pressed in each view, wherever the crawl came to it from.
        const viewDone = new Map(VIEWS.map((v) => [v.name, new Set()]));
        const activeView = () =>
          page.evaluate((views) => {
            const b = document.querySelector('.view-btn.active');
            return b ? (views.find((v) => v.title === b.title)?.name ?? null) : null;
          }, VIEWS);
        const notView = ['#toolbar', '#tool-banner', '#log-panel', '#db-panel-slot', '#az-panel-slot'].join(', ');

        async function crawl(region, scope, exclude, view, depth = 0, done = new Set()) {
          const args = [scope, exclude, skips.map((s) => s.selector).join(', '), setting.root, LONG_LIST];
          const seen = new Map();
          const kinds = new Set();
          const lists = new Map();
          let count = 0;
          let controls = [];
          await page.evaluate(quiet, [scope, 300, 3000]);
          for (;;) {
            controls = await page.evaluate(listControls, args);
            if (process.env.CORVANE_CRAWL_DEBUG && count === 0)
              console.log(region, JSON.stringify(controls.map((c) => [c.key, c.list])));
            const open = controls.filter(
              (c) => !done.has(c.key) && (!c.list || (lists.get(c.list) || 0) < MAX_PER_KIND)
            );
            if (count >= MAX_PRESSES) {
              // The verdict on the same line, so that it is read where the cap was met.
              const fault = capFault(region, open);
              console.log(
                `${region}: more controls than its cap of ${MAX_PRESSES} presses, ${open.length} left, ` +
                  (fault ? 'not only the rows of one keyed list: a fault' : `all rows of ${open[0]?.list ?? 'none'}`)
              );
              for (const c of open)
                unpressed.push({ region, key: c.key, why: `over the region's cap of ${MAX_PRESSES}`, done });
              if (fault) faults.push(fault);
              break;
            }
            // What the last press brought up comes first, in the page's order, unless it is
            // of a kind pressed before (a toggle showing its other state, which would close
            // what the press opened). Else the crawl goes up from the end of the region: a
            // tab, a filter or a chooser stands above what it shows, which is pressed before
            // it is hidden. What closes a dialog comes last of all.
            const rest = open.filter((c) => !c.closes);
            const next =
              open.find((c) => !seen.has(c.key) && !c.closes && !kinds.has(c.kind)) ||
              rest[rest.length - 1] ||
              open[open.length - 1];
            for (const c of controls) if (!seen.has(c.key)) seen.set(c.key, c);
            if (!next) break;
            done.add(next.key);
            kinds.add(next.kind);
            if (next.list) lists.set(next.list, (lists.get(next.list) || 0) + 1);
            const before = await overlayNow();
            const itemArgs = Object.assign([...args], {
              enter: next.enter,
              options: next.options,
              filter: next.filter,
            });
            if (!(await pressKey(region, next.key, itemArgs, next.what))) {
              unpressed.push({ region, key: next.key, why: 'gone before its press (a render replaced it)', done });
              continue;
            }
            count++;
            pressed.push({ region, key: next.key });
            perRegion.set(region, (perRegion.get(region) || 0) + 1);
            await closeChoosers(region);
            // What the press asked the program for (a list, a run's rows) is in before the
            // region is listed again: else what it brings is never seen.
            await page.evaluate(quiet, [scope, 500, 4000]);
            await closeNative(region, next.key);
            // A press that opened a dialog, a popover or a panel: its own controls, then it is
            // closed.
            const opened = (await overlayNow()).filter((s) => !before.includes(s));
            for (const sel of opened) {
              if (!(await page.$(sel))) continue;
              if (depth < MAX_DEPTH) {
                await crawl(`${region} › ${next.key}`, sel, null, view, depth + 1);
              } else {
                unpressed.push({ region, key: sel, why: `a dialog opened ${MAX_DEPTH} dialogs deep, not crawled` });
              }
              await closeOverlay(sel, { region, key: next.key, args: itemArgs }, region);
            }
            // A press that moved to another view: what is new there, then back to this one.
            const now = await activeView();
            if (view && now !== view) {
              if (now && depth < MAX_DEPTH)
                await crawl(`${region} → ${now}`, '#main', notView, now, depth + 1, viewDone.get(now));
              else if (now)
                unpressed.push({
                  region,
                  key: `the view ${now}`,
                  why: `reached ${MAX_DEPTH} deep, not crawled from here`,
                });
              await page.click(viewBtn(view));
              await page.waitForSelector(`${viewBtn(view)}.active`);
              await checkAlive(`back to ${view}`);
            }
            if (!(await page.$('#main-screen')))
              throw new Error(`the project window is gone after ${region}: ${next.key}`);
          }
          // What the region showed and the crawl left: the rows of a long keyed list over its
          // cap, and what a later state of the region no longer showed.
          const shownAtEnd = new Set(controls.map((c) => c.key));
          for (const c of controls) {
            if (done.has(c.key) || count >= MAX_PRESSES) continue;
            unpressed.push({
              region,
              key: c.key,
              why: `a row of ${c.list}, over its cap of ${MAX_PER_KIND} (${lists.get(c.list) || 0} pressed)`,
              done,
            });
          }
          for (const [key] of seen) {
            if (!done.has(key) && !shownAtEnd.has(key))
              unpressed.push({ region, key, why: 'no longer shown when its turn came', done });
          }
        }

        // The view switch holds a button for each view of the table and none other.
        const switchTitles = await page.$$eval('#toolbar .view-btn', (bs) =>
          bs.filter((b) => b.getClientRects().length).map((b) => b.title)
        );
        for (const v of VIEWS)
          if (!switchTitles.includes(v.title))
            faults.push(`the view ${v.name} of the views table (${VIEWS_TABLE}) has no button in the view switch`);
        for (const t of switchTitles)
          if (!VIEWS.some((v) => v.title === t))
            faults.push(`the view switch shows "${t}", which the views table lacks`);

        // The views, each with its own region of the window; then the console below them and
        // the toolbar above them, whose controls open the side panels and dialogs.
        const reachable = VIEWS.filter((v) => switchTitles.includes(v.title));
        const home = reachable[0]?.name;
        for (const { name } of reachable) {
          await page.click(viewBtn(name));
          await page.waitForSelector(`${viewBtn(name)}.active`);
          await checkAlive(`the view button ${name}`);
          await crawl(name, '#main', notView, name, 0, viewDone.get(name));
        }
        assert.equal(await light(), theme === 'light', `the views were crawled in the ${theme} theme`);
        await page.click(viewBtn(home));
        await page.waitForSelector(`${viewBtn(home)}.active`);
        await crawl('console', '#log-panel', null, home);
        await crawl('toolbar', '#main-screen', ['#main', '#log-panel', '#log-resize-handle'].join(', '), home);
        // Last, each local service's block: stopped and started again, or started and
        // stopped, each time until it has settled.
        const services = await page.$$eval('#toolbar .service-block .service-label', (els) =>
          els.map((e) => e.textContent)
        );
        for (const label of services) {
          for (let i = 0; i < 2; i++) {
            const was = await serviceState(page, label);
            await page.click(serviceBlock(label));
            pressed.push({ region: 'services', key: `${label} (${was})` });
            perRegion.set('services', (perRegion.get('services') || 0) + 1);
            await checkAlive(`services: ${label} (${was})`);
            await waitFor(
              `${label} to settle`,
              async () => (await serviceState(page, label)) !== 'svc-starting',
              120000
            );
            await checkAlive(`services: ${label} settled`);
          }
        }

        // The GTK window in both themes, as the display shows it: each once its view has
        // drawn the theme, and come to rest unless something in it keeps moving.
        if (display) {
          const grab = () => execFileSync('import', ['-display', display, '-window', 'root', 'png:-']);
          let was = grab();
          for (const want of ['light', 'dark']) {
            if ((await light()) !== (want === 'light')) {
              await page.click('#toolbar .btn-theme');
              await waitFor(`the ${want} theme`, async () => (await light()) === (want === 'light'), 10000);
              const before = was;
              await waitFor(`the GTK window drawn ${want}`, () => !(was = grab()).equals(before), 20000);
            }
            await waitFor(
              `the GTK window at rest`,
              () => {
                const now = grab();
                const same = now.equals(was);
                was = now;
                return same;
              },
              20000
            ).catch(() => {});
            writeFileSync(join(shots, `gtk-window-${want}.png`), was);
          }
          for (const d of nativeDialogs(display)) faults.push(`the native dialog "${d.name}" is still open at the end`);
        }

        // Left unpressed for good: what no later visit of its view pressed, once each.
        const left = new Map();
        for (const u of unpressed) {
          if (u.done?.has(u.key)) continue;
          const k = `${u.region}\t${u.key}`;
          if (!left.has(k)) left.set(k, u);
        }
        const leftLines = [
          ...skips.map((s) => `(every region)\t${s.selector}\t${s.why}`),
          ...[...left.values()].map((u) => `${u.region}\t${u.key}\t${u.why}`),
        ];
        for (const v of VIEWS)
          if (reachable.includes(v) && !pressed.some((p) => p.region === v.name))
            faults.push(
              `nothing pressed in the view ${v.name} of the views table (${VIEWS_TABLE}): it showed no control`
            );

        const seconds = Math.round((Date.now() - started) / 1000);
        const summary = [...perRegion].map(([r, n]) => `${r}: ${n}`).join('\n  ');
        console.log(
          `crawl of ${title} (${theme}): ${pressed.length} presses in ${seconds} s, last ${last}\n` +
            `presses per region:\n  ${summary}`
        );
        console.log(`found, not pressed (${leftLines.length}):\n  ${leftLines.join('\n  ')}`);
        if (display)
          console.log(`native dialogs closed at the X level (${nativeClosed.length}):\n  ${nativeClosed.join('\n  ')}`);
        console.log(`pressed: ${pressed.map((p) => p.key).join(' | ')}`);
        mkdirSync(shots, { recursive: true });
        const file = join(shots, `${title.replace(/\W+/g, '-')}.txt`);
        writeFileSync(
          file,
          `${pressed.map((p) => `${p.region}\t${p.key}`).join('\n')}\n` +
            leftLines.map((l) => `not pressed\t${l}\n`).join('') +
            nativeClosed.map((l) => `native dialog closed\t${l}\n`).join('')
        );
        await page.screenshot({ path: join(shots, `${title.replace(/\W+/g, '-')}.png`) });
        for (const f of faults) console.log(`crawl fault: ${f}`);
        assert.deepEqual(faults, [], `the crawl of ${title} is incomplete`);
        assert.ok(pressed.length > 50, `only ${pressed.length} controls were found to press`);
      });
    }
  );
}
