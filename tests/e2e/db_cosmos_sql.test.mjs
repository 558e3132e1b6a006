// The data panel's Cosmos and SQL tabs (tests/e2e/app/data_panel_app.cpp) in headless
// Chromium, against the signature-checking Cosmos peer and the scripted TDS responder of
// tests/peers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const shots = '/tmp/shots/cosmossql';
const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests/peers');
const key = 'Zq8VnB2rTw6yLp4Hs0Kd9Xm3Jc7Gf1Ua5Re8Ni2Ob6Qt4Yv0Wx3Ez7Cl9Dk1Mh5Sj8Pu2Ig6Af4Rb0Tn3Vq7Ls==';
const limit = { timeout: 60000 };

// A peer process that prints its port (alone, or after "PORT ") in its first line.
function startPeer(args) {
  const child = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve({ child, port: Number(out.slice(0, nl).replace('PORT', '').trim()) });
    });
    child.on('exit', (code) => reject(new Error(`peer ended with ${code}`)));
  });
}

function makeWorkspace(cosmosUrl) {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-dbtabs-'));
  const project = join(dir, 'logic_apps');
  mkdirSync(project);
  writeFileSync(
    join(project, 'connections.json'),
    JSON.stringify({
      serviceProviderConnections: {
        docs: {
          displayName: 'Orders DB',
          parameterValues: { connectionString: "@appsetting('Cosmos_CS')" },
          serviceProvider: { id: '/serviceProviders/CosmosDB' },
        },
        orders: {
          parameterSetName: 'connectionString',
          parameterValues: { connectionString: "@appsetting('Orders_SQL')" },
          serviceProvider: { id: '/serviceProviders/sql' },
        },
        reports: {
          parameterSetName: 'ManagedServiceIdentity',
          parameterValues: { serverName: "@appsetting('Reports_Server')", databaseName: "@appsetting('Reports_Db')" },
          serviceProvider: { id: '/serviceProviders/sql' },
        },
      },
    })
  );
  writeFileSync(
    join(project, 'local.settings.json'),
    JSON.stringify({
      IsEncrypted: false,
      Values: {
        AzureWebJobsStorage: 'UseDevelopmentStorage=true',
        Cosmos_CS: `AccountEndpoint=${cosmosUrl}/;AccountKey=${key};`,
        Orders_SQL: 'Data Source=dbhost,1433;Initial Catalog=orders;User Id=sa;Password=x',
        Reports_Server: 'reports.example.invalid',
        Reports_Db: 'reports',
      },
    })
  );
  return dir;
}

const tds = {
  rules: [
    {
      match: 'FROM sys.databases',
      reply: [{ rows: { columns: [{ name: 'name', type: 'nvarchar' }], rows: [['inventory'], ['shop']] } }],
    },
    {
      match: 'FROM sys.tables',
      database: 'shop',
      reply: [
        {
          rows: {
            columns: [
              { name: 's', type: 'nvarchar' },
              { name: 't', type: 'nvarchar' },
              { name: 'r', type: 'bigint' },
            ],
            rows: [
              ['dbo', 'Orders', 12],
              ['sales', 'Items', 3],
            ],
          },
        },
      ],
    },
  ],
};

