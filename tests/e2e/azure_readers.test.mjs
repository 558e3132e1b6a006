// corvane itself, opened on a linked project, against the fake `az` answering in the
// shapes the Azure CLI documents (tests/fixtures/azcli/README.md): the DevOps view groups
// build definitions by their path and shows each build's status, null fields included;
// the Event Grid comparison shows and compares webhook and function endpoints; a store of
// 250 App Configuration keys is listed whole; a namespace's queues are asked of its own
// resource group; a tenant given as a domain name signs in.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const fixture = (name) => join(source, 'tests', 'fixtures', 'azcli', name);
const shots = '/tmp/shots/azure-readers';

const SUB = '11111111-2222-4333-8444-555555555555';
const ORG = 'https://dev.azure.com/contoso';
const PROJECT = 'Orders';
const STORE = 'https://orders-cfg.azconfig.io';
const WAIT = { timeout: 90000 };
// `az login --tenant` takes the tenant's domain name as well as its id.
const TENANT_DOMAIN = 'contoso.onmicrosoft.com';

const devops = (head, tail = []) => [...head, '--org', ORG, '--project', PROJECT, ...tail, '-o', 'json'];
const topicSubs = (rg, name) => [
  'eventgrid',
  'topic',
  'event-subscription',
  'list',
  '--subscription',
  SUB,
  '--resource-group',
  rg,
  '--topic-name',
  name,
  '-o',
  'json',
];
const kvList = [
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
  '\\0',
];
const queueQuery =
  '[].{name:name,status:status,maxSize:maxSizeInMegabytes,msgCount:countDetails.activeMessageCount,' +
  'dlq:countDetails.deadLetterMessageCount,requiresSession:requiresSession,maxDelivery:maxDeliveryCount,' +
  'lockDuration:lockDuration,defaultTtl:defaultMessageTimeToLive,autoDelete:autoDeleteOnIdle}';

const answers = [
  { args: devops(['pipelines', 'list']), stdout_file: fixture('az-pipelines-list.json') },
  {
    args: devops(['pipelines', 'runs', 'list'], ['--pipeline-ids', '21', '--top', '20']),
    stdout_file: fixture('az-pipelines-runs-list.json'),
  },
  { args: devops(['pipelines', 'release', 'definition', 'list']), stdout: '[]' },
  {
    args: ['eventgrid', 'topic', 'list', '--subscription', SUB, '-o', 'json'],
    stdout_file: fixture('az-eventgrid-topic-list.json'),
  },
  {
    args: topicSubs('rg-orders-dev', 'orders-dev'),
    stdout_file: fixture('az-eventgrid-topic-event-subscription-list-dev.json'),
  },
  {
    args: topicSubs('rg-orders-prod', 'orders-prod'),
    stdout_file: fixture('az-eventgrid-topic-event-subscription-list-prod.json'),
  },
  { prefix: ['eventgrid', 'system-topic', 'list'], stdout: '[]' },
  { args: kvList, stdout_file: fixture('appconfig-kv-250.json') },
  // `az resource list … --query [0].resourceGroup -o tsv`: the namespace's own group.
  {
    args: [
      'resource',
      'list',
      '--name',
      'orders-sb',
      '--resource-type',
      'Microsoft.ServiceBus/namespaces',
      '--query',
      '[0].resourceGroup',
      '-o',
      'tsv',
      '--subscription',
      SUB,
    ],
    stdout: 'rg-messaging\n',
  },
  {
    args: [
      'servicebus',
      'queue',
      'list',
      '--subscription',
      SUB,
      '--resource-group',
      'rg-messaging',
      '--namespace-name',
      'orders-sb',
      '--query',
      queueQuery,
      '-o',
      'json',
    ],
    stdout: JSON.stringify([
      {
        name: 'orders-in',
        status: 'Active',
        maxSize: 1024,
        msgCount: 2,
        dlq: 0,
        requiresSession: false,
        maxDelivery: 10,
        lockDuration: 'PT1M',
        defaultTtl: 'P14D',
        autoDelete: 'P10675199DT2H48M5.4775807S',
      },
    ]),
  },
];

// From the welcome window: the recent project opens its checklist, then the project window.
async function openProject(context, welcome) {
  const [page] = await Promise.all([context.waitForEvent('page'), welcome.click('.recent-item')]);
  await page.waitForFunction(() => window.corvane && window.corvane.connected);
  await page.waitForSelector('.loading-footer', { timeout: 120000 });
  await page.click('text=▶ Open Project');
  await page.waitForSelector('#main-screen', WAIT);
  return page;
}

