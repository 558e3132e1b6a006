// The shell screens in a real page: the welcome screen on a fixture config.json, the
// start-up checklist of a workspace opened from it, the project window behind it, the
// link to a Logic App through the fake az, and the theme on the page's body.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const userQuery = ['account', 'show', '--query', 'user.name', '-o', 'tsv'];
const sitesQuery = [
  'resource',
  'list',
  '--resource-type',
  'Microsoft.Web/sites',
  '--query',
  "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}",
  '-o',
  'json',
];

// A temporary setting: two recent workspaces copied from examples/, one linked to a
// Logic App; the fake az and terminal first on PATH; the folder dialog answered from a file.
function makeSetting({ colorScheme, azRules = [] } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'corvane-shell-'));
  const linked = join(root, 'ws', 'orders-linked');
  const plain = join(root, 'ws', 'orders-plain');
  for (const ws of [linked, plain]) cpSync(join(source, 'examples', 'orders-demo'), ws, { recursive: true });
  const config = join(root, 'config');
  mkdirSync(join(config, 'corvane'), { recursive: true });
  writeFileSync(
    join(config, 'corvane', 'config.json'),
    JSON.stringify(
      {
        recent_dirs: [linked, plain],
        workspace_links: {
          [linked]: {
            subscription_id: 'sub-1',
            resource_group: 'rg-orders',
            logic_app_name: 'la-orders',
            sb_namespace: null,
          },
        },
      },
      null,
      2
    )
  );
  const az = join(root, 'az');
  mkdirSync(az);
  writeFileSync(join(az, 'answers.json'), JSON.stringify(azRules));
  const pick = join(root, 'pick.txt');
  const env = {
    XDG_CONFIG_HOME: config,
    PATH: [join(peers, 'fake-az'), join(peers, 'fake-terminal'), process.env.PATH].join(':'),
    FAKE_AZ_DIR: az,
    FAKE_TERMINAL_RECORD: join(root, 'terminal.jsonl'),
    CORVANE_TEST_PICK_FILE: pick,
  };
  if (colorScheme !== undefined) {
    // The desktop's settings database, as a key file GIO reads in the program.
    mkdirSync(join(config, 'glib-2.0', 'settings'), { recursive: true });
    writeFileSync(
      join(config, 'glib-2.0', 'settings', 'keyfile'),
      `[org/gnome/desktop/interface]\ncolor-scheme=${colorScheme}\n`
    );
    env.GSETTINGS_BACKEND = 'keyfile';
  }
  return {
    root,
    linked,
    plain,
    env,
    pick(folder) {
      writeFileSync(pick, folder);
    },
    config() {
      return JSON.parse(readFileSync(join(config, 'corvane', 'config.json'), 'utf8'));
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

const texts = (page, sel) => page.locator(sel).allTextContents();

// Clicks `selector` in `page` and resolves with the page of the project window it opens.
async function opensWindow(context, page, selector) {
  const [next] = await Promise.all([context.waitForEvent('page'), page.click(selector)]);
  await next.waitForFunction(
    () => window.corvane && window.corvane.connected && document.getElementById('app').childElementCount > 0
  );
  return next;
}

async function finishedChecklist(page) {
  await page.waitForSelector('#loading-screen');
  await page.waitForSelector('.loading-footer', { timeout: 120000 });
  return (await texts(page, '#loading-log div')).map((t) => t.replace(/^\[\d\d:\d\d:\d\d\] /, ''));
}

describe('shell screens', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  test('welcome screen texts and link lines; the body class follows the theme, also after a reload', async () => {
    const s = makeSetting();
    const prog = await startProgram(process.env.CORVANE_SHELL_APP, { env: s.env });
    try {
      const page = await openPage(await browser.newContext(), prog.urls[0]);
      assert.equal(await page.textContent('#welcome-header h1'), 'Corvane');
      assert.equal(await page.textContent('#welcome-header p'), 'Select your VESK platform folder to get started.');
      assert.equal(await page.textContent('.btn-pick-folder'), '📁  Browse…');
      assert.equal(await page.textContent('#recent-list h3'), 'Recent Projects');
      assert.deepEqual(await texts(page, '.recent-path'), [s.linked, s.plain]);
      assert.deepEqual(await texts(page, '.recent-rg'), ['la-orders', 'Not linked']);
      assert.equal(await page.getAttribute('.recent-item .recent-path', 'title'), s.linked);
      // The left ellipsis box is right-to-left; the path inside it still reads as written:
      // its leading "/" is drawn left of everything after it.
      assert.ok(
        await page.evaluate(() => {
          const text = document.querySelector('.recent-path bdi').firstChild;
          const at = (i) => {
            const r = document.createRange();
            r.setStart(text, i);
            r.setEnd(text, i + 1);
            return r.getBoundingClientRect().left;
          };
          return at(0) < at(1) && at(1) < at(text.length - 1);
        }),
        'the recent path is drawn in its own order'
      );
      await page.waitForFunction(() => document.body.className === 'light');
      const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(await bg(), 'rgb(250, 247, 255)');
      await page.reload();
      await page.waitForFunction(() => window.corvane && window.corvane.connected);
      await page.waitForFunction(() => document.body.className === 'light');
      assert.equal(await bg(), 'rgb(250, 247, 255)');
      // Text inputs added later still get the autocorrect patch.
      await page.evaluate(() => document.body.appendChild(document.createElement('input')));
      await page.waitForFunction(() => document.querySelector('body > input').getAttribute('spellcheck') === 'false');
    } finally {
      await prog.stop();
      s.cleanup();
    }
  });

  test('a dark desktop leaves the body class empty', async () => {
    const s = makeSetting({ colorScheme: "'prefer-dark'" });
    const prog = await startProgram(process.env.CORVANE_SHELL_APP, { env: s.env });
    try {
      const page = await openPage(await browser.newContext(), prog.urls[0]);
      // The patch script marks the page once the window's first scripts have run.
      await page.waitForFunction(() => !!window.__corvaneInputPatch);
      assert.equal(await page.evaluate(() => document.body.className), '');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(20, 10, 26)');
    } finally {
      await prog.stop();
      s.cleanup();
    }
  });

  test('a folder from the dialog walks the checklist into the project window; back returns to welcome', async () => {
    const s = makeSetting();
    const prog = await startProgram(process.env.CORVANE_SHELL_APP, { env: s.env });
    try {
      const context = await browser.newContext();
      const page = await openPage(context, prog.urls[0]);
      const fresh = join(s.root, 'ws', 'orders-new');
      cpSync(join(source, 'examples', 'orders-demo'), fresh, { recursive: true });
      s.pick(fresh);
      await page.click('.btn-pick-folder');
      await page.waitForSelector('#onboarding');
      assert.equal(await page.textContent('.onboarding-path'), fresh);
      assert.equal(await page.textContent('#onboarding h3'), 'Open project');

      const project = await opensWindow(context, page, 'text=▶ Open locally');
      assert.equal(s.config().recent_dirs[0], fresh);
      // The welcome window stays where it was, its recent list follows.
      assert.equal(await page.textContent('#onboarding h3'), 'Open project');
      const lines = await finishedChecklist(project);
      assert.equal(lines[0], 'Starting initialization...');
      for (const l of [
        'Checking connections are local…',
        'Validating local configuration…',
        '✓ Local configuration is usable',
        'Checking system tools...',
        '  ✓ Tool check complete',
        'Checking project setup...',
        '✓ Project setup is complete',
        'Detecting environment...',
        'ℹ Environment: Unknown (no blob endpoints configured)',
        'Initialization complete!',
        '✓ Ready to proceed — check button below',
      ]) {
        assert.ok(lines.includes(l), `missing line ${l} in ${lines.join('\n')}`);
      }
      // The fake az answers no call, so its tool check fails and the verdict is a warning.
      assert.ok(
        lines.includes('✗ az — https://learn.microsoft.com/cli/azure/install-azure-cli-linux'),
        lines.join('\n')
      );
      assert.equal(
        await project.textContent('.loading-footer p'),
        '⚠ Some checks failed. See details above. You can still proceed.'
      );
      assert.equal(await project.isDisabled('.loading-actions .btn-run'), false);
      await project.click('text=▶ Open Project');
      await project.waitForSelector('#main-screen', { state: 'attached' });
      await project.waitForFunction(() => document.title === 'Corvane 0.5.24 — orders-new');

      // A second project window goes back from its checklist: it becomes a welcome window.
      await page.click('.onboarding-actions .btn-back');
      await page.waitForSelector('#recent-list');
      assert.deepEqual(await texts(page, '.recent-path'), [fresh, s.linked, s.plain]);
      const second = await opensWindow(context, page, '.recent-item >> nth=1');
      await second.waitForSelector('#loading-screen');
      await second.click('.loading-actions .btn-back');
      await second.waitForSelector('#welcome');
      assert.equal(await second.title(), 'Corvane 0.5.24');
    } finally {
      await prog.stop();
      s.cleanup();
    }
  });

  test('each tool shows in the checklist as soon as its own probe ends', async () => {
    const s = makeSetting();
    // A slow func (3 s) and a quicker azurite (1 s) first on PATH, probed together.
    const bin = join(s.root, 'slow-tools');
    mkdirSync(bin);
    writeFileSync(join(bin, 'func'), '#!/bin/sh\nsleep 3; echo 4.0.9999\n', { mode: 0o755 });
    writeFileSync(join(bin, 'azurite'), '#!/bin/sh\nsleep 1; echo 3.99.0\n', { mode: 0o755 });
    const env = { ...s.env, PATH: `${bin}:${s.env.PATH}` };
    const prog = await startProgram(process.env.CORVANE_SHELL_APP, { env });
    try {
      const context = await browser.newContext();
      const page = await openPage(context, prog.urls[0]);
      const project = await opensWindow(context, page, '.recent-item >> nth=1');
      // Shown in the order the probes ended, not the report's order (func first).
      const lines = await finishedChecklist(project);
      const at = (l) => lines.indexOf(l);
      assert.ok(at('✓ azurite (3.99.0)') >= 0 && at('✓ azurite (3.99.0)') < at('✓ func (4.0.9999)'), lines.join('\n'));
      assert.ok(at('✓ func (4.0.9999)') < at('  ✓ Tool check complete'), lines.join('\n'));
    } finally {
      await prog.stop();
      s.cleanup();
    }
  });

  test('a connections.local.json holding an array blocks opening', async () => {
    const s = makeSetting();
    writeFileSync(join(s.plain, 'connections.local.json'), '[]');
    const prog = await startProgram(process.env.CORVANE_SHELL_APP, { env: s.env });
    try {
      const context = await browser.newContext();
      const page = await openPage(context, prog.urls[0]);
      const project = await opensWindow(context, page, '.recent-item >> nth=1');
      const lines = await finishedChecklist(project);
      assert.ok(lines.includes('✗ 1 blocking problem(s) — this project cannot run locally:'), lines.join('\n'));
      assert.ok(
        lines.some((l) => l.startsWith('  1. ')),
        lines.join('\n')
      );
      assert.ok(lines.includes('Initialization complete!'));
      assert.equal(
        await project.textContent('.loading-footer-error p'),
        '✗ Local configuration is incomplete — opening the project would start func against unreachable endpoints, ' +
          'and no workflow would ever trigger. Fix the 1 problem(s) listed above, then re-check.'
      );
      assert.equal(await project.isDisabled('text=▶ Open Project'), true);
      assert.equal(
        await project.getAttribute('text=▶ Open Project', 'title'),
        'Resolve the blocking problems listed above first'
      );
      await project.click('.loading-actions .btn-back');
      await project.waitForSelector('#welcome');
    } finally {
      await prog.stop();
      s.cleanup();
    }
  });

  test('link panel: checking, signed in, the site list; a site writes the link and opens the project', async () => {
    const s = makeSetting({
      azRules: [
        { args: userQuery, stdout: 'dev@contoso.com\n', sleep: 0.5 },
        {
          args: sitesQuery,
          sleep: 0.5,
          stdout: JSON.stringify([
            { name: 'la-zulu', rg: 'rg-z', id: '/subscriptions/sub-z/resourceGroups/rg-z', kind: 'workflowapp' },
            { name: 'la-Alpha', rg: 'rg-a', id: '/subscriptions/sub-a/resourceGroups/rg-a', kind: 'workflowapp' },
          ]),
        },
      ],
    });
    const prog = await startProgram(process.env.CORVANE_SHELL_APP, { env: s.env });
    try {
      const context = await browser.newContext();
      const page = await openPage(context, prog.urls[0]);
      const fresh = join(s.root, 'ws', 'orders-cloud');
      cpSync(join(source, 'examples', 'orders-demo'), fresh, { recursive: true });
      s.pick(fresh);
      await page.click('.btn-pick-folder');
      await page.click('text=🔗 Link to Azure…');
      await page.waitForSelector('#onboarding h3:has-text("🔗 Link to Azure Logic App")');
      await page.waitForSelector('.onboarding-loading:has-text("Checking Azure session…")');
      await page.waitForSelector('.onboarding-hint strong:has-text("dev@contoso.com")');
      await page.click('text=↻ Fetch Logic Apps');
      await page.waitForSelector('.onboarding-loading:has-text("Fetching Logic App sites…")');
      await page.waitForSelector('.onboarding-list');
      assert.deepEqual(await texts(page, '.onboarding-item-name'), ['la-Alpha', 'la-zulu']);
      assert.deepEqual(await texts(page, '.onboarding-item-rg'), ['rg-a', 'rg-z']);

      const project = await opensWindow(context, page, '.onboarding-item >> nth=1');
      const cfg = s.config();
      assert.deepEqual(cfg.workspace_links[fresh], {
        subscription_id: 'sub-z',
        resource_group: 'rg-z',
        logic_app_name: 'la-zulu',
        sb_namespace: null,
      });
      assert.equal(cfg.recent_dirs[0], fresh);
      await project.waitForSelector('#loading-screen');
      // The local settings were filled from the site.
      const settings = JSON.parse(readFileSync(join(fresh, 'local.settings.json'), 'utf8'));
      assert.equal(settings.Values.WORKFLOWS_SUBSCRIPTION_ID, 'sub-z');
      assert.equal(settings.Values.WEBSITE_SITE_NAME, 'la-zulu');
      // Back on the welcome window's pick view the folder heads the list with the site's name.
      await page.click('.onboarding-actions .btn-back');
      await page.waitForSelector('#onboarding h3:has-text("Open project")');
      await page.click('.onboarding-actions .btn-back');
      await page.waitForSelector('#recent-list');
      assert.equal(await page.textContent('.recent-item .recent-rg'), 'la-zulu');
      // Its tool probes write into the home folder; let them end before it goes.
      await finishedChecklist(project);
    } finally {
      await prog.stop();
      s.cleanup();
    }
  });
});
