// The real program's project window on a workspace of its own: the data panel's cards
// show what the project's files hold as soon as the panel opens, and a pull from Azure
// (the fake `az`) onto a full disk leaves the local files as they were. The full disk is a
// small tmpfs mounted over the project folder in a mount namespace of the program's own;
// the test reaches it through /proc/PID/root.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchBrowser,
  machineLock,
  openPage,
  openRecentProject,
  startAndReadLine,
  startProgram,
  writeFile,
} from './lib.mjs';

const SUB = '11111111-aaaa-bbbb-cccc-000000000001';
const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const fixtures = join(source, 'tests', 'fixtures', 'azcli');
const shots = '/tmp/shots/cards';
const arm = (path) => [
  'rest',
  '--method',
  'GET',
  '--url',
  `https://management.azure.com/subscriptions/${SUB}/resourceGroups/rg-orders/providers/Microsoft.Web/sites/orders-LA${path}?api-version=2022-03-01`,
];

// 2,392 bytes locally, more than one 4 KiB page as deployed.
const localParameters = JSON.stringify({ region: { type: 'String', value: 'x'.repeat(2350) } }, null, 2);
const deployedParameters = JSON.stringify({ region: { type: 'String', value: 'y'.repeat(9000) } }, null, 2);
const localB =
  '{"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}}, "actions": {}}, "kind": "Stateful"}';

