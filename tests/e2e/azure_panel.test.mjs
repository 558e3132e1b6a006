// The Azure link dialog and the Azure panel in a real page (tests/e2e/app/azure_panel_app.cpp)
// with the fake `az` answering from tests/fixtures/azcli: listing and linking sites,
// the comparison of a fixture project with its deployed workflows, and pulls.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWithPeers } from './lib.mjs';

const SUB = '11111111-aaaa-bbbb-cccc-000000000001';
const source = process.env.CORVANE_SOURCE_DIR;
const fixtures = join(source, 'tests', 'fixtures', 'azcli');
const shots = '/tmp/shots/azpanel';
const SITES = [
  'resource',
  'list',
  '--resource-type',
  'Microsoft.Web/sites',
  '--query',
  "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}",
  '-o',
  'json',
];
const arm = (site, rg, path) => [
  'rest',
  '--method',
  'GET',
  '--url',
  `https://management.azure.com/subscriptions/${SUB}/resourceGroups/${rg}/providers/Microsoft.Web/sites/${site}${path}?api-version=2022-03-01`,
];

const localA =
  '{"kind": "Stateful", "definition": {"actions": {"Respond": {"inputs": {"statusCode": 200}, "type": "Response"}}, "triggers": {"manual": {"kind": "Http", "type": "Request"}}}}';
const localB =
  '{"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}}, "actions": {"Respond": {"type": "Response", "inputs": {"statusCode": 200}}}}, "kind": "Stateful"}';

