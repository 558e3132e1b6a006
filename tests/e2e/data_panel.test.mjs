// The data panel mounted alone (tests/e2e/app/data_panel_app.cpp) in headless Chromium:
// its chips and panes, and the Maps tab on a fixture tree and on a corpus project, with
// the built-in engine, with the stand-in `dotnet` (tests/peers/fake-dotnet) and with a
// `dotnet` whose render never ends.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const shots = '/tmp/shots/datapanel';
const source = process.env.CORVANE_SOURCE_DIR;
const fakeDotnet = join(source, 'tests/peers/fake-dotnet');
const corpus = join(source, '../shared/corpus/logicappunit-samples');
// A PATH without any `dotnet`: the system's folders only.
const plainPath = '/usr/local/bin:/usr/bin:/bin';

// b.liquid, A.xslt, a.liquid at the top, Maps/Order.xsl below, and a workflow whose
// Liquid action sits in a switch case.
function makeTree() {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-maps-'));
  writeFileSync(join(dir, 'b.liquid'), 'B {{ name }}');
  writeFileSync(join(dir, 'A.xslt'), '<xsl:stylesheet version="1.0"/>');
  writeFileSync(join(dir, 'a.liquid'), 'Order {{ order.id }} costs {{ order.total }}');
  mkdirSync(join(dir, 'Maps'));
  writeFileSync(join(dir, 'Maps', 'Order.xsl'), '<xsl:stylesheet version="1.0"/>');
  mkdirSync(join(dir, 'route-orders'));
  writeFileSync(
    join(dir, 'route-orders', 'workflow.json'),
    JSON.stringify({
      definition: {
        actions: {
          Route: {
            type: 'Switch',
            cases: { Eu: { actions: { Transform: { type: 'Liquid', inputs: { map: { name: 'a' } } } } } },
            default: { actions: {} },
          },
        },
      },
    })
  );
  return dir;
}

async function openMaps(prog, context) {
  const page = await openPage(context, prog.urls[0]);
  await page.click('.db-tab:text-is("🔄 Maps")');
  await page.waitForSelector('[data-tab=maps] .db-section');
  return page;
}

const rows = (page) =>
  page.$$eval('[data-tab=maps] .sftp-row', (els) =>
    els.map((r) => ({
      name: r.querySelector('.sftp-name').textContent,
      folder: r.querySelector('.maps-folder')?.textContent ?? '',
      icon: r.querySelector('.sftp-row-header > span').textContent,
      test: !!r.querySelector('button[title="Test this template"]'),
      users: [...r.querySelectorAll('.wf-chip')].map((c) => c.textContent),
    }))
  );