// A workspace whose Blob storage is the emulator, whose Cosmos connection names its
// endpoint and key settings and whose SFTP connection its host and user settings, linked
// to the site orders-LA.
function makeSetting() {
  const root = mkdtempSync(join(tmpdir(), 'corvane-cards-'));
  const ws = join(root, 'ws');
  writeFile(join(ws, 'B', 'workflow.json'), localB);
  writeFile(join(ws, 'host.json'), {
    version: '2.0',
    extensionBundle: { id: 'Microsoft.Azure.Functions.ExtensionBundle.Workflows', version: '[1.*, 2.0.0)' },
  });
  writeFile(join(ws, 'parameters.json'), localParameters);
  writeFile(join(ws, 'connections.json'), {
    serviceProviderConnections: {
      docs: {
        parameterValues: { accountEndpoint: "@appsetting('Cosmos_Endpoint')", accountKey: "@appsetting('Cosmos_Key')" },
        serviceProvider: { id: '/serviceProviders/CosmosDB' },
        displayName: 'orders-docs',
      },
      drop: {
        parameterValues: {
          sshHostAddress: "@appsetting('Sftp_Host')",
          username: "@appsetting('Sftp_User')",
          password: "@appsetting('Sftp_Password')",
        },
        serviceProvider: { id: '/serviceProviders/Sftp' },
        displayName: 'partner-drop',
      },
    },
    managedApiConnections: {},
  });
  writeFile(join(ws, 'local.settings.json'), {
    IsEncrypted: false,
    Values: {
      AzureWebJobsStorage: 'UseDevelopmentStorage=true',
      FUNCTIONS_WORKER_RUNTIME: 'node',
      Cosmos_Endpoint: 'https://localhost:8081/',
      Cosmos_Key: 'a2V5',
      Sftp_Host: 'sftp.partner.test',
      Sftp_User: 'orders',
      Sftp_Password: 'unused',
    },
  });
  const config = join(root, 'config');
  writeFile(join(config, 'corvane', 'config.json'), {
    recent_dirs: [ws],
    workspace_links: { [ws]: { subscription_id: SUB, resource_group: 'rg-orders', logic_app_name: 'orders-LA' } },
  });
  const azDir = join(root, 'az');
  mkdirSync(azDir);
  const workflows = {
    value: [{ name: 'orders-LA/B', properties: { flowState: 'Enabled', health: { state: 'Healthy' } } }],
  };
  const bigB = {
    properties: {
      files: {
        'workflow.json': {
          definition: {
            triggers: { manual: { type: 'Request', kind: 'Http' } },
            actions: { Compose: { type: 'Compose', inputs: 'z'.repeat(9000) } },
          },
          kind: 'Stateful',
        },
      },
    },
  };
  writeFileSync(
    join(azDir, 'answers.json'),
    JSON.stringify([
      { args: ['account', 'show', '--query', 'user.name', '-o', 'tsv'], stdout: 'dev@example.com\n' },
      { args: ['account', 'show', '--query', 'tenantId', '-o', 'tsv'], stdout: 't-1\n' },
      { args: arm('/workflows'), stdout: JSON.stringify(workflows) },
      { args: arm('/workflows/B'), stdout: JSON.stringify(bigB) },
      { args: arm('/hostruntime/admin/vfs/site/wwwroot/parameters.json'), stdout: deployedParameters },
      {
        args: arm('/hostruntime/admin/vfs/site/wwwroot/connections.json'),
        stdout_file: join(fixtures, 'arm-connections.json'),
      },
    ])
  );
  return {
    root,
    ws,
    env: { XDG_CONFIG_HOME: config, PATH: [join(peers, 'fake-az'), process.env.PATH].join(':'), FAKE_AZ_DIR: azDir },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The stand-in SQL Server on the local SQL Dev port: a DECIMAL and a NUMERIC column as
// the server sends them.
const tdsScript = {
  rules: [
    {
      match: 'FROM dbo\\.Prices',
      reply: [
        {
          rows: {
            columns: [
              { name: 'sku', type: 'nvarchar' },
              { name: 'price', type: 'decimal', precision: 10, scale: 2 },
              { name: 'rate', type: 'numeric', precision: 20, scale: 4 },
            ],
            rows: [
              ['A-1', '12.34', '-0.0625'],
              ['B-2', null, '1000.5000'],
            ],
          },
        },
      ],
    },
    {
      // A result of 10,000 rows.
      match: 'FROM dbo\\.Orders',
      reply: [
        {
          rows: {
            columns: [
              { name: 'id', type: 'int' },
              { name: 'ref', type: 'nvarchar' },
            ],
            rows: Array.from({ length: 10000 }, (_, i) => [i, `order-${i}`]),
          },
        },
      ],
    },
  ],
};

describe('project cards in the real program', () => {
  let browser, setting, prog, context, project, seen, tds, lock;
  before(async () => {
    // The SQL stand-in below takes 1433; the toolbar's unit tests probe that port under the same lock.
    lock = await machineLock('ports-1433');
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
    setting = makeSetting();
    writeFileSync(join(setting.root, 'tds.json'), JSON.stringify(tdsScript));
    ({ child: tds } = await startAndReadLine(
      '/usr/bin/python3',
      [
        join(peers, 'tds_responder.py'),
        '--script',
        join(setting.root, 'tds.json'),
        '--log',
        join(setting.root, 'tds.jsonl'),
        '--port',
        '1433',
      ],
      { stdio: ['ignore', 'pipe', 'inherit'] }
    ));
    // The workspace folder becomes a 64 KiB tmpfs holding a copy of its files, seen by
    // the program only.
    const script =
      'set -e; cp -a "$1" "$1.seed"; mount -t tmpfs -o size=64k tmpfs "$1"; cp -a "$1.seed/." "$1"; exec "$0"';
    prog = await startProgram('/usr/bin/unshare', {
      env: setting.env,
      args: ['-m', '--propagation', 'private', 'sh', '-c', script, process.env.CORVANE_BIN, setting.ws],
    });
    // What the program sees of the workspace.
    seen = (rel) => join(`/proc/${prog.child.pid}/root`, setting.ws, rel);
    context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    const welcome = await openPage(context, prog.urls[0]);
    project = await openRecentProject(context, welcome);
  });
  // The panel opens and closes on the program's answer, so each test waits for it to be
  // settled: a test that finds it still closing would click into a panel about to go.
  const openDataPanel = async () => {
    if (!(await project.locator('#db-panel-slot.open').count())) await project.click('.btn:text-is("🔌 Connectors")');
    await project.waitForSelector('#db-panel-slot.open .db-panel');
  };
  const closeDataPanel = async () => {
    await project.click('.db-panel-header .btn-icon');
    await project.waitForFunction(() => !document.getElementById('db-panel-slot').classList.contains('open'));
  };
  after(async () => {
    await browser?.close();
    await prog?.stop();
    tds?.kill('SIGTERM');
    setting?.cleanup();
    lock?.release();
  });

  test('the Blob card shows the workspace storage and the Cosmos card its endpoint right after opening', async () => {
    await openDataPanel();
    const card = '[data-tab=blob] .db-card';
    await project.waitForFunction(
      (c) => document.querySelector(`${c} .db-auth-badge`)?.textContent === '✅ Azurite',
      card
    );
    assert.equal(await project.inputValue(`${card} .db-field-input`), 'UseDevelopmentStorage=true');
    await project.screenshot({ path: join(shots, 'blob-card.png') });

    await project.click('.db-tab:text-is("🌌 Cosmos")');
    const docs = '[data-tab=cosmos] [data-connection="docs"]';
    await project.waitForSelector(docs);
    assert.equal(
      await project.locator(`${docs} > .db-field-row .db-field-input`).first().inputValue(),
      'https://localhost:8081/'
    );
    assert.equal(await project.inputValue(`${docs} input[type=password]`), 'a2V5');
    assert.equal(await project.isEnabled(`${docs} .db-card-header .btn-fetch`), true);
    await project.locator(docs).scrollIntoViewIfNeeded();
    await project.screenshot({ path: join(shots, 'cosmos-card.png') });
    await closeDataPanel();
  });

  test("the SFTP tab lists the project's SFTP connection with the host and user it resolves to", async () => {
    await openDataPanel();
    await project.click('.db-tab:text-is("📡 SFTP")');
    const row = project.locator('[data-tab=sftp] .sftp-row', {
      has: project.locator('.sftp-name:text-is("partner-drop")'),
    });
    await row.waitFor();
    assert.deepEqual(await row.locator('.sftp-value').allTextContents(), [
      'sftp.partner.test',
      'orders',
      '••••• (Sftp_Password)',
    ]);
    assert.equal(await row.locator('button:text-is("Test")').isEnabled(), true);
    await project.screenshot({ path: join(shots, 'sftp-tab.png') });
    await closeDataPanel();
  });

  test('an SQL query of a DECIMAL column shows a table with its header', async () => {
    await openDataPanel();
    await project.click('.db-tab:text-is("🛢 SQL")');
    await project.fill('[data-tab=sql] [name=run-database]', 'shop');
    await project.fill('[data-tab=sql] [name=run-sql]', 'SELECT sku, price, rate FROM dbo.Prices');
    await project.click('[data-tab=sql] [data-action=run-sql]');
    const table = '[data-tab=sql] .sql-result-table';
    await project.waitForSelector(table);
    assert.deepEqual(await project.locator(`${table} th`).allTextContents(), ['sku', 'price', 'rate']);
    const rows = await project.$$eval(`${table} tbody tr`, (trs) =>
      trs.map((r) => [...r.cells].map((c) => c.textContent))
    );
    assert.deepEqual(rows, [
      ['A-1', '12.34', '-0.0625'],
      ['B-2', 'NULL', '1000.5000'],
    ]);
    await project.locator(table).scrollIntoViewIfNeeded();
    await project.screenshot({ path: join(shots, 'sql-decimal-table.png') });
    await closeDataPanel();
  });

  test('an SQL result of 10,000 rows shows its count and only the rows in view; scrolling reaches the last', async () => {
    await openDataPanel();
    await project.click('.db-tab:text-is("🛢 SQL")');
    await project.fill('[data-tab=sql] [name=run-database]', 'shop');
    await project.fill('[data-tab=sql] [name=run-sql]', 'SELECT id, ref FROM dbo.Orders');
    await project.click('[data-tab=sql] [data-action=run-sql]');
    await project.waitForSelector('[data-tab=sql] .sql-result-count:text-is("10,000 rows")');
    const box = '[data-tab=sql] .sql-result-wrap';
    assert.equal(await project.getAttribute(box, 'data-rows'), '10000');
    const shown = await project.locator(`${box} tbody tr`).count();
    assert.ok(shown > 5 && shown < 150, `${shown} rows in the page`);
    await project.evaluate((b) => {
      const e = document.querySelector(b);
      e.scrollTop = e.scrollHeight;
    }, box);
    await project.waitForFunction((b) => {
      const rows = document.querySelectorAll(`${b} tbody tr`);
      return rows.length > 0 && rows.length < 150 && rows[rows.length - 1].cells[1].textContent === 'order-9999';
    }, box);
    await project.locator(box).scrollIntoViewIfNeeded();
    await project.screenshot({ path: join(shots, 'sql-10000-rows.png') });
    await closeDataPanel();
  });

  test('a pull onto a full disk keeps the local files byte for byte and says why', async () => {
    await project.click('.btn:text-is("☁ Azure")');
    await project.waitForSelector('.az-config-row:has-text("parameters.json") .az-pull-btn');
    await project.waitForSelector('.az-wf-row:has(.az-wf-name:text-is("B")) .az-pull-btn');
    // Fill the program's tmpfs to the last page.
    const filler = seen('filler');
    try {
      for (let i = 0; ; i++) writeFileSync(filler, Buffer.alloc(4096), { flag: 'a' });
    } catch (e) {
      assert.equal(e.code, 'ENOSPC');
    }

    for (const [row, file, local] of [
      ['.az-config-row:has-text("parameters.json")', 'parameters.json', localParameters],
      ['.az-wf-row:has(.az-wf-name:text-is("B"))', 'B/workflow.json', localB],
    ]) {
      const name = file.split('/').pop();
      await project.click(`${row} .az-pull-btn`);
      // A row that differs asks first.
      await project.waitForFunction(
        (n) =>
          document.querySelector('.az-confirm-overwrite') ||
          document.querySelector('.az-panel-status')?.textContent.includes(n),
        name
      );
      if (await project.locator('.az-confirm-overwrite').count()) await project.click('.az-confirm-overwrite');
      await project.waitForFunction((n) => document.querySelector('.az-panel-status')?.textContent.includes(n), name);
      assert.equal(
        await project.textContent('.az-panel-status'),
        `❌ write failed: No space left on device — ${name} kept as it was`
      );
      assert.equal(readFileSync(seen(file), 'utf8'), local, file);
    }
    await project.screenshot({ path: join(shots, 'pull-full-disk.png') });
  });
});