describe('Azure link dialog and panel in the page', () => {
  let prog, browser, page, dir, ws, project, azDir;
  const configFile = () => join(prog.home, 'config', 'corvane', 'config.json');
  const link = () => JSON.parse(readFileSync(configFile(), 'utf8')).workspace_links[ws];
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const consoleLines = () =>
    page.$$eval('#harness-console li', (els) => els.map((e) => [e.dataset.level, e.textContent]));
  const answers = (site, rg, sites) =>
    writeFileSync(
      join(azDir, 'answers.json'),
      JSON.stringify([
        { args: SITES, stdout: sites },
        { args: ['account', 'show', '--query', 'tenantId', '-o', 'tsv'], stdout: 'tenant-0001\n' },
        { prefix: ['servicebus', 'namespace', 'list'], stdout: '[]' },
        { args: arm(site, rg, '/workflows'), stdout_file: join(fixtures, 'arm-workflows.json') },
        ...['A', 'B', 'D'].map((w) => ({
          args: arm(site, rg, `/workflows/${w}`),
          stdout_file: join(fixtures, `arm-workflow-${w}.json`),
        })),
        {
          args: arm(site, rg, '/hostruntime/admin/vfs/site/wwwroot/connections.json'),
          stdout_file: join(fixtures, 'arm-connections.json'),
        },
      ])
    );
  const row = (name) => `.az-wf-row:has(.az-wf-name:text-is("${name}"))`;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-azure-'));
    ws = join(dir, 'ws');
    project = join(ws, 'logic_apps');
    for (const w of ['A', 'B']) mkdirSync(join(project, w), { recursive: true });
    writeFileSync(join(project, 'A', 'workflow.json'), localA);
    writeFileSync(join(project, 'B', 'workflow.json'), localB);
    writeFileSync(
      join(project, 'connections.json'),
      '{"serviceProviderConnections": {"serviceBus": {"parameterValues": {"connectionString": "@appsetting(\'SB\')"}}}}'
    );
    writeFileSync(
      join(project, 'local.settings.json'),
      JSON.stringify(
        {
          IsEncrypted: false,
          Values: {
            AzureWebJobsStorage: 'UseDevelopmentStorage=true',
            FUNCTIONS_WORKER_RUNTIME: 'node',
            SB: 'x',
            WORKFLOWS_SUBSCRIPTION_ID: '',
            WORKFLOWS_RESOURCE_GROUP_NAME: '',
            WEBSITE_SITE_NAME: '',
          },
        },
        null,
        2
      )
    );
    azDir = join(dir, 'az');
    mkdirSync(azDir);
    answers('orders-LA', 'rg-orders', readFileSync(join(fixtures, 'link-sites.json'), 'utf8'));
    ({ prog, browser, page } = await openWithPeers(process.env.CORVANE_AZURE_APP, {
      env: { CORVANE_AZURE_WORKSPACE: ws, FAKE_AZ_DIR: azDir },
      viewport: { width: 1100, height: 720 },
    }));
    mkdirSync(shots, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('the dialog lists two sites by lower-cased name; a pick links, fills the settings, logs and refreshes setup', async () => {
    await page.waitForFunction(() => document.querySelector('#harness-setup')?.textContent.startsWith('needs values'));
    await page.click('.btn-link-azure');
    await page.waitForSelector('.onboarding-item');
    assert.equal(await page.textContent('.az-link-title'), '🔗 Link this workspace to Azure');
    assert.deepEqual(await texts('.onboarding-item-name'), ['billing-la', 'orders-LA']);
    assert.deepEqual(await texts('.onboarding-item-rg'), ['rg-billing', 'rg-orders']);
    await page.screenshot({ path: join(shots, 'link-dialog-dark.png') });
    await page.click('.onboarding-item:has-text("orders-LA")');
    await page.waitForSelector('.az-link-modal', { state: 'detached' });
    assert.deepEqual(link(), {
      subscription_id: SUB,
      resource_group: 'rg-orders',
      tenant_id: 'tenant-0001',
      logic_app_name: 'orders-LA',
      sb_namespace: null,
    });
    const values = JSON.parse(readFileSync(join(project, 'local.settings.json'), 'utf8')).Values;
    assert.equal(values.WORKFLOWS_SUBSCRIPTION_ID, SUB);
    assert.equal(values.WORKFLOWS_RESOURCE_GROUP_NAME, 'rg-orders');
    assert.equal(values.WEBSITE_SITE_NAME, 'orders-LA');
    await page.waitForFunction(() => document.querySelectorAll('#harness-console li').length === 1);
    const [[level, line]] = await consoleLines();
    assert.equal(level, '1');
    assert.ok(line.includes(`✅ Set subscription: ${SUB}`), line);
    await page.waitForFunction(
      () => !document.querySelector('#harness-setup').textContent.includes('WORKFLOWS_SUBSCRIPTION_ID')
    );
  });

  test('the panel compares the fixture project: in sync, differing, not local and missing parameters.json', async () => {
    await page.click('.btn-azure');
    await page.waitForSelector('#az-panel-slot.open .az-stats-bar');
    await page.waitForFunction(
      () => !document.querySelector('.az-sync-checking') && !document.querySelector('.az-panel-computing')
    );
    assert.equal(await page.textContent('.settings-link-badge'), '🔗 orders-LA');
    assert.deepEqual(await texts('.az-stat'), ['≠ 1 differ', '✅ 2 in sync', '⚠ 1 error', '· 4 total']);
    assert.deepEqual(await texts('.az-config-row > span:nth-child(2)'), ['⚠ error', '≡ in sync']);
    assert.deepEqual(await texts('.az-wf-name'), ['B', 'D', 'x/../../evil']);
    assert.deepEqual(await texts('.az-wf-sync'), ['≠ 2 lines', '—', '—']);
    assert.deepEqual(await texts('.az-wf-action'), ['⟳ Re-pull', '⬇ Pull', '⬇ Pull']);
    await page.click('.az-filter-label input');
    await page.waitForSelector(row('A'));
    assert.equal(await page.textContent(`${row('A')} .az-wf-sync`), '≡ in sync');
    assert.equal(await page.textContent('.az-filter-label'), ' Show synchronized (2)');
    await page.screenshot({ path: join(shots, 'azure-panel-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'));
    await page.screenshot({ path: join(shots, 'azure-panel-light.png') });
    await page.click('#toggle-theme');
  });

  test('re-pull asks, overwrite writes the deployed document, and a name with path parts writes nothing', async () => {
    await page.click(`${row('B')} .az-pull-btn`);
    await page.waitForSelector('.az-confirm-modal');
    assert.equal(
      await page.textContent('.az-confirm-body'),
      'The workflow B has local changes. Pulling will overwrite your local copy.'
    );
    await page.screenshot({ path: join(shots, 'azure-confirm-dark.png') });
    await page.click('.az-confirm-overwrite');
    await page.waitForFunction(() => document.querySelector('.az-panel-status')?.textContent === '✅ B pulled');
    const written = JSON.parse(readFileSync(join(project, 'B', 'workflow.json'), 'utf8'));
    assert.deepEqual(Object.keys(written), ['definition', 'kind']);
    assert.equal(written.definition.actions.Respond.inputs.statusCode, 202);
    assert.equal(await page.textContent(`${row('B')} .az-wf-sync`), '≡ in sync');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#harness-console li')].some((l) => l.textContent === '⬇ B pulled from Azure')
    );

    await page.click(`${row('x/../../evil')} .az-pull-btn`);
    await page.waitForFunction(() =>
      document.querySelector('.az-panel-status')?.textContent.startsWith('❌ x/../../evil')
    );
    assert.ok(!existsSync(join(ws, 'evil')) && !existsSync(join(dir, 'evil')) && !existsSync(join(project, 'x')));
  });

  test('with one site in the subscription the dialog links it without a list', async () => {
    answers(
      'solo',
      'rg-solo',
      JSON.stringify([{ name: 'solo', rg: 'rg-solo', id: `/subscriptions/${SUB}/resourceGroups/rg-solo` }])
    );
    await page.click('.btn-link-azure');
    await page.waitForSelector('.az-link-modal');
    await page.waitForSelector('.az-link-modal', { state: 'detached' });
    assert.deepEqual(link(), {
      subscription_id: SUB,
      resource_group: 'rg-solo',
      tenant_id: 'tenant-0001',
      logic_app_name: 'solo',
      sb_namespace: null,
    });
    await page.waitForSelector('.settings-link-badge:text-is("🔗 solo")');
  });
});