describe('Cosmos and SQL tabs in the page', () => {
  let browser, context, cosmos, sql, prog, ws, dir;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    dir = mkdtempSync(join(tmpdir(), 'corvane-dbpeers-'));
    writeFileSync(
      join(dir, 'seed.json'),
      JSON.stringify({
        orders: {
          items: [
            { id: 'o-1', total: 12 },
            { id: 'o-2', total: 7 },
          ],
        },
        audit: {},
      })
    );
    writeFileSync(join(dir, 'tds.json'), JSON.stringify(tds));
    cosmos = await startPeer([join(peers, 'cosmos_signing_peer.py'), '--key', key, '--seed', join(dir, 'seed.json')]);
    sql = await startPeer([
      join(peers, 'tds_responder.py'),
      '--script',
      join(dir, 'tds.json'),
      '--log',
      join(dir, 'tds.jsonl'),
    ]);
    ws = makeWorkspace(`http://127.0.0.1:${cosmos.port}`);
    prog = await startProgram(process.env.CORVANE_DATA_PANEL_APP, {
      env: { CORVANE_DP_WORKSPACE: ws, CORVANE_DP_TAB: 'cosmos', CORVANE_DP_SQL_PORT: String(sql.port) },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 900, height: 1100 } });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    cosmos?.child.kill();
    sql?.child.kill();
    rmSync(ws, { recursive: true, force: true });
    rmSync(dir, { recursive: true, force: true });
  });

  test('the Cosmos tab tests an endpoint, lists the account and runs a query', async () => {
    const page = await openPage(context, prog.urls[0]);
    const adhoc = page.locator('[data-tab=cosmos] .db-card').first();
    await adhoc.locator('.db-card-name:text-is("Emulator Test")').waitFor(limit);
    assert.equal(await adhoc.locator('input').first().inputValue(), 'http://localhost:8081');
    assert.equal(await adhoc.locator('input[type=password]').inputValue(), key);

    // The test signs its request with the card's key, as the console's Load does: the
    // account is there and takes the key, or nothing answers.
    const closed = await new Promise((resolve) => {
      const srv = createServer();
      srv.listen(0, '127.0.0.1', () => {
        const { port } = srv.address();
        srv.close(() => resolve(port));
      });
    });
    for (const [endpoint, chip, detail] of [
      [`http://127.0.0.1:${cosmos.port}`, /^✅ key accepted · \d+ms$/, null],
      [`http://127.0.0.1:${closed}`, /^❌ unreachable$/, /^No Cosmos DB answer: /],
    ]) {
      await adhoc.locator('input').first().fill(endpoint);
      await adhoc.locator('button:text-is("⚡ Test Connection")').click();
      await adhoc.locator('.db-card-header :is(.db-test-ok, .db-test-err)').waitFor(limit);
      assert.match(await adhoc.locator('.db-card-header :is(.db-test-ok, .db-test-err)').textContent(), chip, endpoint);
      if (detail) assert.match(await adhoc.locator('.db-test-error-detail').textContent(), detail);
    }

    // The connection card works with the parts of its connection string.
    const card = page.locator('[data-connection=docs]');
    assert.equal(await card.locator('.db-card-name').first().textContent(), 'Orders DB');
    assert.equal(await card.locator('input').first().inputValue(), `http://127.0.0.1:${cosmos.port}/`);
    await card.locator('[data-load=databases]').click();
    await page.waitForFunction(
      () =>
        document.querySelector('[data-connection=docs] .db-console-status')?.textContent === '✅ Loaded 2 database(s).',
      null,
      limit
    );
    await card.locator('select').first().selectOption('orders');
    await card.locator('[data-load=containers]').click();
    await page.waitForFunction(
      () => document.querySelectorAll('[data-connection=docs] select')[1].options.length === 2,
      null,
      limit
    );
    await card.locator('select').nth(1).selectOption('items');
    await card.locator('[data-run=query]').click();
    await card.locator('pre.db-test-ok').waitFor(limit);
    const shown = JSON.parse(await card.locator('pre.db-test-ok').textContent());
    assert.deepEqual(
      shown.Documents.map((d) => d.id),
      ['o-1', 'o-2']
    );
    for (const theme of ['dark', 'light']) {
      await page.screenshot({ path: join(shots, `cosmos-tab-${theme}.png`), fullPage: true });
      await page.click('#toggle-theme');
    }

    // The card's own key, then a wrong one: accepted, then refused by the account.
    const cardKey = card.locator('input[type=password]');
    const wrongKey = Buffer.from('not the account key of this peer').toString('base64');
    for (const [typed, chip] of [
      [key, /^✅ key accepted · \d+ms$/],
      [wrongKey, /^🔑 reachable, key refused$/],
      [key, /^✅ key accepted/],
    ]) {
      await cardKey.fill(typed);
      await card.locator('button:text-is("⚡ Test")').click();
      // Each outcome differs from the one before it: the chip changes when this test ends.
      await page.waitForFunction(
        (re) =>
          new RegExp(re).test(
            document.querySelector('[data-connection=docs] .db-card-header :is(.db-test-ok, .db-test-err)')
              ?.textContent ?? ''
          ),
        chip.source,
        limit
      );
      assert.match(await card.locator('.db-card-header :is(.db-test-ok, .db-test-err)').textContent(), chip);
      if (typed === wrongKey) {
        assert.match(
          await card.locator('.db-test-error-detail').textContent(),
          /^The account answered but refused the key \(HTTP 401 — .+\) — check the Account Key\.$/
        );
      }
    }

    // "🌌 Use Emulator", then Save: the connection string keeps its key.
    await card.locator('button:text-is("🌌 Use Emulator")').click();
    await page.click('button:text-is("💾 Save")');
    await page.locator('.settings-status.ok').waitFor(limit);
    const saved = JSON.parse(readFileSync(join(ws, 'logic_apps', 'local.settings.json'), 'utf8'));
    assert.equal(saved.Values.Cosmos_CS, `AccountEndpoint=http://localhost:8081;AccountKey=${key};`);
    await page.close();
  });

  test('the SQL tab shows the server tree, the connection cards and creates a database', async () => {
    const page = await openPage(context, prog.urls[0]);
    await page.click('.db-tab:text-is("🛢 SQL")');
    const tree = page.locator('[data-tab=sql] .db-tree');
    await tree.locator('[data-db=shop]').waitFor(limit);
    await tree.locator('[data-db=shop] .db-tree-db').click();
    await tree.locator('[data-db=shop] .db-table-row').first().waitFor(limit);
    assert.deepEqual(await tree.locator('.db-table-row > span:first-child').allTextContents(), [
      '📋 dbo.Orders',
      '📋 sales.Items',
    ]);
    assert.equal(await page.textContent('[data-connection=orders] .db-parsed-host'), 'Parsed host: dbhost (port 1433)');
    assert.equal(await page.textContent('[data-connection=reports] .db-auth-badge'), 'MSI');

    await page.fill('[name=new-db-name]', 'demo ');
    await page.click('[data-action=create-db]');
    await page.locator('[data-tab=sql] div.db-test-ok').waitFor(limit);
    assert.equal(await page.textContent('[data-tab=sql] div.db-test-ok'), '✅ Database [demo] ready.');
    await tree.locator('[data-db=shop] button:text-is("🗑")').click();
    await tree.locator('button:text-is("⚠ Confirm")').waitFor(limit);
    for (const theme of ['dark', 'light']) {
      await page.screenshot({ path: join(shots, `sql-tab-${theme}.png`), fullPage: true });
      await page.click('#toggle-theme');
    }
    const batches = readFileSync(join(dir, 'tds.jsonl'), 'utf8');
    assert.match(batches, /CREATE DATABASE \[demo\]/);
    await page.close();
  });
});
