// The DevOps view mounted alone (tests/e2e/app/devops_panel_app.cpp) in headless
// Chromium, with a private config.json and the fake `az` answering from the fixtures in
// tests/fixtures/azcli: pipelines by folder, runs against release stages, the build and
// release dialogs, the stored link, sign-in and host checks, and late answers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';
import {
  DEVOPS_ORG,
  DEVOPS_PROJECT,
  devopsCmd,
  devopsFixture,
  devopsReads,
  devopsRunsArgs,
} from './devops_fixtures.mjs';

const ORG = DEVOPS_ORG;
const PROJECT = DEVOPS_PROJECT;
const shots = '/tmp/shots/devops';
const peers = join(process.env.CORVANE_SOURCE_DIR, 'tests', 'peers');

const cmd = devopsCmd;
const file = devopsFixture;
const runsArgs = devopsRunsArgs;

// The project's answers; `extra` rules come first.
const answers = (extra = []) => [
  ...extra,
  { args: cmd(['pipelines', 'list']), stdout_file: file('pipelines') },
  {
    args: cmd(['pipelines', 'list'], [], 'Expired'),
    exit: 1,
    stderr: 'ERROR: AADSTS700082: The refresh token has expired due to inactivity.',
  },
  // What the CLI says when nobody has signed in at all.
  {
    args: cmd(['pipelines', 'list'], [], 'SignedOut'),
    exit: 1,
    stderr: "ERROR: Please run 'az login' to setup account.",
  },
  ...devopsReads(),
  {
    args: cmd(['pipelines', 'run'], ['--id', '3', '--branch', 'feature/x']),
    stdout: JSON.stringify({ id: 130, buildNumber: '20240605.1' }),
  },
  {
    args: cmd(['pipelines', 'release', 'create'], ['--definition-id', '7', '--artifact-metadata-list', '_team-a=123']),
    stdout: JSON.stringify({ id: 99, name: 'Release-99' }),
  },
];

