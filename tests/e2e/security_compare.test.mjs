// The "🔐 Security" sub-tab of the Settings view's Compare Environments tab
// (tests/e2e/app/settings_editor_app.cpp) in headless Chromium: the variable groups come
// from the fake `az` as in the comparison's own test, and the fake answers the Cosmos DB
// and Key Vault calls of each environment from the fixtures in tests/fixtures/azcli.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWithPeers } from './lib.mjs';

const HOST = 'dev.azure.com';
const shots = '/tmp/shots/security';
const fixtures = join(process.env.CORVANE_SOURCE_DIR, 'tests', 'fixtures', 'azcli');
const file = (name) => join(fixtures, `security-${name}.json`);
const WAIT = { timeout: 60000 };

const vars = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, { value: v }]));
const groupsAnswer = {
  count: 3,
  value: [
    {
      name: 'dev',
      variables: vars({
        SubscriptionId: 'sub-dev',
        ResourceGroup: 'rg-dev',
        CosmosAccountName: 'cosmos-orders-dev',
        KV_NAME: 'kv-orders-dev',
      }),
    },
    {
      name: 'prod',
      variables: vars({
        SubscriptionId: 'sub-prod',
        ResourceGroup: 'rg-prod',
        CosmosAccountName: 'cosmos-orders-prod',
        KV_NAME: 'kv-orders-prod',
      }),
    },
    // No subscription: its target cannot be inferred.
    { name: 'qa', variables: vars({ ResourceGroup: 'rg-qa', CosmosAccountName: 'cosmos-orders-qa' }) },
  ],
};
const restArgs = [
  'rest',
  '--method',
  'GET',
  '--url',
  `https://${HOST}/org/Shop/_apis/distributedtask/variablegroups?api-version=7.1-preview.2`,
  '--resource',
  '499b84ac-1321-427f-aa17-267ca6975798',
];

const tail = (rg, sub) => ['--resource-group', rg, '--subscription', sub, '-o', 'json'];
const cosmosShow = (a, rg, sub) => ['cosmosdb', 'show', '--name', a, ...tail(rg, sub)];
const kvShow = (v, rg, sub) => ['keyvault', 'show', '--name', v, ...tail(rg, sub)];
// The five calls of one environment, in the order they are made.
const fiveCalls = (sub, rg, a, v) => [
  cosmosShow(a, rg, sub),
  ['cosmosdb', 'sql', 'role', 'assignment', 'list', '--account-name', a, ...tail(rg, sub)],
  [
    'role',
    'assignment',
    'list',
    '--scope',
    `/subscriptions/${sub}/resourceGroups/${rg}/providers/Microsoft.DocumentDB/databaseAccounts/${a}`,
    '--subscription',
    sub,
    '-o',
    'json',
  ],
  kvShow(v, rg, sub),
  [
    'role',
    'assignment',
    'list',
    '--scope',
    `/subscriptions/${sub}/resourceGroups/${rg}/providers/Microsoft.KeyVault/vaults/${v}`,
    '--subscription',
    sub,
    '-o',
    'json',
  ],
];

const LABELS = [
  'Cosmos / account name',
  'Cosmos / disableLocalAuth',
  'Cosmos / publicNetworkAccess',
  'Cosmos / networkAclBypass',
  'Cosmos / key metadata write',
  'Cosmos / firewall IP rules',
  'Cosmos / VNet rules',
  'Cosmos / SQL role assignments',
  'Cosmos / ARM role assignments',
  'KeyVault / vault name',
  'KeyVault / enableRbacAuthorization',
  'KeyVault / publicNetworkAccess',
  'KeyVault / purge protection',
  'KeyVault / soft-delete retention days',
  'KeyVault / firewall IP rules',
  'KeyVault / VNet rules',
  'KeyVault / role assignments',
  'KeyVault / access policies',
];
const SQL = 'Cosmos DB Built-in Data Contributor → 0f1e2d3c…';

