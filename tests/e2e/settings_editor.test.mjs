// The Settings view mounted alone (tests/e2e/app/settings_editor_app.cpp) in headless
// Chromium, on a fixture project, a private config.json and the fake `az` and terminal:
// groups and filter, Save's bytes, the missing-settings panel, the Azure context block.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWithPeers } from './lib.mjs';

const TENANT = '11111111-2222-3333-4444-555555555555';
const SUB = 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee';
const CONN = 'Endpoint=sb://ns-one.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=s3cr3tKey';
const shots = '/tmp/shots/settings';

const fixture = `{
    "IsEncrypted": false,
    "Values": {
        "AzureWebJobsStorage": "UseDevelopmentStorage=true",
        "FUNCTIONS_WORKER_RUNTIME": "node",
        "WORKFLOWS_SUBSCRIPTION_ID": "",
        "Retries": 3
    },
    "Host": {
        "LocalHttpPort": 7071
    }
}
`;

const until = async (fn, what, ms = 15000) => {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

describe('Settings view in the page', () => {
  let prog, browser, page, dir, ws, project, azDir, terminalRecord;
  const settingsFile = () => join(project, 'local.settings.json');
  const configFile = () => join(prog.home, 'config', 'corvane', 'config.json');
  const link = () => JSON.parse(readFileSync(configFile(), 'utf8')).workspace_links[ws];
  const status = () => page.$eval('.settings-status', (e) => `${e.className}: ${e.textContent}`);
  const keys = () => page.$$eval('.settings-key', (els) => els.map((e) => e.textContent));
  const row = (name) => `.settings-row:has(.settings-key[title="${name}"])`;
  const azCalls = () =>
    existsSync(join(azDir, 'calls.jsonl'))
      ? readFileSync(join(azDir, 'calls.jsonl'), 'utf8')
          .trim()
          .split('\n')
          .map((l) => JSON.parse(l).args)
      : [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-settings-'));
    ws = join(dir, 'ws');
    project = join(ws, 'logic_apps');
    for (const f of ['a', 'b', join('a', 'deep')]) mkdirSync(join(project, f), { recursive: true });
    writeFileSync(settingsFile(), fixture);
    writeFileSync(join(project, 'a', 'workflow.json'), `{"x": "@appsetting('K')"}`);
    writeFileSync(join(project, 'b', 'workflow.json'), `{"x": "@{appsetting('K')}"}`);
    writeFileSync(join(project, 'a', 'deep', 'workflow.json'), `{"x": "@appsetting('Deep')"}`);
    writeFileSync(join(project, 'connections.json'), `{"c": "@appsetting("S")"}`);
    azDir = join(dir, 'az');
    mkdirSync(azDir);
    terminalRecord = join(dir, 'terminal.jsonl');
    writeFileSync(
      join(azDir, 'answers.json'),
      JSON.stringify([
        {
          args: ['account', 'list', '--query', '[].{id:id,name:name}', '-o', 'tsv'],
          exit: 1,
          stderr: 'AADSTS700082: The refresh token has expired due to inactivity.',
        },
        {
          args: ['group', 'show', '--name', 'rg-app-dev', '--query', 'id', '-o', 'tsv'],
          exit: 3,
          stderr: "ResourceGroupNotFound: Resource group 'rg-app-dev' could not be found.",
        },
        {
          args: ['group', 'show', '--name', 'logic-app-dev', '--query', 'id', '-o', 'tsv'],
          stdout: `/subscriptions/${SUB}/resourceGroups/logic-app-dev\n`,
        },
        // The namespace's group, from `az resource list` (its reference: a list of resources,
        // each with "resourceGroup"), asked for as the first one's group in tsv.
        {
          args: [
            'resource',
            'list',
            '--name',
            'ns-one',
            '--resource-type',
            'Microsoft.ServiceBus/namespaces',
            '--query',
            '[0].resourceGroup',
            '-o',
            'tsv',
            '--subscription',
            SUB,
          ],
          stdout: 'rg-one\n',
        },
        // `az servicebus namespace show` and `… authorization-rule keys list` as their reference
        // page lists them: --resource-group/-g is required; keys list answers the rule's
        // AccessKeys (keyName, primaryConnectionString, primaryKey, secondary…), here its
        // primaryConnectionString in tsv.
        {
          prefix: ['servicebus', 'namespace', 'show'],
          requires: [
            ['--resource-group', '-g'],
            ['--name', '-n'],
          ],
          stdout: '{"resourceGroup": "rg-one"}\n',
        },
        {
          prefix: ['servicebus', 'namespace', 'authorization-rule', 'keys', 'list'],
          requires: [['--resource-group', '-g'], ['--namespace-name'], ['--name', '-n', '--authorization-rule-name']],
          stdout: `${CONN}\n`,
        },
      ])
    );
    ({ prog, browser, page } = await openWithPeers(process.env.CORVANE_SETTINGS_APP, {
      env: { CORVANE_SETTINGS_WORKSPACE: ws, FAKE_AZ_DIR: azDir, FAKE_TERMINAL_RECORD: terminalRecord },
      viewport: { width: 1200, height: 820 },
      peers: ['fake-az', 'fake-terminal'],
    }));
    mkdirSync(shots, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('rows are grouped in order of their first setting, placeholders marked, the filter tests names', async () => {
    await page.waitForSelector('.settings-row');
    assert.deepEqual(await page.$$eval('.settings-group-label', (els) => els.map((e) => e.textContent)), [
      'Storage',
      'Other',
      'Workflows Runtime',
    ]);
    assert.deepEqual(await page.$$eval('.settings-tab', (els) => els.map((e) => e.textContent)), [
      '⚙ Local Settings',
      '⊞ Compare Environments',
      '⚡ Event Grid',
      '🚌 Service Bus',
    ]);
    assert.equal(
      await page.getAttribute(row('WORKFLOWS_SUBSCRIPTION_ID'), 'class'),
      'settings-row settings-row-placeholder'
    );
    assert.equal(await page.inputValue(`${row('Retries')} .settings-val`), '');
    await page.fill('#settings-filter', 'STORAGE');
    await page.waitForFunction(() => document.querySelectorAll('.settings-row').length === 1);
    assert.deepEqual(await keys(), ['AzureWebJobsStorage']);
    await page.fill('#settings-filter', '');
    await page.waitForFunction(() => document.querySelectorAll('.settings-row').length === 4);
  });

  test('after an edit, a removal in the middle and an add, Save keeps order, Host, the number and the layout', async () => {
    await page.fill(`${row('FUNCTIONS_WORKER_RUNTIME')} .settings-val`, 'dotnet');
    await page.click(`${row('Retries')} .btn-icon-del`);
    await page.waitForFunction(() => document.querySelectorAll('.settings-row').length === 3);
    await page.fill('.settings-add-key', 'X');
    await page.fill('.settings-add-val', '1');
    await page.click('.settings-add-row .btn-start');
    await page.waitForFunction(() => document.querySelectorAll('.settings-row').length === 4);
    await page.click('.settings-header .btn-run');
    await page.waitForSelector('.settings-status');
    assert.equal(await status(), 'settings-status ok: Saved — restart func start to apply changes.');
    assert.equal(
      readFileSync(settingsFile(), 'utf8'),
      [
        '{',
        '  "IsEncrypted": false,',
        '  "Values": {',
        '    "AzureWebJobsStorage": "UseDevelopmentStorage=true",',
        '    "FUNCTIONS_WORKER_RUNTIME": "dotnet",',
        '    "WORKFLOWS_SUBSCRIPTION_ID": "",',
        '    "X": "1"',
        '  },',
        '  "Host": {',
        '    "LocalHttpPort": 7071',
        '  }',
        '}',
      ].join('\n')
    );
  });

  test('referenced but missing settings are listed, stubbed, and kept by the next Save', async () => {
    assert.deepEqual(await page.$$eval('.missing-settings-key', (els) => els.map((e) => e.textContent)), ['K', 'S']);
    assert.deepEqual(await page.$$eval('.missing-settings-by', (els) => els.map((e) => e.textContent)), [
      'a, b',
      'connections.json',
    ]);
    assert.equal(
      await page.textContent('.missing-settings-toggle'),
      '▾⚠ 2 app setting(s) referenced but missing from local.settings.json'
    );
    await page.click('.missing-settings-actions .btn:first-child');
    await page.waitForSelector('.missing-settings-ok');
    assert.equal(
      await page.textContent('.missing-settings-ok'),
      '✓ All @appsetting references resolve in local.settings.json.'
    );
    // The stubs are in the file already and rows of the editor; the Save must not drop them.
    await page.fill('.settings-add-key', 'After');
    await page.click('.settings-add-row .btn-start');
    await page.click('.settings-header .btn-run');
    await until(() => readFileSync(settingsFile(), 'utf8').includes('"After"'), 'the second Save');
    const values = JSON.parse(readFileSync(settingsFile(), 'utf8')).Values;
    assert.deepEqual(Object.keys(values), [
      'AzureWebJobsStorage',
      'FUNCTIONS_WORKER_RUNTIME',
      'WORKFLOWS_SUBSCRIPTION_ID',
      'X',
      'K',
      'S',
      'After',
    ]);
  });

  test('a subscription typed into an unlinked workspace is stored whole; an expired login leads to az login', async () => {
    await page.click('#settings-subscription');
    await page.keyboard.type(SUB);
    await until(() => link()?.subscription_id === SUB, 'the typed subscription in config.json');
    assert.equal(await page.inputValue('#settings-subscription'), SUB);
    assert.equal(await page.isDisabled('#settings-subscription'), false);
    await page.fill('#settings-tenant', TENANT);
    await page.click('.btn-fetch[title="List subscriptions"]');
    await page.waitForSelector('.btn-warn');
    assert.equal(await status(), "settings-status error: Session expired — click 'az login'");
    assert.equal(await page.textContent('.btn-warn'), '⚠ az login');
    await page.click('.btn-warn');
    await page.waitForSelector('.btn-warn', { state: 'detached' });
    const started = JSON.parse(
      (
        await until(() => existsSync(terminalRecord) && readFileSync(terminalRecord, 'utf8'), 'the terminal record')
      ).split('\n')[0]
    ).args;
    const at = started.indexOf('login');
    assert.deepEqual(started.slice(at), [
      'login',
      '--tenant',
      TENANT,
      '--scope',
      'https://management.core.windows.net//.default',
    ]);
  });

  test('Auto-detect of rg-app-dev retries with logic-app-dev; ↓ Azure fills the masked row, not the file', async () => {
    const cfg = JSON.parse(readFileSync(configFile(), 'utf8'));
    cfg.workspace_links[ws] = { ...cfg.workspace_links[ws], subscription_id: 'old', resource_group: 'rg-app-dev' };
    writeFileSync(configFile(), JSON.stringify(cfg, null, 2));
    await page.fill('#settings-filter', 'x'); // any change renders the view, which reads the link afresh
    await page.fill('#settings-filter', '');
    await page.waitForSelector('.btn-magic');
    assert.equal(await page.textContent('.settings-link-badge'), '🔗 rg-app-dev');
    assert.equal(await page.isDisabled('#settings-subscription'), true);
    await page.click('.btn-magic');
    await page.waitForFunction(
      () => document.querySelector('.settings-status')?.textContent === '✅ Found subscription'
    );
    assert.equal(await page.inputValue('#settings-subscription'), SUB);
    // The link is written on the blocking pool after the line shows.
    await until(() => link().subscription_id === SUB, 'the found subscription in config.json');
    const names = azCalls()
      .filter((a) => a[0] === 'group')
      .map((a) => a[3]);
    assert.deepEqual(names, ['rg-app-dev', 'logic-app-dev']);

    await page.fill('.settings-add-key', 'serviceBus_connectionString');
    await page.click('.settings-add-row .btn-start');
    await page.fill('#settings-sb-namespace', 'ns-one');
    const before = readFileSync(settingsFile(), 'utf8');
    await page.click(`${row('serviceBus_connectionString')} .btn-fetch`);
    await page.waitForFunction(() => document.querySelector('.settings-status')?.textContent.includes('fetched'));
    assert.equal(await status(), 'settings-status ok: serviceBus_connectionString fetched — click Save');
    const field = `${row('serviceBus_connectionString')} .settings-val`;
    assert.equal(await page.getAttribute(field, 'type'), 'password');
    assert.equal(await page.inputValue(field), CONN);
    assert.equal(readFileSync(settingsFile(), 'utf8'), before);
    await until(() => link().sb_namespace === 'ns-one', 'the typed namespace in config.json');
    const keysCall = azCalls().find(
      (a) => a.slice(0, 5).join(' ') === 'servicebus namespace authorization-rule keys list'
    );
    assert.equal(keysCall[keysCall.indexOf('--resource-group') + 1], 'rg-one');

    await page.screenshot({ path: join(shots, 'settings-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'));
    await page.screenshot({ path: join(shots, 'settings-light.png') });
  });
});
