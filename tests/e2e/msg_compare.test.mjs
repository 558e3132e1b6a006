// The Settings view's messaging tabs (tests/e2e/app/settings_editor_app.cpp) in headless
// Chromium, with the fake `az`, a private config.json and a fixture project: the Event
// Grid listing and topic comparison, and the Service Bus queues of two namespaces beside
// the project's own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWithPeers } from './lib.mjs';

const SUB = 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee';
const EXPIRED = 'AADSTS700082: The refresh token has expired due to inactivity.';
const AUTH_FAILED =
  "ERROR: (AuthorizationFailed) The client 'dev@example.com' does not have authorization to " +
  "perform action 'Microsoft.EventGrid/topics/read'.";
const shots = '/tmp/shots/msgcompare';
const WAIT = { timeout: 30000 };

describe('Messaging comparison tabs in the page', () => {
  let prog, browser, page, dir, ws, azDir, configDir;
  const fixtureFile = (name) => join(process.env.CORVANE_SOURCE_DIR, 'tests', 'fixtures', 'azcli', name);
  const azCalls = () =>
    existsSync(join(azDir, 'calls.jsonl'))
      ? readFileSync(join(azDir, 'calls.jsonl'), 'utf8')
          .trim()
          .split('\n')
          .map((l) => JSON.parse(l).args)
      : [];
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const classes = (sel) => page.$$eval(sel, (els) => els.map((e) => e.className));
  const writeConfig = (links) => {
    mkdirSync(join(configDir, 'corvane'), { recursive: true });
    writeFileSync(
      join(configDir, 'corvane', 'config.json'),
      JSON.stringify({ recent_dirs: [], workspace_links: links })
    );
  };
  const answer = (rules) => {
    rmSync(join(azDir, 'uses.json'), { force: true });
    writeFileSync(join(azDir, 'answers.json'), JSON.stringify(rules));
  };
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
  const eventGridRules = [
    {
      args: ['eventgrid', 'topic', 'list', '--subscription', SUB, '-o', 'json'],
      stdout_file: fixtureFile('eg-compare-topics.json'),
    },
    { args: topicSubs('rg-a', 'orders'), stdout_file: fixtureFile('eg-compare-subs-orders.json') },
    { args: topicSubs('rg-b', 'billing'), stdout_file: fixtureFile('eg-compare-subs-billing.json') },
    { prefix: ['eventgrid', 'system-topic', 'list'], stdout_file: fixtureFile('eg-compare-system-topics.json') },
    {
      prefix: ['eventgrid', 'system-topic', 'event-subscription', 'list'],
      stdout_file: fixtureFile('eg-compare-subs-system.json'),
    },
  ];
  // `az resource list --name NS --resource-type Microsoft.ServiceBus/namespaces --query
  // [0].resourceGroup -o tsv` prints the namespace's group as one line: ns-prod lives in a
  // group of its own, not in the group of the link that names it.
  const groupLookup = (ns) => [
    'resource',
    'list',
    '--name',
    ns,
    '--resource-type',
    'Microsoft.ServiceBus/namespaces',
    '--query',
    '[0].resourceGroup',
    '-o',
    'tsv',
    '--subscription',
    SUB,
  ];
  const sbRules = [
    { args: groupLookup('ns-dev'), stdout: 'rg-dev\n' },
    { args: groupLookup('ns-prod'), stdout: 'rg-messaging\n' },
    {
      prefix: [
        'servicebus',
        'queue',
        'list',
        '--subscription',
        SUB,
        '--resource-group',
        'rg-dev',
        '--namespace-name',
        'ns-dev',
      ],
      stdout_file: fixtureFile('sb-compare-dev.json'),
    },
    {
      prefix: [
        'servicebus',
        'queue',
        'list',
        '--subscription',
        SUB,
        '--resource-group',
        'rg-messaging',
        '--namespace-name',
        'ns-prod',
      ],
      stdout_file: fixtureFile('sb-compare-prod.json'),
    },
    {
      prefix: ['servicebus', 'queue', 'list', '--subscription', SUB, '--resource-group', 'rg-stage'],
      exit: 1,
      stderr: EXPIRED,
    },
  ];
  const otherLinks = {
    '/work/dev': { subscription_id: SUB, resource_group: 'rg-dev', sb_namespace: 'ns-dev' },
    '/work/prod': { subscription_id: SUB, resource_group: 'rg-prod', sb_namespace: 'ns-prod.servicebus.windows.net' },
    '/work/stage': { subscription_id: SUB, resource_group: 'rg-stage', sb_namespace: 'ns-stage' },
  };
  const openTab = async (label) => {
    await page.click(`.settings-tab:text-is("${label}")`);
  };
  const shoot = async (name) => {
    await page.screenshot({ path: join(shots, `${name}-dark.png`) });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'), null, WAIT);
    await page.screenshot({ path: join(shots, `${name}-light.png`) });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => !document.body.classList.contains('light'), null, WAIT);
  };

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-msgcompare-'));
    ws = join(dir, 'ws');
    const project = join(ws, 'logic_apps');
    mkdirSync(join(project, 'send'), { recursive: true });
    mkdirSync(join(project, 'read'), { recursive: true });
    writeFileSync(
      join(project, 'send', 'workflow.json'),
      JSON.stringify({
        definition: {
          actions: {
            Send: {
              type: 'ServiceProvider',
              inputs: {
                parameters: { entityName: 'q1' },
                serviceProviderConfiguration: {
                  operationId: 'sendMessage',
                  serviceProviderId: '/serviceProviders/serviceBus',
                },
              },
            },
          },
        },
      })
    );
    writeFileSync(
      join(project, 'read', 'workflow.json'),
      JSON.stringify({
        definition: {
          triggers: {
            t: {
              type: 'ServiceProvider',
              inputs: {
                parameters: { queueName: 'q-local' },
                serviceProviderConfiguration: {
                  operationId: 'receiveQueueMessages',
                  serviceProviderId: '/serviceProviders/serviceBus',
                },
              },
            },
          },
        },
      })
    );
    azDir = join(dir, 'az');
    mkdirSync(azDir);
    configDir = join(dir, 'config');
    writeConfig(otherLinks); // the workspace itself is not linked yet
    answer([...eventGridRules, ...sbRules]);
    ({ prog, browser, page } = await openWithPeers(process.env.CORVANE_SETTINGS_APP, {
      env: { CORVANE_SETTINGS_WORKSPACE: ws, FAKE_AZ_DIR: azDir, XDG_CONFIG_HOME: configDir },
      viewport: { width: 1200, height: 820 },
    }));
    mkdirSync(shots, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('Event Grid without a link shows only the hint and asks nothing', async () => {
    await openTab('⚡ Event Grid');
    await page.waitForSelector('.eg-hint', WAIT);
    assert.equal(
      await page.textContent('.eg-hint'),
      'Configure Subscription ID and Resource Group in Local Settings tab first.'
    );
    await page.click('.eg-header .btn-small');
    assert.equal(await page.$('.eg-section-label'), null);
    assert.equal(await page.$('.eg-empty'), null);
    assert.deepEqual(
      azCalls().filter((a) => a[0] === 'eventgrid'),
      []
    );
  });

  test('with a link the topics are listed, two topics compare row by row, and the filter narrows the listing', async () => {
    writeConfig({ ...otherLinks, [ws]: { subscription_id: SUB, resource_group: 'rg-link' } });
    await page.click('.eg-header .btn-small'); // the link is read anew on this render
    await page.waitForSelector('.eg-section-label', WAIT);
    await page.waitForFunction(
      () => document.querySelector('.eg-header .btn-small')?.textContent === '↻ Refresh',
      null,
      WAIT
    );
    assert.equal(await page.$('.eg-hint'), null);
    assert.deepEqual(await texts('.eg-section-label'), ['Topics (2)', 'System Topics (1)']);
    assert.deepEqual(await texts('.eg-topic-name'), [
      '📂 orders EventGridSchema · westeurope',
      '📂 billing CloudEventSchemaV1_0 · northeurope',
      '📂 st-storage (Microsoft.Storage.StorageAccounts)',
    ]);
    assert.equal((await page.$$('.eg-table tbody tr')).length, 5);
    assert.deepEqual(await texts('.eg-select >> nth=0 >> option'), [
      '— select left —',
      'orders — rg-a',
      'billing — rg-b',
    ]);

    await page.selectOption('.eg-select >> nth=0', '0');
    await page.selectOption('.eg-select >> nth=1', '1');
    await page.waitForSelector('.eg-compare-grid', WAIT);
    assert.deepEqual(await texts('.eg-compare-name'), ['a', 'b', 'c']);
    assert.deepEqual(
      await classes('.eg-compare-name'),
      Array(3).fill('eg-compare-row eg-compare-diff eg-compare-name')
    );
    assert.deepEqual(await texts('.eg-compare-col-header'), ['', '📂 ordersrg-a', '📂 billingrg-b']);
    await shoot('eventgrid');

    // The overlay shows the whole endpoint; Escape on it closes it.
    await page.click('.eg-compare-cell .eg-endpoint >> nth=0');
    await page.waitForSelector('.env-detail-overlay', WAIT);
    assert.equal(
      await page.textContent('.env-detail-value'),
      'https://hooks.example.net/api/orders/created/handler/v1/with/a/long/path'
    );
    await page.click('.env-detail-box');
    assert.ok(await page.$('.env-detail-overlay'));
    await page.focus('.env-detail-overlay');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.env-detail-overlay', { state: 'detached', ...WAIT });

    await page.fill('.eg-filter', 'ORD');
    await page.waitForFunction(() => document.querySelectorAll('.eg-topic-block').length === 2, null, WAIT);
    assert.deepEqual(await texts('.eg-topic-name'), [
      '📂 orders EventGridSchema · westeurope',
      '📂 st-storage (Microsoft.Storage.StorageAccounts)',
    ]);
    assert.deepEqual(await texts('.eg-topic-block >> nth=0 >> tbody td:first-child'), ['a', 'b']);
    assert.deepEqual(await texts('.eg-section-label'), ['Topics (2)', 'System Topics (1)']);
    assert.equal((await page.$$('.eg-compare-name')).length, 3);
  });

  for (const [what, stderr, shown] of [
    ['an expired login', EXPIRED, 'Azure session expired — click ⟳ in the header to re-authenticate, then ↻ Refresh.'],
    [
      'nobody signed in',
      "ERROR: Please run 'az login' to setup account.",
      'Not signed in to Azure — click Sign in in the header, then ↻ Refresh.',
    ],
    ['missing rights', AUTH_FAILED, AUTH_FAILED],
  ]) {
    test(`a topic listing that fails with ${what} is an error, not empty sections`, async () => {
      answer([{ prefix: ['eventgrid', 'topic', 'list'], exit: 1, stderr }, ...eventGridRules]);
      // Another tab and back: a fresh panel, without the earlier listing.
      await openTab('⚙ Local Settings');
      await page.waitForSelector('.eg-panel', { state: 'detached', ...WAIT });
      await openTab('⚡ Event Grid');
      await page.waitForSelector('.eg-panel .settings-status.error', WAIT);
      assert.equal(await page.textContent('.settings-status.error'), shown);
      await page.waitForFunction(
        () => document.querySelector('.eg-header .btn-small')?.textContent === '↻ Refresh',
        null,
        WAIT
      );
      assert.equal(await page.$('.eg-section-label'), null);
      assert.equal(await page.$('.eg-empty'), null);
    });
  }

  test('advanced filters of every kind show their values, and a changed threshold marks the row', async () => {
    // Subscription "a" of each topic, with the advanced filters of every operator the Event
    // Grid reference lists (AdvancedFilter: key, operatorType, and "value" — a number for the
    // Number… comparisons, a boolean for BoolEquals — or "values": numbers for NumberIn, pairs
    // of numbers for NumberInRange, texts for the String… operators; none for the null checks).
    const withFilters = (file, total) => {
      const subs = JSON.parse(readFileSync(fixtureFile(file), 'utf8'));
      const a = subs.find((x) => x.name === 'a') ?? { ...subs[0], name: 'a' };
      a.filter = {
        ...a.filter,
        includedEventTypes: ['Orders.Created'],
        subjectBeginsWith: '',
        advancedFilters: [
          { key: 'data.total', operatorType: 'NumberGreaterThan', value: total },
          { key: 'data.weight', operatorType: 'NumberLessThanOrEquals', value: 2.5 },
          {
            key: 'data.qty',
            operatorType: 'NumberInRange',
            values: [
              [1, 10],
              [20, 30],
            ],
          },
          { key: 'data.code', operatorType: 'NumberIn', values: [7, 9] },
          { key: 'data.paid', operatorType: 'BoolEquals', value: false },
          { key: 'data.kind', operatorType: 'StringIn', values: ['retail', 'b2b'] },
          { key: 'data.coupon', operatorType: 'IsNullOrUndefined' },
          { key: 'data.id', operatorType: 'IsNotNull' },
        ],
      };
      a.destination = subs[0].destination;
      return JSON.stringify([a, ...subs.filter((x) => x.name !== 'a')]);
    };
    answer([
      { args: topicSubs('rg-a', 'orders'), stdout: withFilters('eg-compare-subs-orders.json', 100) },
      { args: topicSubs('rg-b', 'billing'), stdout: withFilters('eg-compare-subs-billing.json', 250) },
      ...eventGridRules,
    ]);
    await openTab('⚙ Local Settings');
    await page.waitForSelector('.eg-panel', { state: 'detached', ...WAIT });
    await openTab('⚡ Event Grid');
    await page.waitForSelector('.eg-section-label', WAIT);
    const lines = (total) => [
      'data.total NumberGreaterThan: ' + total,
      'data.weight NumberLessThanOrEquals: 2.5',
      'data.qty NumberInRange: [1, 10], [20, 30]',
      'data.code NumberIn: 7, 9',
      'data.paid BoolEquals: false',
      'data.kind StringIn: retail, b2b',
      'data.coupon IsNullOrUndefined',
      'data.id IsNotNull',
    ];
    const first = '.eg-topic-block >> nth=0 >> tbody tr:has(td:text-is("a")) .eg-filters';
    assert.equal(await page.getAttribute(first, 'title'), lines(100).join('\n'));

    await page.selectOption('.eg-select >> nth=0', '0');
    await page.selectOption('.eg-select >> nth=1', '1');
    await page.waitForSelector('.eg-compare-grid .eg-compare-filters', WAIT);
    assert.deepEqual((await texts('.eg-compare-filters')).slice(0, 2), [
      lines(100).join(' | '),
      lines(250).join(' | '),
    ]);
    assert.equal(
      await page.getAttribute('.eg-compare-name:text-is("a")', 'class'),
      'eg-compare-row eg-compare-diff eg-compare-name'
    );
    await page.screenshot({ path: join(shots, 'eventgrid-filters-dark.png') });
    await openTab('⚙ Local Settings');
    await page.waitForSelector('.eg-panel', { state: 'detached', ...WAIT });
  });

  test('Service Bus: two namespaces beside the project, property rows, differences only', async () => {
    answer([...eventGridRules, ...sbRules]);
    await openTab('🚌 Service Bus');
    await page.waitForSelector('.eg-panel .eg-compare-bar', WAIT);
    assert.deepEqual(await texts('.eg-select >> nth=0 >> option'), [
      '— select environment —',
      'rg-dev / ns-dev',
      'rg-prod / ns-prod',
      'rg-stage / ns-stage',
    ]);
    assert.deepEqual(await texts('.eg-select >> nth=1 >> option'), [
      '— select environment —',
      'rg-dev / ns-dev',
      'rg-prod / ns-prod',
      'rg-stage / ns-stage',
    ]);
    assert.deepEqual(await texts('.env-compare-table th'), ['Queue', 'Local']);
    assert.deepEqual(await texts('.env-compare-table .env-col-key'), ['q-local', 'q1']);

    await page.selectOption('.eg-select >> nth=0', '0');
    await page.selectOption('.eg-select >> nth=1', '1');
    await page.waitForFunction(
      () => document.querySelectorAll('.env-compare-table th').length === 4 && !document.querySelector('.eg-loading'),
      null,
      WAIT
    );
    assert.deepEqual(await texts('.env-compare-table th'), ['Queue', 'Local', 'rg-dev / ns-dev', 'rg-prod / ns-prod']);
    assert.deepEqual(await texts('.env-compare-table .env-col-key'), [
      'q-local',
      'q1',
      'q2',
      '  └ lockDuration',
      '  └ status',
      'q3',
    ]);
    assert.deepEqual(await classes('.env-compare-table tbody tr'), [
      'env-compare-row has-diff',
      'env-compare-row',
      'env-compare-row has-diff',
      'env-compare-row sb-prop-row',
      'env-compare-row sb-prop-row',
      'env-compare-row has-diff',
    ]);
    assert.deepEqual(await texts('.sb-prop-row .env-val-differs'), ['PT1M', 'PT5M', 'Active', 'Disabled']);
    assert.deepEqual(await texts('.sb-msg-badge'), ['📨3', '📨40', '💀2']);
    await shoot('servicebus');

    await page.check('.env-diff-toggle input');
    await page.waitForFunction(
      () => !document.querySelector('.env-compare-table')?.textContent.includes('q-local'),
      null,
      WAIT
    );
    assert.deepEqual(await texts('.env-compare-table .env-col-key'), ['q2', '  └ lockDuration', '  └ status', 'q3']);
    await page.uncheck('.env-diff-toggle input');
    await page.waitForFunction(
      () => document.querySelector('.env-compare-table')?.textContent.includes('q-local'),
      null,
      WAIT
    );
  });

  test('Service Bus: a side answered with an expired login says so and the other side keeps its column', async () => {
    await page.selectOption('.eg-select >> nth=0', '2');
    await page.waitForSelector('.az-error', WAIT);
    assert.deepEqual(await texts('.az-error'), ['Left: NotLoggedIn']);
    await page.waitForFunction(() => document.querySelectorAll('.env-compare-table th').length === 3, null, WAIT);
    assert.deepEqual(await texts('.env-compare-table th'), ['Queue', 'Local', 'rg-prod / ns-prod']);
    await page.screenshot({ path: join(shots, 'servicebus-failed-dark.png') });
  });
});