const until = async (fn, what, ms = 60000) => {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

describe('DevOps view in the page', () => {
  let prog, browser, context, page, dir, ws, azDir, configHome;
  const configFile = () => join(configHome, 'corvane', 'config.json');
  const link = () =>
    existsSync(configFile()) ? JSON.parse(readFileSync(configFile(), 'utf8')).workspace_links?.[ws] : undefined;
  const azCalls = () =>
    existsSync(join(azDir, 'calls.jsonl'))
      ? readFileSync(join(azDir, 'calls.jsonl'), 'utf8')
          .trim()
          .split('\n')
          .filter(Boolean)
          .map((l) => JSON.parse(l).args)
      : [];
  const answered = () =>
    existsSync(join(azDir, 'answered.jsonl'))
      ? readFileSync(join(azDir, 'answered.jsonl'), 'utf8').trim().split('\n').filter(Boolean).length
      : 0;
  const setAnswers = (extra) => {
    rmSync(join(azDir, 'uses.json'), { force: true });
    writeFileSync(join(azDir, 'answers.json'), JSON.stringify(answers(extra)));
  };
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const status = () => page.$eval('#devops-panel > .settings-status', (e) => `${e.className}: ${e.textContent}`);
  const start = async () => {
    prog = await startProgram(process.env.CORVANE_DEVOPS_APP, {
      env: {
        CORVANE_DEVOPS_WORKSPACE: ws,
        FAKE_AZ_DIR: azDir,
        XDG_CONFIG_HOME: configHome,
        PATH: `${join(peers, 'fake-az')}:${process.env.PATH}`,
      },
    });
    page = await openPage(context, prog.urls[0]);
  };
  const orgInput = '.settings-header input.settings-cfg-val >> nth=0';
  const projectInput = '.settings-header input.settings-cfg-val >> nth=1';
  const loadButton = '.settings-header .btn-run';
  const row = (name) => `.devops-pipeline-row:text-is("${name}")`;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-devops-'));
    ws = join(dir, 'ws');
    mkdirSync(ws);
    azDir = join(dir, 'az');
    mkdirSync(azDir);
    configHome = join(dir, 'config');
    setAnswers();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1280, height: 760 } });
    // Each answer is a process of the fake az: a loaded machine stretches the chains.
    context.setDefaultTimeout(90000);
    await start();
    mkdirSync(shots, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('without a stored link nothing loads; an http or foreign-host organisation sends nothing', async () => {
    assert.deepEqual(await texts('.devops-empty'), ['Enter org & project, then Load.', '← Select a build pipeline']);
    assert.equal(await page.getAttribute(orgInput, 'placeholder'), 'https://dev.azure.com/ORG');
    await page.fill(projectInput, '   ');
    await page.fill(orgInput, ORG);
    await page.click(loadButton);
    await page.waitForSelector('#devops-panel > .settings-status');
    assert.equal(await status(), 'settings-status error: Enter org URL and project name.');
    for (const org of [
      'http://dev.azure.com/contoso',
      'https://dev.azure.com.evil.example/contoso',
      'https://evil.example/contoso',
    ]) {
      await page.fill(orgInput, org);
      await page.fill(projectInput, PROJECT);
      await page.click(loadButton);
      await page.waitForFunction(() =>
        document.querySelector('#devops-panel > .settings-status')?.textContent.startsWith('The organisation URL')
      );
      assert.equal(
        await status(),
        'settings-status error: The organisation URL must be https://dev.azure.com/ORG or https://ORG.visualstudio.com — nothing was sent.'
      );
      await page.fill(projectInput, '');
      await page.fill(orgInput, '');
    }
    // None of these pairs reached the CLI, neither typed (the automatic load) nor loaded.
    assert.deepEqual(azCalls(), []);
    assert.equal(link(), undefined);
  });

  test('an expired sign-in gives its line and the list stays empty', async () => {
    const line =
      'settings-status error: Azure session expired — click ⟳ in the header to re-authenticate, then Load again.';
    await page.fill(projectInput, 'Expired');
    // Both texts set: the automatic load asks, and a signed-out CLI is said even for it.
    await page.fill(orgInput, ORG);
    await page.waitForFunction(() =>
      document.querySelector('#devops-panel > .settings-status')?.textContent.startsWith('Azure')
    );
    assert.equal(await status(), line);
    // Load, clicked once the automatic load has ended, clears the line and gives it again:
    // the page's states are recorded from before the click.
    await page.waitForSelector(`${loadButton}:not([disabled])`);
    await page.evaluate(() => {
      const seen = (window.__devopsStatus = []);
      const read = () => {
        const t = document.querySelector('#devops-panel > .settings-status')?.textContent ?? '';
        if (seen[seen.length - 1] !== t) seen.push(t);
      };
      new MutationObserver(read).observe(document.getElementById('devops-panel'), {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.click(loadButton);
    await page.waitForFunction(() => {
      const seen = window.__devopsStatus;
      const cleared = seen.indexOf('');
      return cleared >= 0 && seen.slice(cleared).some((t) => t.startsWith('Azure'));
    });
    assert.equal(await status(), line);
    assert.equal(await page.locator('.devops-pipeline-row').count(), 0);
    assert.equal(await page.textContent(loadButton), 'Load');
  });

  test('signed out, the line says to sign in at the header and no hint asks for what is filled in', async () => {
    await page.fill(projectInput, 'SignedOut');
    await page.waitForFunction(() =>
      document.querySelector('#devops-panel > .settings-status')?.textContent.startsWith('Not signed in')
    );
    assert.equal(
      await status(),
      'settings-status error: Not signed in to Azure — click Sign in in the header, then Load again.'
    );
    await page.waitForSelector(`${loadButton}:not([disabled])`);
    assert.deepEqual(await texts('.devops-left .devops-empty'), []);
    assert.equal(await page.locator('.devops-pipeline-row').count(), 0);
  });

  test('Load groups the pipelines by folder and stores the link', async () => {
    const lists = () =>
      azCalls().filter((a) => JSON.stringify(a) === JSON.stringify(cmd(['pipelines', 'list']))).length;
    // Both texts set: the automatic load lists the pipelines before any click.
    await page.fill(projectInput, `  ${PROJECT} `);
    await page.waitForSelector('.devops-pipeline-row');
    const automatic = lists();
    await page.click(loadButton);
    // Load clears the list and asks again; once every call is answered the list is back.
    await until(() => lists() > automatic && answered() === azCalls().length, 'the pipelines of Load', 60000);
    await page.waitForFunction(
      () =>
        document.querySelectorAll('.devops-pipeline-row').length === 4 &&
        document.querySelector('.settings-header .btn-run').textContent === 'Load'
    );
    assert.deepEqual(await texts('.devops-left .settings-group-label'), ['General', 'Team']);
    assert.deepEqual(
      await page.$$eval('.devops-left .settings-group', (gs) =>
        gs.map((g) => Array.from(g.querySelectorAll('.devops-pipeline-row')).map((r) => r.textContent))
      ),
      [
        ['api-ci', 'web-ci'],
        ['team-a', 'team-b'],
      ]
    );
    await until(() => link()?.devops_project === PROJECT, 'the stored link');
    assert.equal(link().devops_org, ORG);
    assert.equal(link().subscription_id, '');
    assert.ok(azCalls().every((args) => args[args.indexOf('--org') + 1] === ORG));
  });

  test('selecting a pipeline shows its runs, icons, dates, branches and one column per stage', async () => {
    await page.click(row('team-a'));
    await page.waitForSelector('.dv-table');
    await page.waitForFunction(() => document.querySelectorAll('.dv-env-current-ok').length === 2);
    assert.equal(await page.getAttribute(row('team-a'), 'class'), 'devops-pipeline-row selected');
    assert.deepEqual(await texts('.dv-th'), ['Build', '', 'Branch', 'Commit', 'Date', 'dev', 'test', 'prod']);
    assert.equal(await page.textContent('.devops-runs-toolbar'), 'team-a→ team-a-releaseDeployed only▶ Build');
    const rows = await page.$$eval('tr.dv-row', (trs) =>
      trs.map((tr) => Array.from(tr.children).map((td) => td.textContent))
    );
    assert.deepEqual(rows, [
      ['#20240604.1', '⬜', 'main', '0a1b2c3d', '2024-06-04 07:00', '—', '—', '+'],
      ['#20240603.2', '⏳', 'refs/pull/7/merge', '77aa88bb', '2024-06-03 16:45', '—', '—', '+'],
      ['#20240602.1', '❌', 'feature/x', 'c0ffee00', '2024-06-02 09:30', '—', '#20240602.1', '+'],
      ['#20240601.3', '✅', 'main', '9fceb02d', '2024-06-01 08:15', '#20240601.3', '—', '+'],
      ['#20240531.1', '⚠️', 'main', '1234', '2024-05-31 18:00', '—', '—', '+'],
      ['#20240530.9', '🚫', 'release/1', 'abcdef01', '', '—', '—', '+'],
    ]);
    assert.equal(
      await page.getAttribute('tr.dv-row >> nth=3 >> .dv-env-current-ok', 'title'),
      'Currently deployed to dev'
    );
    assert.equal(
      await page.getAttribute('tr.dv-row >> nth=0 >> .dv-env-redeploy >> nth=0', 'title'),
      'Re-deploy #20240604.1 to dev'
    );
    assert.equal(await page.getAttribute('tr.dv-row >> nth=0 >> .dv-env-none', 'title'), 'Deploy #20240604.1 to prod');
    await page.check('.dv-filter-label input');
    await page.waitForFunction(() => document.querySelectorAll('tr.dv-row').length === 2);
    assert.deepEqual(await texts('tr.dv-row .dv-td-build'), ['#20240602.1', '#20240601.3']);
    await page.uncheck('.dv-filter-label input');
    await page.waitForFunction(() => document.querySelectorAll('tr.dv-row').length === 6);
    await page.screenshot({ path: join(shots, 'devops-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'));
    await page.screenshot({ path: join(shots, 'devops-light.png') });
    await page.click('#toggle-theme');
  });

  test('the build dialog offers the branches, queues feature/x, closes after 2 s and reloads the runs', async () => {
    await page.click('.devops-runs-toolbar > .btn-run');
    await page.waitForSelector('#run-dialog select');
    assert.equal(await page.textContent('#run-dialog h3'), '▶ Build — team-a');
    assert.deepEqual(await texts('#run-dialog option'), ['feature/x', 'main', 'release/1']);
    assert.equal(await page.inputValue('#run-dialog select'), 'feature/x');
    await page.screenshot({ path: join(shots, 'devops-build-dialog.png') });
    const before = azCalls().length;
    await page.click('#run-dialog-footer .btn-run');
    await page.waitForSelector('#run-dialog .settings-status');
    assert.equal(await page.textContent('#run-dialog .settings-status'), '✅ Queued #20240605.1');
    assert.deepEqual(azCalls()[before], cmd(['pipelines', 'run'], ['--id', '3', '--branch', 'feature/x']));
    await page.waitForSelector('#run-dialog', { state: 'detached' });
    await until(
      () =>
        azCalls()
          .slice(before + 1)
          .some((a) => JSON.stringify(a) === JSON.stringify(runsArgs(3))),
      'the reload of the runs'
    );
    await page.waitForFunction(() => document.querySelectorAll('tr.dv-row').length === 6);
  });

  test("Deploy creates a release of the row's build and says so", async () => {
    await page.click('tr.dv-row >> nth=3 >> .dv-env-none');
    await page.waitForSelector('#run-dialog');
    assert.equal(await page.textContent('#run-dialog h3'), '↩ Re-deploy to prod');
    assert.equal(
      await page.textContent('#run-dialog .dialog-hint'),
      "Roll back prod to build #20240601.3 by creating a new release. Its stages start as the release definition's triggers say."
    );
    assert.deepEqual(await texts('#run-dialog-body .dialog-label'), ['Build', 'Target', 'Branch']);
    assert.equal(await page.textContent('#run-dialog-body code'), 'main');
    await page.screenshot({ path: join(shots, 'devops-release-dialog.png') });
    const before = azCalls().length;
    await page.click('#run-dialog-footer .btn-run');
    await page.waitForSelector('#run-dialog .settings-status');
    assert.equal(await page.textContent('#run-dialog .settings-status'), '✅ Release-99 created');
    assert.equal(await page.getAttribute('#run-dialog .settings-status', 'class'), 'settings-status ok');
    assert.deepEqual(
      azCalls()[before],
      cmd(['pipelines', 'release', 'create'], ['--definition-id', '7', '--artifact-metadata-list', '_team-a=123'])
    );
    await page.waitForSelector('#run-dialog', { state: 'detached' });
  });

  test('a slow answer for the pipeline selected first never fills in the one selected after it', async () => {
    // team-a's runs, branches and the first definition listing answer late.
    setAnswers([
      { args: runsArgs(3), stdout_file: file('runs-a'), sleep: 2 },
      { args: cmd(['pipelines', 'show'], ['--id', '3']), stdout: '{"repository": {"name": "repo-3"}}', sleep: 2 },
      {
        args: cmd(['pipelines', 'release', 'definition', 'list']),
        stdout_file: file('release-definitions'),
        sleep: 2,
        times: 1,
      },
    ]);
    const before = azCalls().length;
    await page.click(row('team-a'));
    await page.click(row('team-b'));
    await page.waitForSelector('.dv-table');
    await page.waitForFunction(() => document.querySelectorAll('.dv-env-current-ok').length === 1);
    // Every call of both selections has been answered (team-a's late ones included), and
    // a round trip through the page lets their results reach the view first.
    await until(
      () => azCalls().length >= before + 12 && answered() === azCalls().length,
      () =>
        `the late answers (${azCalls().length - before} calls, ${answered()} answered of ${azCalls().length}):\n` +
        azCalls()
          .slice(before)
          .map((a) => a.join(' '))
          .join('\n'),
      90000
    );
    await new Promise((r) => setTimeout(r, 300));
    await page.check('.dv-filter-label input');
    await page.uncheck('.dv-filter-label input');
    await page.waitForSelector('.dv-table');
    assert.equal(await page.textContent('.devops-runs-toolbar span'), 'team-b');
    assert.equal(await page.textContent('.devops-runs-toolbar span + span'), '→ team-b-release');
    assert.deepEqual(await texts('.dv-th-env'), ['qa']);
    assert.deepEqual(await texts('tr.dv-row .dv-td-build'), ['#b-7']);
    assert.equal(await page.textContent('.dv-env-current-ok'), '#b-7');
    setAnswers();
  });

  test('reopening the view for the workspace lists the pipelines without a click', async () => {
    await prog.stop();
    rmSync(join(azDir, 'calls.jsonl'), { force: true });
    await page.close();
    await start();
    await page.waitForSelector('.devops-pipeline-row');
    assert.equal(await page.inputValue(orgInput), ORG);
    assert.equal(await page.inputValue(projectInput), PROJECT);
    assert.deepEqual(await texts('.devops-pipeline-row'), ['api-ci', 'web-ci', 'team-a', 'team-b']);
    assert.deepEqual(azCalls()[0], cmd(['pipelines', 'list']));
  });
});
