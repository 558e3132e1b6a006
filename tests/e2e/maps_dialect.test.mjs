// The Maps tab of the real program, with no `dotnet` on PATH: a map written as Logic Apps
// maps are, with DotLiquid's sentence-case filter names, a .NET date format and decimal
// amounts, renders with the built-in engine; so does the device-list map of the Logic Apps
// documentation (tests/fixtures/liquid-docs), to the page's output.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startMgmtHost, startProgram } from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const shots = '/tmp/shots/maps';
const docs = join(source, 'tests', 'fixtures', 'liquid-docs');
// The system's folders only, so that no `dotnet` is found.
const plainPath = '/usr/local/bin:/usr/bin:/bin';

const map = [
  '{%- assign due = order.total | Minus: order.paid -%}',
  '{{ order.customer | Upcase }} owes {{ due | Currency }} by {{ order.due | Date: "MMMM d, yyyy" }};',
  ' {{ order.lines | Size }} lines{% if order.ref startsWith "PO-" %}, purchase order {{ order.ref | Remove: "PO-" }}{% endif %}',
].join('\n');

function makeSetting(host) {
  const root = mkdtempSync(join(tmpdir(), 'corvane-maps-dialect-'));
  const workspace = join(root, 'ws', 'OrderFlow');
  cpSync(join(source, 'examples', 'orders-demo'), workspace, { recursive: true });
  mkdirSync(join(workspace, 'Artifacts', 'Maps'), { recursive: true });
  writeFileSync(join(workspace, 'Artifacts', 'Maps', 'OrderSummary.liquid'), map);
  cpSync(
    join(docs, 'SimpleJsonToJsonTemplate.liquid'),
    join(workspace, 'Artifacts', 'Maps', 'SimpleJsonToJsonTemplate.liquid')
  );
  // Its join passes the 16 MiB value limit before the engine first looks at its clock, so
  // the error names the size and not the 5 s render limit, however busy the machine
  // (tests/fixtures/liquid-limits).
  cpSync(
    join(source, 'tests', 'fixtures', 'liquid-limits', 'value-over-limit.liquid'),
    join(workspace, 'Artifacts', 'Maps', 'Crash.liquid')
  );
  const config = join(root, 'config');
  mkdirSync(join(config, 'corvane'), { recursive: true });
  writeFileSync(
    join(config, 'corvane', 'config.json'),
    JSON.stringify({ recent_dirs: [workspace], workspace_links: {} }, null, 2)
  );
  return {
    env: {
      XDG_CONFIG_HOME: config,
      PATH: [join(peers, 'fake-az'), plainPath].join(':'),
      FAKE_AZ_DIR: root,
      CORVANE_TEST_MANAGEMENT_BASE: host.base,
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

describe('Maps tab of the program', () => {
  let browser, host, setting, prog, context, page;
  // The program's root window with the project open and the data panel on its Maps tab.
  before(async () => {
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
    host = await startMgmtHost(mkdtempSync(join(tmpdir(), 'corvane-mgmt-')), { workflows: [] });
    setting = makeSetting(host);
    prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
    context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
    const welcome = await openPage(context, prog.urls[0]);
    [page] = await Promise.all([context.waitForEvent('page'), welcome.click('.recent-item')]);
    await page.waitForFunction(() => window.corvane && window.corvane.connected);
    await page.waitForSelector('.loading-footer', { timeout: 120000 });
    await page.click('text=▶ Open Project');
    await page.waitForSelector('#main-screen');
    await page.click('.btn-panel:text-is("🔌 Connectors")');
    await page.waitForFunction(() => document.getElementById('db-panel-slot').className === 'open');
    await page.click('.db-tab:text-is("🔄 Maps")');
    await page.waitForFunction(() => document.querySelector('.maps-engine')?.textContent.includes('install .NET'));
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    host?.stop();
    setting?.cleanup();
  });

  test('a map with sentence-case filters renders without .NET', async () => {
    const row = page.locator('[data-tab=maps] .sftp-row', {
      has: page.locator('.sftp-name:text-is("OrderSummary.liquid")'),
    });

    await row.locator('button:text-is("▶ Test")').click();
    await page.waitForFunction(() => document.querySelector('textarea.maps-tester-area')?.value.includes('"order"'));
    await page.fill(
      'textarea.maps-tester-area',
      JSON.stringify({
        order: { customer: 'ann lee', total: 148387.77, paid: 100, due: '2016-03-14', lines: [1, 2], ref: 'PO-77' },
      })
    );
    await page.click('[data-tab=maps] button:text-is("▶ Run")');
    await page.waitForFunction(() => document.querySelector('pre.maps-tester-area')?.textContent !== '');
    assert.equal(await page.locator('pre.maps-tester-err').count(), 0, await page.textContent('pre.maps-tester-area'));
    assert.equal(
      await page.textContent('pre.maps-tester-area'),
      'ANN LEE owes $148,287.77 by March 14, 2016;\n 2 lines, purchase order 77'
    );
    assert.equal(await page.textContent('.maps-tester-engine'), '✓ Corvane Liquid 1.0 + DotLiquid filters');
    await page.screenshot({ path: join(shots, 'maps-sentence-case.png') });

    // A map whose own text would once end the program gives a render error; the program runs on.
    const crash = page.locator('[data-tab=maps] .sftp-row', {
      has: page.locator('.sftp-name:text-is("Crash.liquid")'),
    });
    await crash.locator('button:text-is("▶ Test")').click();
    await page.waitForFunction(() => document.querySelector('textarea.maps-tester-area')?.value === '{}');
    await page.click('[data-tab=maps] button:text-is("▶ Run")');
    await page.waitForSelector('pre.maps-tester-err');
    assert.equal(await page.textContent('pre.maps-tester-area'), 'Render: a value is larger than 16777216 bytes');
    assert.equal(prog.child.exitCode, null);
  });

  test("the documentation's device-list map gives the page's JSON", async () => {
    const row = page.locator('[data-tab=maps] .sftp-row', {
      has: page.locator('.sftp-name:text-is("SimpleJsonToJsonTemplate.liquid")'),
    });
    await row.locator('button:text-is("▶ Test")').click();
    // The sample input holds the fields the map prints, not the loop's own members.
    await page.waitForFunction(() => document.querySelector('textarea.maps-tester-area')?.value.includes('"content"'));
    const sample = JSON.parse(await page.inputValue('textarea.maps-tester-area'));
    assert.deepEqual(Object.keys(sample.content), ['firstName', 'phone']);
    assert.equal(sample.forloop, undefined);

    const input = JSON.parse(readFileSync(join(docs, 'input.json'), 'utf8'));
    await page.fill('textarea.maps-tester-area', JSON.stringify({ content: input }));
    await page.click('[data-tab=maps] button:text-is("▶ Run")');
    await page.waitForFunction(() => document.querySelector('pre.maps-tester-area')?.textContent !== '');
    const output = await page.textContent('pre.maps-tester-area');
    assert.equal(await page.locator('pre.maps-tester-err').count(), 0, output);
    assert.deepEqual(JSON.parse(output), JSON.parse(readFileSync(join(docs, 'expected.json'), 'utf8')));
    assert.equal(await page.textContent('.maps-tester-engine'), '✓ Corvane Liquid 1.0 + DotLiquid filters');
    await page.screenshot({ path: join(shots, 'maps-device-list.png') });
  });
});
