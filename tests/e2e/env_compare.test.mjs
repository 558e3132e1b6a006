// The Settings view's "⊞ Compare Environments" tab (tests/e2e/app/settings_editor_app.cpp)
// in headless Chromium: a workspace that is a real git repository with a DevOps remote,
// its link in a private config.json, and the fake `az` answering the variable groups,
// the site's application settings and the App Configuration listings.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWithPeers } from './lib.mjs';

const HOST = 'dev.azure.com';
const SUB = 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee';
const STORE = 'https://store1.azconfig.io';
const STORAGE =
  'DefaultEndpointsProtocol=https;AccountName=stdev;AccountKey=c2VjcmV0LWtleQ==;EndpointSuffix=core.windows.net';
const shots = '/tmp/shots/envcompare';
const WAIT = { timeout: 60000 };

const localValues = {
  Region: 'westeurope',
  Api_Url: 'https://api.local',
  AzureWebJobsStorage: 'UseDevelopmentStorage=true',
  ClientSecret: 'local-s3cret',
  FUNCTIONS_WORKER_RUNTIME: 'dotnet',
  AppConfig__Endpoint: STORE,
  Cfg: `@Microsoft.AppConfiguration(Endpoint=${STORE}/; Key=K; Label=dev)`,
};

const groupsAnswer = {
  count: 2,
  value: [
    {
      name: 'prod',
      variables: {
        Region: { value: 'westeurope' },
        Api_Url: { value: 'https://api.prod' },
        ClientSecret: { value: null, isSecret: true },
        FUNCTIONS_WORKER_RUNTIME: { value: 'dotnet' },
      },
    },
    {
      name: 'dev',
      variables: {
        Region: { value: 'northeurope' },
        Api_Url: { value: 'https://api.local' },
        OnlyDev: { value: 'x' },
        FUNCTIONS_WORKER_RUNTIME: { value: 'dotnet' },
      },
    },
  ],
};

const settingsAnswer = [
  { name: 'AzureWebJobsStorage', value: STORAGE },
  { name: 'Region', value: 'westeurope' },
  { name: 'FUNCTIONS_WORKER_RUNTIME', value: 'dotnet' },
  { name: 'WEBSITE_RUN_FROM_PACKAGE', value: '1' },
];

const restArgs = [
  'rest',
  '--method',
  'GET',
  '--url',
  `https://${HOST}/org/My%20Project/_apis/distributedtask/variablegroups?api-version=7.1-preview.2`,
  '--resource',
  '499b84ac-1321-427f-aa17-267ca6975798',
];
const kvArgs = (label) => [
  'appconfig',
  'kv',
  'list',
  '--endpoint',
  STORE,
  '--auth-mode',
  'login',
  '--fields',
  'key',
  'value',
  'label',
  '--all',
  '-o',
  'json',
  '--label',
  label,
];