// The chips' labels as the panel's table has them, in its order (the app prints them).
const tableLabels = () => {
  const r = spawnSync(process.env.CORVANE_DATA_PANEL_APP, ['--tab-labels'], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n').filter((l) => l);
};

const row = (page, name) =>
  page.locator('[data-tab=maps] .sftp-row', { has: page.locator(`.sftp-name:text-is("${name}")`) });

describe('data panel in the page', () => {
  let browser, context, tree;
  const progs = [];
  const start = async (env) => {
    const prog = await startProgram(process.env.CORVANE_DATA_PANEL_APP, { env });
    progs.push(prog);
    return prog;
  };
  before(async () => {
    mkdirSync(shots, { recursive: true });
    tree = makeTree();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 900, height: 760 } });
  });
  after(async () => {
    await browser?.close();
    for (const p of progs) await p.stop();
    rmSync(tree, { recursive: true, force: true });
  });

  test('the Maps tab lists the maps in byte order, with folders, users and the built-in engine', async () => {
    const prog = await start({ CORVANE_DP_WORKSPACE: tree, PATH: plainPath });
    const page = await openPaged(prog);
    assert.deepEqual(await page.$$eval('.db-tab', (els) => els.map((e) => e.textContent)), tableLabels());
    assert.equal(await page.getAttribute('[data-tab=blob]', 'class'), 'tab-pane hidden');
    assert.equal(await page.getAttribute('[data-tab=maps]', 'class'), 'tab-pane');
    assert.deepEqual(await rows(page), [
      { name: 'A.xslt', folder: '', icon: '📄', test: false, users: [] },
      { name: 'Order.xslt', folder: 'Maps', icon: '📄', test: false, users: [] },
      { name: 'a.liquid', folder: '', icon: '🔄', test: true, users: ['route-orders'] },
      { name: 'b.liquid', folder: '', icon: '🔄', test: true, users: [] },
    ]);
    assert.equal(
      await page.getAttribute('[data-tab=maps] .sftp-name:text-is("Order.xslt")', 'title'),
      join(tree, 'Maps', 'Order.xsl')
    );
    assert.equal(await row(page, 'b.liquid').locator('.sftp-details').count(), 0, 'no users, no tester: no details');
    assert.match(await page.textContent('[data-tab=maps] .db-section-title'), /🔄 Maps4 file\(s\)/);
    await page.waitForFunction(() => document.querySelector('.maps-engine').textContent.includes('install .NET'));
    assert.equal(await page.textContent('.maps-engine'), 'Corvane Liquid 1.0 — install .NET for DotLiquid');

    // ▶ Test fills the sample input; ▶ Run renders it with the built-in engine.
    await row(page, 'a.liquid').locator('button:text-is("▶ Test")').click();
    await page.waitForFunction(() => document.querySelector('.maps-tester-area')?.value.includes('"order"'));
    const sample = JSON.parse(await page.inputValue('textarea.maps-tester-area'));
    assert.deepEqual(Object.keys(sample.order).sort(), ['id', 'total']);
    assert.equal(
      await row(page, 'a.liquid').locator('button:text-is("▶ Test")').getAttribute('class'),
      'btn btn-run btn-small'
    );
    await page.fill('textarea.maps-tester-area', '{"order": {"id": "A-7", "total": 12.5}}');
    await page.click('[data-tab=maps] button:text-is("▶ Run")');
    await page.waitForFunction(() => document.querySelector('pre.maps-tester-area').textContent !== '');
    assert.equal(await page.textContent('pre.maps-tester-area'), 'Order A-7 costs 12.5');
    assert.equal(await page.textContent('.maps-tester-engine'), '✓ Corvane Liquid 1.0 + DotLiquid filters');
    for (const theme of ['dark', 'light']) {
      await page.screenshot({ path: join(shots, `maps-tab-${theme}.png`) });
      await page.click('#toggle-theme');
    }

    // An empty input is an error shown in the error style, and the engine line goes.
    await page.fill('textarea.maps-tester-area', '');
    await page.click('[data-tab=maps] button:text-is("▶ Run")');
    await page.waitForSelector('pre.maps-tester-err');
    assert.match(await page.textContent('pre.maps-tester-area'), /^Invalid JSON input: /);
    assert.equal(await page.locator('.maps-tester-engine').count(), 0);
    await page.screenshot({ path: join(shots, 'maps-tab-error-dark.png') });

    // Switching tabs keeps the tester; closing it keeps nothing open.
    await page.click('.db-tab:text-is("🛢 SQL")');
    await page.waitForFunction(() => document.querySelector('[data-tab=maps]').className === 'tab-pane hidden');
    await page.click('.db-tab:text-is("🔄 Maps")');
    assert.equal(await page.locator('.maps-tester').count(), 1);
    await row(page, 'a.liquid').locator('button:text-is("▶ Test")').click();
    await page.waitForFunction(() => !document.querySelector('.maps-tester'));
    await page.close();
  });

  test(
    'the corpus project lists its XSLT map under its folder',
    { skip: !existsSync(corpus) && 'corpus missing' },
    async () => {
      const prog = await start({ CORVANE_DP_WORKSPACE: corpus, PATH: plainPath });
      const page = await openPaged(prog);
      const listed = await rows(page);
      assert.ok(
        listed.some(
          (r) => r.name === 'CustomerCampaignToCampaignRequest.xslt' && r.folder === 'Artifacts/Maps' && r.icon === '📄'
        ),
        JSON.stringify(listed)
      );
      await page.close();
    }
  );

  test('with the stand-in dotnet the label and a run name DotLiquid', async () => {
    const prog = await start({ CORVANE_DP_WORKSPACE: tree, PATH: `${fakeDotnet}:${plainPath}` });
    const page = await openPaged(prog);
    await page.waitForFunction(() => document.querySelector('.maps-engine').textContent.startsWith('✓'));
    assert.equal(await page.textContent('.maps-engine'), '✓ DotLiquid via dotnet-script');
    await row(page, 'b.liquid').locator('button:text-is("▶ Test")').click();
    await page.waitForFunction(() => document.querySelector('textarea.maps-tester-area')?.value.includes('name'));
    await page.click('[data-tab=maps] button:text-is("▶ Run")');
    await page.waitForSelector('.maps-tester-engine');
    assert.equal(await page.textContent('.maps-tester-engine'), '✓ DotLiquid via dotnet');
    assert.equal(await page.textContent('pre.maps-tester-area'), 'dotnet rendered: B {{ name }}');
    await page.screenshot({ path: join(shots, 'maps-tab-dotnet-dark.png') });
    await page.close();
  });

  test('a dotnet render that never ends leaves the window answering and the built-in engine renders', async () => {
    const prog = await start({
      CORVANE_DP_WORKSPACE: tree,
      PATH: `${fakeDotnet}:${plainPath}`,
      FAKE_DOTNET_RUN_HANG: '1',
      CORVANE_DP_RENDER_LIMIT_MS: '3000',
    });
    const page = await openPaged(prog);
    await page.waitForFunction(() => document.querySelector('.maps-engine').textContent.startsWith('✓'));
    await row(page, 'b.liquid').locator('button:text-is("▶ Test")').click();
    await page.waitForFunction(() => document.querySelector('textarea.maps-tester-area')?.value.includes('name'));
    await page.fill('textarea.maps-tester-area', '{"name": "Ann"}');
    await page.click('[data-tab=maps] button:text-is("▶ Run")');
    // While the render waits on dotnet, clicks elsewhere are answered.
    for (let i = 1; i <= 3; i++) {
      await page.click('#ping');
      await page.waitForFunction((n) => document.getElementById('ping').textContent === String(n), i);
    }
    assert.equal(await page.textContent('pre.maps-tester-area'), '', 'the render is still waiting');
    await page.waitForSelector('.maps-tester-engine', { timeout: 30000 });
    assert.equal(await page.textContent('pre.maps-tester-area'), 'B Ann');
    assert.equal(await page.textContent('.maps-tester-engine'), '✓ Corvane Liquid 1.0 + DotLiquid filters');
    await page.close();
  });

  test("the panel's header on the Blob tab of a project without maps", async () => {
    const empty = mkdtempSync(join(tmpdir(), 'corvane-nomaps-'));
    try {
      const prog = await start({ CORVANE_DP_WORKSPACE: empty, PATH: plainPath });
      const page = await openPage(context, prog.urls[0]);
      assert.equal(await page.textContent('.db-panel-title'), '🔌 Connectors');
      assert.equal(await page.textContent('.db-panel-header .btn.btn-small'), '📌 Setup local override');
      assert.equal(
        await page.locator('.db-panel-header .btn-run').count(),
        0,
        'no Save on a Blob tab without connections'
      );
      await page.click('.db-tab:text-is("🔄 Maps")');
      await page.waitForSelector(
        '[data-tab=maps] .empty-state:text-is("No .liquid / .xslt files found under this directory.")'
      );
      assert.equal(await page.locator('.db-panel-header .btn-run').count(), 1);
      await page.screenshot({ path: join(shots, 'data-panel-empty-dark.png') });
      await page.close();
    } finally {
      rmSync(empty, { recursive: true, force: true });
    }
  });

  async function openPaged(prog) {
    return openMaps(prog, context);
  }
});