describe('the Azure readers in the program', () => {
  let root, workspace, azDir, prog, browser, context, page;
  const azCalls = () =>
    existsSync(join(azDir, 'calls.jsonl'))
      ? readFileSync(join(azDir, 'calls.jsonl'), 'utf8')
          .trim()
          .split('\n')
          .filter(Boolean)
          .map((l) => JSON.parse(l).args)
      : [];
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const view = (name) => page.click(`.view-btn[title^="${name} —"]`);
  const tab = (label) => page.click(`.settings-tab:text-is("${label}")`);

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'corvane-readers-'));
    workspace = join(root, 'ws', 'OrderFlow');
    cpSync(join(source, 'examples', 'orders-demo'), workspace, { recursive: true });
    const settingsFile = join(workspace, 'local.settings.json');
    const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
    // A reference, not a URL setting: the mock server, which the project window may start,
    // points URL settings at itself.
    settings.Values.OrdersConfig = `@Microsoft.AppConfiguration(Endpoint=${STORE}; Key=Orders:Setting001)`;
    // A reference whose endpoint is no App Configuration host.
    settings.Values.Foreign = '@Microsoft.AppConfiguration(Endpoint=https://cfg.evil.example; Key=K)';
    writeFileSync(settingsFile, JSON.stringify(settings, null, 2));
    const config = join(root, 'config');
    mkdirSync(join(config, 'corvane'), { recursive: true });
    writeFileSync(
      join(config, 'corvane', 'config.json'),
      JSON.stringify(
        {
          recent_dirs: [workspace],
          workspace_links: {
            [workspace]: {
              subscription_id: SUB,
              resource_group: 'rg-orders-dev',
              sb_namespace: 'orders-sb.servicebus.windows.net',
              devops_org: ORG,
              devops_project: PROJECT,
              tenant_id: TENANT_DOMAIN,
            },
          },
        },
        null,
        2
      )
    );
    azDir = join(root, 'az');
    mkdirSync(azDir);
    writeFileSync(join(azDir, 'answers.json'), JSON.stringify(answers));
    prog = await startProgram(process.env.CORVANE_BIN, {
      env: {
        XDG_CONFIG_HOME: config,
        FAKE_AZ_DIR: azDir,
        FAKE_TERMINAL_RECORD: join(root, 'terminal.jsonl'),
        PATH: [join(peers, 'fake-az'), join(peers, 'fake-terminal'), process.env.PATH].join(':'),
      },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    context.setDefaultTimeout(90000);
    const welcome = await openPage(context, prog.urls[0]);
    page = await openProject(context, welcome);
    mkdirSync(shots, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  test('Sign in: a tenant given as its domain name goes to az login as one argument', async () => {
    const record = join(root, 'terminal.jsonl');
    const started = () =>
      existsSync(record)
        ? readFileSync(record, 'utf8')
            .trim()
            .split('\n')
            .filter(Boolean)
            .map((l) => JSON.parse(l))
            .find((r) => r.args)
        : undefined;
    await page.click('.az-login-btn');
    for (const deadline = Date.now() + 60000; !started(); await new Promise((r) => setTimeout(r, 100)))
      if (Date.now() > deadline) throw new Error('no sign-in window was opened');
    assert.deepEqual(started().args.slice(-5), [
      'login',
      '--tenant',
      TENANT_DOMAIN,
      '--scope',
      'https://management.core.windows.net//.default',
    ]);
  });

  test('DevOps: pipelines grouped by their path, each build with its status icon, null fields as none', async () => {
    await view('DevOps');
    // The link names the organisation and project: the pipelines load by themselves.
    await page.waitForFunction(() => document.querySelectorAll('.devops-pipeline-row').length === 4, null, WAIT);
    assert.deepEqual(await texts('.devops-left .settings-group-label'), ['General', 'Billing', 'Orders\\Backend']);
    assert.deepEqual(
      await page.$$eval('.devops-left .settings-group', (gs) =>
        gs.map((g) => [...g.querySelectorAll('.devops-pipeline-row')].map((r) => r.textContent))
      ),
      [['docs'], ['billing-ci'], ['orders-api-ci', 'orders-worker-ci']]
    );

    await page.click('.devops-pipeline-row:text-is("orders-api-ci")');
    await page.waitForFunction(() => document.querySelectorAll('tr.dv-row').length === 7, null, WAIT);
    const rows = await page.$$eval('tr.dv-row', (trs) =>
      trs.map((tr) => [...tr.children].slice(0, 5).map((td) => td.textContent))
    );
    assert.deepEqual(rows, [
      ['#20240610.3', '⬜', '', '', ''], // not started: no branch, commit or queue time yet (null)
      ['#20240610.2', '⬜', 'main', '5e6f7a8b', '2024-06-10 06:55'], // postponed
      ['#20240610.1', '⏳', 'feature/pay', '4d5e6f7a', '2024-06-10 06:50'], // cancelling
      ['#20240609.2', '⏳', 'main', '3c4d5e6f', '2024-06-09 17:30'],
      ['#20240609.1', '✅', 'main', '2b3c4d5e', '2024-06-09 09:00'],
      ['#20240608.1', '❌', 'feature/pay', '1a2b3c4d', '2024-06-08 12:00'],
      ['#20240607.1', '🚫', 'main', '0a1b2c3d', '2024-06-07 08:00'],
    ]);
    assert.equal(await page.$('#settings-panel > .settings-status.error'), null);
    await page.screenshot({ path: join(shots, 'devops.png') });
  });

  test('Event Grid: webhook and function endpoints shown and compared', async () => {
    await view('Settings');
    await tab('⚡ Event Grid');
    await page.waitForSelector('.eg-panel .eg-compare-bar', WAIT);
    assert.deepEqual(await texts('.eg-select >> nth=0 >> option'), [
      '— select left —',
      'orders-dev — rg-orders-dev',
      'orders-prod — rg-orders-prod',
    ]);
    await page.selectOption('.eg-select >> nth=0', '0');
    await page.selectOption('.eg-select >> nth=1', '1');
    await page.waitForSelector('.eg-compare-grid', WAIT);
    assert.deepEqual(await texts('.eg-compare-name'), ['notify-shipping', 'archive-order', 'audit']);
    // Different webhook base URLs and different functions differ; the same webhook does not.
    assert.deepEqual(await page.$$eval('.eg-compare-name', (els) => els.map((e) => e.className)), [
      'eg-compare-row eg-compare-diff eg-compare-name',
      'eg-compare-row eg-compare-diff eg-compare-name',
      'eg-compare-row eg-compare-name',
    ]);
    const func = (env) =>
      `/subscriptions/${SUB}/resourceGroups/rg-orders-${env}/providers/Microsoft.Web/sites/orders-${env}-func/functions/ArchiveOrder`;
    assert.deepEqual(
      await page.$$eval('.eg-compare-cell .eg-endpoint', (els) => els.map((e) => e.getAttribute('title'))),
      [
        'https://shipping-dev.example.net/api/hooks/order-created',
        'https://shipping-prod.example.net/api/hooks/order-created',
        func('dev'),
        func('prod'),
        'https://audit.example.net/api/events',
        'https://audit.example.net/api/events',
      ]
    );
    // A long endpoint is cut at 50 bytes in the cell; its title holds it whole.
    assert.equal(
      (await texts('.eg-compare-cell .eg-endpoint'))[0],
      'https://shipping-dev.example.net/api/hooks/order-c…'
    );
    // The listing below shows the same endpoints.
    assert.ok((await texts('.eg-table .eg-endpoint')).some((t) => t.startsWith('/subscriptions/')));
    await page.screenshot({ path: join(shots, 'eventgrid.png') });
  });

  test('App Configuration: the unlabelled keys of a 250-key store, every page of them', async () => {
    await tab('⊞ Compare Environments');
    await page.click('.settings-tabs .settings-tab:has-text("App Configuration")');
    await page.waitForSelector('.appcfg-store', WAIT);
    await page.click('.appcfg-store:has-text("orders-cfg")');
    await page.waitForSelector('.appcfg-store.active:has-text("orders-cfg")', WAIT);
    assert.equal(await page.textContent('.appcfg-store.active .appcfg-store-endpoint'), STORE);
    await page.click('.appcfg-add-row .btn'); // a blank label: the "(none)" column
    await page.waitForFunction(() => document.querySelectorAll('.appcfg-table tbody tr').length === 250, null, WAIT);
    assert.deepEqual(await texts('.appcfg-label-name'), ['(none)']);
    assert.deepEqual(await texts('.appcfg-label-status'), ['•']);
    const keys = await texts('.appcfg-table .appcfg-td-key');
    assert.equal(keys[0], 'Orders:Setting001');
    assert.equal(keys[249], 'Orders:Setting250');
    assert.deepEqual(
      azCalls().filter((a) => a[0] === 'appconfig'),
      [kvList]
    );
    await page.screenshot({ path: join(shots, 'appconfig.png') });

    // The store whose endpoint is no App Configuration host is never asked.
    await page.click('.appcfg-store:has-text("cfg.evil.example")');
    await page.click('.appcfg-add-row .btn');
    await page.waitForSelector('.appcfg-label-err', WAIT);
    assert.equal(
      await page.getAttribute('.appcfg-label-err', 'title'),
      'Other("Not an App Configuration endpoint (https://NAME.azconfig.io): https://cfg.evil.example — nothing was sent")'
    );
    assert.deepEqual(
      azCalls().filter((a) => a[0] === 'appconfig'),
      [kvList]
    );
  });

  test("Service Bus: the namespace's queues come from its own resource group", async () => {
    await tab('🚌 Service Bus');
    await page.waitForSelector('.eg-panel .eg-compare-bar', WAIT);
    assert.deepEqual(await texts('.eg-select >> nth=0 >> option'), [
      '— select environment —',
      'rg-orders-dev / orders-sb',
    ]);
    await page.selectOption('.eg-select >> nth=0', '0');
    await page.waitForFunction(
      () => document.querySelectorAll('.env-compare-table th').length === 3 && !document.querySelector('.eg-loading'),
      null,
      WAIT
    );
    assert.ok((await texts('.env-compare-table .env-col-key')).includes('orders-in'));
    assert.equal(await page.$('.az-error'), null);
    const sb = azCalls().filter((a) => a[0] === 'servicebus');
    assert.equal(sb.length, 1);
    assert.equal(sb[0][sb[0].indexOf('--resource-group') + 1], 'rg-messaging');
  });
});