describe('Compare Environments tab in the page', () => {
  let prog, browser, page, dir, ws, azDir;
  const azCalls = () =>
    existsSync(join(azDir, 'calls.jsonl'))
      ? readFileSync(join(azDir, 'calls.jsonl'), 'utf8')
          .trim()
          .split('\n')
          .map((l) => JSON.parse(l).args)
      : [];
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  // Per row: the key, then each value cell's text.
  const table = () =>
    page.$$eval('tr.env-compare-row', (rows) =>
      rows.map((r) => [
        r.querySelector('.env-col-key span').textContent,
        ...[...r.querySelectorAll('td.env-col-val')].map((c) => c.textContent),
      ])
    );

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-envcompare-'));
    ws = join(dir, 'ws');
    mkdirSync(join(ws, 'logic_apps'), { recursive: true });
    writeFileSync(
      join(ws, 'logic_apps', 'local.settings.json'),
      JSON.stringify({ IsEncrypted: false, Values: localValues }, null, 2)
    );
    execFileSync('git', ['init', '-q', ws]);
    execFileSync('git', ['-C', ws, 'remote', 'add', 'origin', `https://user@${HOST}/org/My%20Project/_git/repo`]);
    const config = join(dir, 'config');
    mkdirSync(join(config, 'corvane'), { recursive: true });
    writeFileSync(
      join(config, 'corvane', 'config.json'),
      JSON.stringify({
        recent_dirs: [],
        workspace_links: { [ws]: { subscription_id: SUB, resource_group: 'rg-dev', logic_app_name: 'la-dev' } },
      })
    );
    azDir = join(dir, 'az');
    mkdirSync(azDir);
    writeFileSync(
      join(azDir, 'answers.json'),
      JSON.stringify([
        { args: restArgs, stdout: JSON.stringify(groupsAnswer) },
        { prefix: ['webapp', 'config', 'appsettings', 'list'], stdout: JSON.stringify(settingsAnswer) },
        {
          args: kvArgs('dev'),
          stdout: JSON.stringify([
            { key: 'Api:Url', value: 'https://dev', label: 'dev' },
            { key: 'Shared', value: 'same', label: 'dev' },
            { key: 'Api:Url', value: 'https://dev2', label: 'dev' },
            { key: 'Nothing', value: null, label: 'dev' },
          ]),
        },
        {
          args: kvArgs('prod'),
          stdout: JSON.stringify([
            { key: 'Api:Url', value: 'https://prod', label: 'prod' },
            { key: 'Shared', value: 'same', label: 'prod' },
            { key: 'OnlyProd', value: 'p', label: 'prod' },
          ]),
        },
        {
          args: kvArgs('qa'),
          exit: 1,
          stderr: 'ERROR: AADSTS700082: The refresh token has expired due to inactivity.',
        },
      ])
    );
    ({ prog, browser, page } = await openWithPeers(process.env.CORVANE_SETTINGS_APP, {
      env: { CORVANE_SETTINGS_WORKSPACE: ws, FAKE_AZ_DIR: azDir, XDG_CONFIG_HOME: config },
      viewport: { width: 1280, height: 760 },
    }));
    mkdirSync(shots, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('groups and the site settings beside Local, secrets masked, Differences only narrowing', async () => {
    await page.waitForSelector('.settings-row', WAIT);
    await page.click('.settings-tab:has-text("Compare Environments")');
    await page.waitForFunction(
      (want) => document.querySelector('.env-ado-input')?.value === want,
      `https://${HOST}/org/My Project`,
      WAIT
    );
    assert.deepEqual(await texts('.env-compare-table th'), ['Key', 'Local']);
    assert.equal(
      await page.textContent('.env-col-chips span:has-text("Browse Groups")'),
      'No environment selected — click ⊕ Browse Groups to add one.'
    );

    await page.click('.env-ado-row .btn-fetch');
    await page.waitForSelector('.env-vg-option', WAIT);
    assert.deepEqual(azCalls().at(-1), restArgs);
    assert.deepEqual(await texts('.env-vg-option .env-vg-name'), ['dev', 'prod']);
    assert.deepEqual(await texts('.env-vg-option .env-vg-count'), ['4 vars', '4 vars']);
    await page.click('.env-vg-option:has-text("dev")');
    await page.waitForSelector('.env-vg-dropdown', { state: 'detached', ...WAIT });
    await page.click('.env-ado-row .btn-fetch');
    await page.waitForSelector('.env-vg-option.env-vg-added .env-vg-check', WAIT);
    await page.click('.env-vg-option:has-text("prod")');
    await page.waitForFunction(
      () => document.querySelectorAll('.env-col-chips .env-chip:not(.env-chip-fixed)').length === 2,
      null,
      WAIT
    );
    assert.deepEqual(await texts('.env-compare-panel > .env-compare-topbar > .env-col-chips .env-chip-label'), [
      'dev',
      'prod',
    ]);

    await page.click('.env-chip-fixed .btn-fetch');
    await page.waitForFunction(() => document.querySelectorAll('.env-th-val').length === 4, null, WAIT);
    assert.equal(await page.textContent('.env-chip-fixed .btn-fetch'), '⟳');
    assert.deepEqual(await texts('.env-compare-table th'), ['Key', 'Local', '☁ la-dev', 'dev', 'prod']);
    assert.deepEqual(await table(), [
      ['Api_Url', 'https://api.local', '—', '≡', '≠ https://api.prod'],
      ['AppConfig__Endpoint', STORE, '—', '—', '—'],
      ['AzureWebJobsStorage', '•••', '≠ •••', '—', '—'],
      ['Cfg', '@Microsoft.AppConfiguration(Endpoint=https://…', '—', '—', '—'],
      ['ClientSecret', '•••', '—', '—', '≠ •••'],
      ['FUNCTIONS_WORKER_RUNTIME', 'dotnet', '≡', '≡', '≡'],
      ['OnlyDev', '—', '—', '≠ x', '—'],
      ['Region', 'westeurope', '≡', '≠ northeurope', '≡'],
      ['WEBSITE_RUN_FROM_PACKAGE', '—', '≠ 1', '—', '—'],
    ]);
    const marked = await page.$$eval('tr.env-compare-row', (rows) => rows.map((r) => r.classList.contains('has-diff')));
    assert.deepEqual(marked, [true, true, true, true, true, false, true, true, true]);
    // Masked values are in no text and no title of the page.
    const html = await page.content();
    assert.ok(!html.includes('AccountKey') && !html.includes('local-s3cret'));

    // Differences only: every column checked, so the marked rows remain.
    await page.click('.env-diff-toggle input');
    await page.waitForFunction(() => document.querySelectorAll('tr.env-compare-row').length === 8, null, WAIT);
    await page.screenshot({ path: join(shots, 'env-compare-dark.png') });
    // Without Local, Azure and the groups are compared with each other.
    await page.click('.env-th-val:nth-child(2) input');
    await page.waitForFunction(() => document.querySelectorAll('tr.env-compare-row').length === 5, null, WAIT);
    assert.deepEqual(
      (await table()).map((r) => r[0]),
      ['Api_Url', 'AzureWebJobsStorage', 'OnlyDev', 'Region', 'WEBSITE_RUN_FROM_PACKAGE']
    );
    await page.click('.env-th-val:nth-child(4) input');
    await page.waitForFunction(() => document.querySelectorAll('tr.env-compare-row').length === 3, null, WAIT);
    assert.deepEqual(
      (await table()).map((r) => r[0]),
      ['Api_Url', 'AzureWebJobsStorage', 'WEBSITE_RUN_FROM_PACKAGE']
    );
    await page.click('.env-th-val:nth-child(2) input');
    await page.click('.env-th-val:nth-child(4) input');
    await page.waitForFunction(() => document.querySelectorAll('tr.env-compare-row').length === 8, null, WAIT);

    // The filter folds case.
    await page.fill('.env-filter-input', 'REGION');
    await page.waitForFunction(() => document.querySelectorAll('tr.env-compare-row').length === 1, null, WAIT);
    await page.fill('.env-filter-input', '');
    await page.click('.env-diff-toggle input');
    await page.waitForFunction(() => document.querySelectorAll('tr.env-compare-row').length === 9, null, WAIT);

    // A click on a cell opens the whole value; Escape closes it.
    await page.click('tr.env-compare-row:has(span[title="Cfg"]) td.env-col-val >> nth=0');
    await page.waitForSelector('.env-detail-overlay', WAIT);
    assert.equal(await page.textContent('.env-detail-value'), localValues.Cfg);
    await page.screenshot({ path: join(shots, 'env-compare-detail.png') });
    await page.focus('.env-detail-overlay');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.env-detail-overlay', { state: 'detached', ...WAIT });

    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'), null, WAIT);
    await page.screenshot({ path: join(shots, 'env-compare-light.png') });
    await page.click('#toggle-theme');
  });

  test('App Configuration: one store, labels side by side, an expired sign-in marked', async () => {
    await page.click('.settings-tabs .settings-tab:has-text("App Configuration")');
    await page.waitForSelector('.appcfg-store', WAIT);
    assert.deepEqual(await texts('.appcfg-store-name'), ['🗂 store1']);
    // In the order of the editor's rows.
    assert.deepEqual((await texts('.appcfg-ref')).sort(), ['↳ AppConfig__Endpoint', '↳ Cfg / Key=K / Label=dev']);
    for (const label of ['dev', 'prod', 'qa']) {
      await page.fill('.appcfg-label-input', label);
      await page.click('.appcfg-add-row .btn');
      await page.waitForFunction(
        (l) => [...document.querySelectorAll('.appcfg-label-name')].some((e) => e.textContent === l),
        label,
        WAIT
      );
    }
    await page.waitForFunction(
      () => ![...document.querySelectorAll('.appcfg-label-status')].some((e) => e.textContent === '⟳'),
      null,
      WAIT
    );
    assert.deepEqual(await texts('.appcfg-label-status'), ['•', '•', '✕']);
    assert.equal(await page.getAttribute('.appcfg-label-err', 'title'), 'NotLoggedIn');
    const rows = await page.$$eval('.appcfg-table tbody tr', (trs) =>
      trs.map((r) => [...r.children].map((c) => `${c.textContent}|${c.className}`))
    );
    assert.deepEqual(rows, [
      [
        'Api:Url|appcfg-td-key',
        'https://dev2|appcfg-td',
        'https://prod|appcfg-td appcfg-td-diff',
        '—|appcfg-td appcfg-td-missing',
      ],
      ['Shared|appcfg-td-key', 'same|appcfg-td', 'same|appcfg-td', '—|appcfg-td appcfg-td-missing'],
      [
        'OnlyProd|appcfg-td-key',
        '—|appcfg-td appcfg-td-missing',
        'p|appcfg-td appcfg-td-diff',
        '—|appcfg-td appcfg-td-missing',
      ],
    ]);
    await page.screenshot({ path: join(shots, 'appconfig-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'), null, WAIT);
    await page.screenshot({ path: join(shots, 'appconfig-light.png') });
    await page.click('#toggle-theme');

    // The comparison's columns outlive a visit to another sub-tab.
    await page.click('.settings-tabs .settings-tab:has-text("Security")');
    await page.click('.settings-tabs .settings-tab:has-text("Application Settings")');
    await page.waitForFunction(() => document.querySelectorAll('.env-th-val').length === 4, null, WAIT);
  });

  test('signed out, the Azure column and the variable groups say to sign in at the header', async () => {
    // What the CLI says to every command when nobody has signed in.
    const signedOut = { exit: 1, stderr: "ERROR: Please run 'az login' to setup account." };
    rmSync(join(azDir, 'uses.json'), { force: true });
    writeFileSync(
      join(azDir, 'answers.json'),
      JSON.stringify([
        { args: restArgs, ...signedOut },
        { prefix: ['webapp', 'config', 'appsettings', 'list'], ...signedOut },
      ])
    );
    await page.click('.env-chip-fixed .btn-fetch');
    await page.waitForSelector('.env-chip-fixed .env-source-err', WAIT);
    assert.equal(
      await page.getAttribute('.env-chip-fixed .env-source-err', 'title'),
      'Not signed in to Azure — click Sign in in the header, then ↓ again.'
    );
    await page.click('.env-ado-row .btn-fetch');
    await page.waitForSelector('.env-ado-row .env-source-err', WAIT);
    assert.equal(
      await page.textContent('.env-ado-row .env-source-err'),
      '⚠ Not signed in to Azure — click Sign in in the header, then ⊕ Browse Groups again.'
    );
  });
});