describe('Security comparison in the page', () => {
  let prog, browser, page, dir, ws, azDir;
  const azCalls = () =>
    existsSync(join(azDir, 'calls.jsonl'))
      ? readFileSync(join(azDir, 'calls.jsonl'), 'utf8')
          .trim()
          .split('\n')
          .filter(Boolean)
          .map((l) => JSON.parse(l).args)
      : [];
  const callsFor = (sub) => azCalls().filter((a) => a.includes(sub));
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const table = () =>
    page.$$eval('.security-compare tr.env-compare-row', (rows) =>
      rows.map((r) => [
        r.querySelector('.env-col-key').textContent,
        ...[...r.querySelectorAll('td.env-col-val')].map((c) => c.textContent),
      ])
    );
  const cell = (label, col) =>
    page.$$eval(
      '.security-compare tr.env-compare-row',
      (rows, [l, c]) => {
        const row = rows.find((r) => r.querySelector('.env-col-key').textContent === l);
        return row ? row.querySelectorAll('td.env-col-val')[c].textContent : null;
      },
      [label, col]
    );
  const idle = () =>
    page.waitForFunction(
      () => {
        const panel = document.querySelector('.security-compare');
        return (
          panel && !panel.textContent.includes('loading…') && !panel.textContent.includes('Fetching security posture')
        );
      },
      null,
      WAIT
    );
  const header = (env) =>
    page.$$eval(
      '.security-compare th.env-th-val',
      (ths, e) => ths.find((t) => t.firstChild.textContent === e)?.textContent,
      env
    );
  const editTarget = async (env, fields) => {
    await page.click(`.security-compare th.env-th-val:has-text("${env}") button`);
    await page.waitForSelector('.env-detail-form', WAIT);
    for (const [index, value] of Object.entries(fields))
      await page.fill(`.env-detail-form input >> nth=${index}`, value);
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-security-'));
    ws = join(dir, 'ws');
    mkdirSync(join(ws, 'logic_apps'), { recursive: true });
    writeFileSync(
      join(ws, 'logic_apps', 'local.settings.json'),
      JSON.stringify({ IsEncrypted: false, Values: { FUNCTIONS_WORKER_RUNTIME: 'dotnet' } }, null, 2)
    );
    execFileSync('git', ['init', '-q', ws]);
    execFileSync('git', ['-C', ws, 'remote', 'add', 'origin', `https://${HOST}/org/Shop/_git/repo`]);
    const config = join(dir, 'config');
    mkdirSync(join(config, 'corvane'), { recursive: true });
    writeFileSync(join(config, 'corvane', 'config.json'), JSON.stringify({ recent_dirs: [], workspace_links: {} }));
    azDir = join(dir, 'az');
    mkdirSync(azDir);
    writeFileSync(
      join(azDir, 'answers.json'),
      JSON.stringify([
        { args: restArgs, stdout: JSON.stringify(groupsAnswer) },
        { args: cosmosShow('cosmos-orders-dev', 'rg-dev', 'sub-dev'), stdout_file: file('cosmos-dev') },
        { args: cosmosShow('cosmos-orders-dev2', 'rg-dev', 'sub-dev'), stdout_file: file('cosmos-qa') },
        { args: cosmosShow('cosmos-orders-prod', 'rg-prod', 'sub-prod'), stdout_file: file('cosmos-prod') },
        { args: cosmosShow('cosmos-orders-qa', 'rg-qa', 'sub-qa'), stdout_file: file('cosmos-qa') },
        { prefix: ['cosmosdb', 'sql', 'role', 'assignment', 'list'], stdout_file: file('sql-roles') },
        { prefix: ['role', 'assignment', 'list'], stdout_file: file('arm-roles') },
        { args: kvShow('kv-orders-dev', 'rg-dev', 'sub-dev'), stdout_file: file('kv-dev') },
        { args: kvShow('kv-orders-prod', 'rg-prod', 'sub-prod'), stdout_file: file('kv-prod') },
        {
          args: kvShow('kv-orders-qa', 'rg-qa', 'sub-qa'),
          exit: 1,
          stderr: 'ERROR: AADSTS700082: The refresh token has expired due to inactivity.',
        },
      ])
    );
    ({ prog, browser, page } = await openWithPeers(process.env.CORVANE_SETTINGS_APP, {
      env: { CORVANE_SETTINGS_WORKSPACE: ws, FAKE_AZ_DIR: azDir, XDG_CONFIG_HOME: config },
      viewport: { width: 1280, height: 820 },
    }));
    mkdirSync(shots, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('each added group is fetched as soon as its target is complete, rows marked where they differ', async () => {
    await page.waitForSelector('.settings-row', WAIT);
    await page.click('.settings-tab:has-text("Compare Environments")');
    await page.waitForFunction(
      (want) => document.querySelector('.env-ado-input')?.value === want,
      `https://${HOST}/org/Shop`,
      WAIT
    );
    for (const name of ['dev', 'prod', 'qa']) {
      await page.click('.env-ado-row .btn-fetch');
      await page.waitForSelector(`.env-vg-option:has(.env-vg-name:text-is("${name}"))`, WAIT);
      await page.click(`.env-vg-option:has(.env-vg-name:text-is("${name}"))`);
      await page.waitForSelector('.env-vg-dropdown', { state: 'detached', ...WAIT });
    }
    await page.click('.settings-tabs .settings-tab:has-text("Security")');
    await page.waitForSelector('.security-compare tr.env-compare-row', WAIT);
    await idle();

    assert.deepEqual(await texts('.security-compare th'), [
      'Security parameter',
      'devcosmos: cosmos-orders-dev · kv: kv-orders-dev ✎',
      'prodcosmos: cosmos-orders-prod · kv: kv-orders-prod ✎',
      "qa⚠ couldn't infer target ⚙ Configure",
    ]);
    const rows = await table();
    assert.deepEqual(
      rows.map((r) => r[0]),
      LABELS
    );
    assert.deepEqual(rows[0], ['Cosmos / account name', 'cosmos-orders-dev', 'cosmos-orders-prod', '…']);
    assert.deepEqual(rows[2], ['Cosmos / publicNetworkAccess', 'Enabled', 'Disabled', '…']);
    assert.deepEqual(rows[5], ['Cosmos / firewall IP rules', '10.0.0.0/8, 1.2.3.4', '10.0.0.0/8, 1.2.3.4', '…']);
    assert.deepEqual(rows[7], ['Cosmos / SQL role assignments', SQL, SQL, '…']);
    assert.deepEqual(rows[12], ['KeyVault / purge protection', 'false', 'true', '…']);
    assert.deepEqual(rows[17], [
      'KeyVault / access policies',
      '7c6d5e4f… [secrets:get,list]',
      '7c6d5e4f… [secrets:get,list]',
      '…',
    ]);
    const marked = await page.$$eval('.security-compare tr.env-compare-row', (trs) =>
      trs.filter((r) => r.classList.contains('has-diff')).map((r) => r.querySelector('.env-col-key').textContent)
    );
    assert.deepEqual(marked, [
      'Cosmos / account name',
      'Cosmos / publicNetworkAccess',
      'KeyVault / vault name',
      'KeyVault / purge protection',
    ]);

    // One job per environment, its five calls one after another in this order.
    assert.deepEqual(callsFor('sub-dev'), fiveCalls('sub-dev', 'rg-dev', 'cosmos-orders-dev', 'kv-orders-dev'));
    assert.deepEqual(callsFor('sub-prod'), fiveCalls('sub-prod', 'rg-prod', 'cosmos-orders-prod', 'kv-orders-prod'));
    assert.equal(callsFor('rg-qa').length, 0);
    await page.screenshot({ path: join(shots, 'security-dark.png') });

    // Differences only narrows to the marked rows.
    await page.click('.security-compare .env-diff-toggle input');
    await page.waitForFunction(
      () => document.querySelectorAll('.security-compare tr.env-compare-row').length === 4,
      null,
      WAIT
    );
    await page.click('.security-compare .env-diff-toggle input');
    await page.waitForFunction(
      () => document.querySelectorAll('.security-compare tr.env-compare-row').length === 18,
      null,
      WAIT
    );

    // The whole value of a clicked cell in the overlay, which takes the focus for Escape.
    await page.click(
      '.security-compare tr.env-compare-row:has-text("Cosmos / SQL role assignments") td.env-col-val >> nth=0'
    );
    await page.waitForSelector('.security-compare .env-detail-overlay', WAIT);
    assert.equal(await page.textContent('.env-detail-value'), SQL);
    assert.equal(await page.textContent('.env-detail-col'), 'dev');
    await page.waitForFunction(() => document.activeElement?.classList.contains('env-detail-overlay'), null, WAIT);
    await page.screenshot({ path: join(shots, 'security-detail.png') });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.env-detail-overlay', { state: 'detached', ...WAIT });
  });

  test('a configured target is fetched on Save; a changed one is fetched again; an expired sign-in stays in its half', async () => {
    await editTarget('qa', { 0: 'sub-qa', 3: 'kv-orders-qa' });
    assert.equal(await page.inputValue('.env-detail-form input >> nth=1'), 'rg-qa');
    assert.equal(await page.inputValue('.env-detail-form input >> nth=2'), 'cosmos-orders-qa');
    assert.deepEqual(await texts('.env-detail-keys-list span'), ['CosmosAccountName', 'ResourceGroup']);
    await page.screenshot({ path: join(shots, 'security-editor.png') });
    await page.click('.env-detail-actions button:text-is("Save")');
    await page.waitForSelector('.env-detail-form', { state: 'detached', ...WAIT });
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('.security-compare td.env-col-val')].some(
          (c) => c.textContent === 'cosmos-orders-qa'
        ),
      null,
      WAIT
    );
    await idle();
    assert.equal(await header('qa'), 'qacosmos: cosmos-orders-qa · kv: kv-orders-qa ✎');
    assert.deepEqual(callsFor('sub-qa'), fiveCalls('sub-qa', 'rg-qa', 'cosmos-orders-qa', 'kv-orders-qa').slice(0, 4));
    // The vault's sign-in failure is its own banner line; the Cosmos half keeps its values.
    await page.waitForSelector('.security-compare strong:text-is("⚠ Fetch errors ")', WAIT);
    assert.deepEqual(await texts('.security-compare div[style*="font-family:var(--font-mono)"]'), [
      'qa: kv: NotLoggedIn',
    ]);
    assert.equal(await cell('Cosmos / disableLocalAuth', 2), 'true');
    assert.equal(
      await cell('Cosmos / VNet rules', 2),
      '/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/vnet-qa/subnets/app'.slice(
        0,
        60
      ) + '…'
    );
    assert.equal(await cell('KeyVault / vault name', 2), '—');
    assert.equal(await cell('Cosmos / SQL role assignments', 2), SQL);

    // dev points at another account: read again, the new values shown under the new header.
    await editTarget('dev', { 2: 'cosmos-orders-dev2' });
    await page.click('.env-detail-actions button:text-is("Save")');
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('.security-compare td.env-col-val')].some(
          (c) => c.textContent === 'cosmos-orders-dev2'
        ),
      null,
      WAIT
    );
    await idle();
    assert.equal(await header('dev'), 'devcosmos: cosmos-orders-dev2 · kv: kv-orders-dev ✎');
    assert.equal(await cell('Cosmos / disableLocalAuth', 0), 'true');
    assert.equal(await cell('Cosmos / publicNetworkAccess', 0), 'Disabled');
    assert.deepEqual(callsFor('sub-dev'), [
      ...fiveCalls('sub-dev', 'rg-dev', 'cosmos-orders-dev', 'kv-orders-dev'),
      ...fiveCalls('sub-dev', 'rg-dev', 'cosmos-orders-dev2', 'kv-orders-dev'),
    ]);
    await page.screenshot({ path: join(shots, 'security-errors-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'), null, WAIT);
    await page.screenshot({ path: join(shots, 'security-light.png') });
    await page.click('#toggle-theme');
  });
});
