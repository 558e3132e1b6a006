// The run detail view (tests/e2e/app/run_detail_app.cpp) in headless Chromium against the
// stand-in management host and npm's storage emulator with its debug log, both on free
// ports: run blocks with their own run's actions, a loop's iterations with one listing
// that fails, a child's inputs and outputs, the storage requests made during a run, the
// analysis bar's chips, Flush and the live state.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { launchBrowser, openPage, startAndReadLine, startProgram } from './lib.mjs';

const src = process.env.CORVANE_SOURCE_DIR;
const shots = process.env.CORVANE_SHOTS || join(tmpdir(), 'corvane-shots', 'rundetail');
const require = createRequire(join(src, 'package.json'));
const { BlobServiceClient, StorageSharedKeyCredential } = require('@azure/storage-blob');
const ACCOUNT_KEY = 'Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==';

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const ordersWorkflow = JSON.stringify(
  {
    definition: {
      triggers: {
        manual: {
          type: 'Request',
          kind: 'Http',
          inputs: { schema: { type: 'object', properties: { orderId: { type: 'string' } } } },
        },
      },
      actions: {
        For_each: {
          type: 'Foreach',
          foreach: "@triggerBody()?['lines']",
          actions: { Compose: { type: 'Compose', inputs: '@item()' } },
        },
        Save_order: {
          type: 'ServiceProvider',
          runAfter: { For_each: ['Succeeded'] },
          inputs: {
            parameters: { storedProcedureName: 'dbo.usp_SaveOrder', storedProcedureParameters: { OrderId: '@x' } },
            serviceProviderConfiguration: {
              connectionName: 'sql',
              operationId: 'executeStoredProcedure',
              serviceProviderId: '/serviceProviders/sql',
            },
          },
        },
      },
    },
    kind: 'Stateful',
  },
  null,
  2
);

const storageWorkflow = JSON.stringify(
  {
    definition: {
      triggers: { manual: { type: 'Request', kind: 'Http' } },
      actions: {
        Note: { type: 'Compose', inputs: '<b>not markup</b>' },
        // The containers whose requests belong to its runs: one it writes, one it reads.
        Save: {
          type: 'ServiceProvider',
          runAfter: { Note: ['Succeeded'] },
          inputs: {
            parameters: { containerName: 'flows', blobName: 'run1.json', content: '@triggerBody()' },
            serviceProviderConfiguration: {
              connectionName: 'AzureBlob',
              operationId: 'uploadBlob',
              serviceProviderId: '/serviceProviders/AzureBlob',
            },
          },
        },
        Load: {
          type: 'ServiceProvider',
          runAfter: { Save: ['Succeeded'] },
          inputs: {
            parameters: { containerName: 'missing', blobName: 'x.txt' },
            serviceProviderConfiguration: {
              connectionName: 'AzureBlob',
              operationId: 'readBlob',
              serviceProviderId: '/serviceProviders/AzureBlob',
            },
          },
        },
      },
    },
    kind: 'Stateful',
  },
  null,
  2
);

const t = (s) => `2026-01-10T10:00:${String(s).padStart(2, '0')}.000Z`;
const act = (name, status, s0, s1, extra = {}) => ({
  name,
  properties: { status, startTime: t(s0), endTime: t(s1), ...extra },
});

const ordersScenario = {
  workflows: [
    { name: 'orders', triggers: { manual: { type: 'Request' } }, health: { state: 'Healthy' } },
    { name: 'storage', triggers: { manual: { type: 'Request' } }, health: { state: 'Healthy' } },
  ],
  runs: {
    orders: [
      { name: 'run1', properties: { status: 'Failed', startTime: t(10), endTime: t(20) } },
      { name: 'run0', properties: { status: 'Succeeded', startTime: t(0), endTime: t(5) } },
    ],
  },
  actions: {
    'orders/run1': [
      act('For_each', 'Failed', 10, 18, {
        type: 'Foreach',
        error: { code: 'ActionFailed', message: 'An action failed.' },
      }),
      act('Save_order', 'Skipped', 18, 18, { type: 'ServiceProvider' }),
    ],
    'orders/run0': [act('Init', 'Succeeded', 0, 1, { type: 'Compose' })],
    'orders/run1/For_each/000000': [act('Compose', 'Succeeded', 10, 11, { type: 'Compose' })],
    'orders/run1/For_each/000002': [
      act('Compose', 'Failed', 12, 14, {
        type: 'Compose',
        error: { code: 'BadRequest', message: 'third iteration broke' },
      }),
    ],
  },
  repetitions: {
    'orders/run1/For_each': [
      { name: '000000', properties: { status: 'Succeeded' } },
      { name: '000001', properties: { status: 'Failed' } },
      { name: '000002', properties: { status: 'Failed' } },
    ],
  },
  action_docs: {
    'orders/run1/Compose/000000': {
      name: 'Compose',
      properties: {
        status: 'Succeeded',
        inputsLink: { uri: '{origin}/links/in0' },
        outputsLink: { uri: '{origin}/links/out0' },
      },
    },
  },
  links: { in0: { body_json: { item: 'line-0' } }, out0: { body_json: { composed: 'zero <b>not markup</b>' } } },
  routes: [
    {
      method: 'GET',
      path: '/workflows/orders/runs/run1/actions/For_each/repetitions/000001/actions',
      status: 500,
      body_json: { error: { code: 'InternalServerError', message: 'repetition listing failed' } },
    },
  ],
};

describe('The run detail view', () => {
  let prog, browser, context, dir, mgmt, mgmtPort, azurite, blobPort, debugLog;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    dir = mkdtempSync(join(tmpdir(), 'corvane-rundetail-'));
    const project = join(dir, 'ws', 'logic_apps');
    mkdirSync(join(project, 'orders'), { recursive: true });
    mkdirSync(join(project, 'storage'), { recursive: true });
    writeFileSync(join(project, 'orders', 'workflow.json'), ordersWorkflow);
    writeFileSync(join(project, 'storage', 'workflow.json'), storageWorkflow);
    writeFileSync(join(dir, 'scenario.json'), JSON.stringify(ordersScenario));
    mgmt = await startAndReadLine('/usr/bin/python3', [
      join(src, 'tests/peers/mgmt_host/mgmt_host.py'),
      '--scenario',
      join(dir, 'scenario.json'),
    ]);
    mgmtPort = mgmt.line.split(' ')[1];

    blobPort = await freePort();
    debugLog = join(dir, 'azurite', 'debug.log');
    mkdirSync(join(dir, 'azurite'), { recursive: true });
    azurite = spawn(
      process.execPath,
      [
        join(src, 'node_modules/azurite/dist/src/blob/main.js'),
        '--blobHost',
        '127.0.0.1',
        '--blobPort',
        String(blobPort),
        '-l',
        join(dir, 'azurite'),
        '-d',
        debugLog,
        '--skipApiVersionCheck',
      ],
      { stdio: ['ignore', 'pipe', 'inherit'] }
    );
    await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error(`azurite did not start: ${out}`)), 60000);
      azurite.stdout.on('data', (d) => {
        out += d;
        if (out.includes('successfully listens')) {
          clearTimeout(timer);
          resolve();
        }
      });
      azurite.on('exit', (code) => reject(new Error(`azurite exited with ${code}`)));
    });

    prog = await startProgram(process.env.CORVANE_RUN_DETAIL_APP, {
      env: {
        CORVANE_RD_MGMT_BASE: `http://127.0.0.1:${mgmtPort}/runtime/webhooks/workflow/api/management`,
        CORVANE_RD_WORKSPACE: join(dir, 'ws'),
        CORVANE_RD_DEBUG_LOG: debugLog,
      },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  });
  after(async () => {
    if (prog && prog.child.exitCode !== null) console.error(`program ended: ${prog.stderr}`);
    await browser?.close();
    await prog?.stop();
    mgmt?.child.kill('SIGTERM');
    // The emulator's graceful stop can wait on idle connections for minutes: a short
    // grace, then it is ended.
    if (azurite && azurite.exitCode === null) {
      const gone = new Promise((r) => azurite.once('exit', r));
      azurite.kill('SIGTERM');
      const timer = setTimeout(() => azurite.kill('SIGKILL'), 5000);
      await gone;
      clearTimeout(timer);
    }
    rmSync(dir, { recursive: true, force: true });
  });

  const block = (run) => `.run-block:has(.run-header span:text-is("${run}"))`;
  const row = (name) => `.action-row:has(.action-name:text-is("${name}"))`;

  async function pick(page, name) {
    await page.waitForSelector(`.pick-workflow[data-name="${name}"]`, { timeout: 30000 });
    await page.click(`.pick-workflow[data-name="${name}"]`);
    await page.waitForSelector(`#detail-header h2:text-is("${name}")`);
  }

  test('each run shows its own actions, and a loop lists its iterations with the one that failed to list', async () => {
    const page = await openPage(context, prog.urls[0]);
    await page.waitForSelector('#detail-header h2:text-is("Select a workflow")');
    assert.equal(await page.isDisabled('button:text-is("▶ Trigger")'), true);
    await pick(page, 'orders');
    await page.click('.detail-tab:text-is("▶ Run")');
    await page.waitForFunction(() => document.querySelectorAll('.run-block').length === 2, null, { timeout: 30000 });
    await page.waitForSelector(`${block('run0')} ${row('Init')}`, { timeout: 30000 });
    await page.waitForSelector(`${block('run1')} ${row('For_each')}`, { timeout: 30000 });
    assert.equal(await page.$$eval(`${block('run0')} .action-row`, (e) => e.length), 1);
    assert.equal(await page.textContent(`${block('run1')} .run-failure-summary`), '❌ For_eachAn action failed.');

    await page.click(`${block('run1')} ${row('For_each')} .action-expand`);
    await page.waitForSelector(`${block('run1')} ${row('[2] Compose')}`, { timeout: 30000 });
    const names = await page.$$eval(`${block('run1')} .action-name`, (els) => els.map((e) => e.textContent));
    assert.deepEqual(names, ['For_each', '[0] Compose', '[2] Compose', 'Save_order']);
    const listing = await page.textContent(`${block('run1')} .action-listing-error`);
    assert.match(
      listing,
      /^Iteration \[1\] 000001: its actions could not be listed — InternalServerError: repetition listing failed$/
    );
    assert.equal(await page.getAttribute(`${block('run1')} .action-listing-error`, 'style'), 'padding-left:18px');
    const errors = await page.$$eval(`${block('run1')} .action-error:not(.action-listing-error)`, (els) =>
      els.map((e) => e.textContent)
    );
    assert.ok(errors.includes('third iteration broke'), JSON.stringify(errors));
    assert.equal(await page.getAttribute(`${block('run1')} ${row('[0] Compose')}`, 'style'), 'padding-left:18px');

    // The child's inputs and outputs come from the repetition it ran in, under its own name.
    await page.click(`${block('run1')} ${row('[0] Compose')} .action-detail-btn[title="Show input / output"]`);
    await page.waitForFunction(
      () => [...document.querySelectorAll('.action-detail-pre')].some((e) => e.textContent.includes('composed')),
      null,
      { timeout: 30000 }
    );
    const detail = await page.$$eval('.action-detail-pre', (els) => els.map((e) => e.textContent).join('\n'));
    assert.match(detail, /"item": "line-0"/);
    assert.match(detail, /"composed": "zero <b>not markup<\/b>"/);
    assert.equal(await page.$$eval('.action-detail-pre b', (e) => e.length), 0, 'the detail is text, not markup');
    const requests = await (await fetch(`http://127.0.0.1:${mgmtPort}/__control__/requests`)).json();
    const paths = requests.map((r) => r.path);
    assert.ok(
      paths.some((p) => p.endsWith('/runs/run1/actions/Compose/repetitions/000000')),
      JSON.stringify(paths)
    );
    assert.ok(!paths.some((p) => p.includes('%5B')), 'no request names the display prefix');
    await page.screenshot({ path: join(shots, 'run-detail-loop-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.className === 'light');
    await page.screenshot({ path: join(shots, 'run-detail-loop-light.png') });
    await page.click('#toggle-theme');
    await page.close();
  });

  test('the analysis bar shows the trigger and procedure chips; Flush empties the history; live disables Trigger', async () => {
    const page = await openPage(context, prog.urls[0]);
    await pick(page, 'orders');
    await page.waitForSelector('.wf-analysis-bar .wf-chip-http .wf-chip-payload-btn', { timeout: 30000 });
    assert.equal(await page.getAttribute('.wf-analysis-bar .wf-chip-http', 'title'), 'HTTP trigger');
    assert.equal(await page.textContent('.wf-analysis-bar .wf-chip-sql .wf-name'), 'dbo.usp_SaveOrder');
    assert.equal(
      await page.getAttribute('.wf-analysis-bar .wf-chip-sql', 'title'),
      'Calls stored procedure: dbo.usp_SaveOrder'
    );
    assert.equal(
      await page.getAttribute('.wf-chip-sql span[title^="Probing"]', 'title'),
      'Probing local SQL for: dbo.usp_SaveOrder'
    );
    await page.click('.wf-chip-http .wf-chip-payload-btn');
    await page.waitForSelector('.wf-payload-popover .wf-payload-code');
    assert.match(await page.textContent('.wf-payload-popover .wf-payload-code'), /"orderId"/);
    await page.click('.wf-chip-sql .wf-chip-payload-btn');
    await page.waitForSelector('.wf-payload-popover span:text-is("Stub DDL — dbo.usp_SaveOrder")');

    await page.screenshot({ path: join(shots, 'run-detail-bar-dark.png') });

    await page.click('.detail-tab:text-is("▶ Run")');
    await page.waitForFunction(() => document.querySelectorAll('.run-block').length === 2, null, { timeout: 30000 });
    await page.click('button:text-is("⊘ Flush")');
    await page.waitForSelector('#runs .empty-state:text-is("No runs yet. Click ▶ to trigger the workflow.")');

    await page.click('#toggle-live');
    await page.waitForSelector('.live-badge:text-is("● LIVE")');
    assert.equal(await page.isDisabled('button:text-is("▶ Trigger")'), true);
    assert.equal(await page.isDisabled('button:text-is("⟳ Refresh")'), true);
    assert.equal(await page.isDisabled('button:text-is("⊘ Flush")'), false);
    await page.click('#toggle-live');
    await page.waitForFunction(() => !document.querySelector('.live-badge'));
    await page.click('button:text-is("▶ Trigger")');
    await page.waitForSelector('#dialog:text-is("dialog:orders")');
    await page.close();
  });

  // Every state the source view goes through, recorded by the page from its first
  // paint: the title shown, the source's text and whether it is highlighted.
  const recordSource = () => {
    window.__sourceStates = [];
    const note = () => {
      const h2 = document.querySelector('#detail-header h2');
      const pre = document.getElementById('source-pre');
      if (!h2 || !pre) return;
      const state = {
        title: h2.textContent,
        text: pre.textContent,
        highlighted: !!pre.querySelector('[class^="hljs-"]'),
      };
      const last = window.__sourceStates[window.__sourceStates.length - 1];
      if (!last || last.title !== state.title || last.text !== state.text || last.highlighted !== state.highlighted)
        window.__sourceStates.push(state);
    };
    document.addEventListener('DOMContentLoaded', () => {
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  };

  test("the source shows as escaped text, then highlighted, and always under its own workflow's name", async () => {
    const page = await context.newPage();
    await page.addInitScript(recordSource);
    await page.goto(prog.urls[0]);
    await pick(page, 'orders');
    await page.click('.detail-tab:text-is("⟨/⟩ Source")');
    await page.waitForSelector('#source-pre .hljs-attr', { timeout: 30000 });
    assert.match(await page.textContent('#source-pre'), /"storedProcedureName": "dbo.usp_SaveOrder"/);
    // The highlighter came from the program's own assets. The session keeps the markup it
    // last made, so this page may show it before its own copy of the script has loaded.
    await page.waitForFunction(() => window.hljs, null, { timeout: 30000 });
    assert.equal(await page.evaluate(() => window.hljs.versionString), '11.9.0');
    assert.match(await page.getAttribute('#hljs-css', 'href'), /styles\/github-dark\.min\.css$/);
    await page.waitForSelector('.outline-rail .outline-rail-header:text-is("Outline")');
    await page.screenshot({ path: join(shots, 'run-detail-source-dark.png') });

    await pick(page, 'storage');
    await page.waitForSelector('#source-pre .hljs-attr', { timeout: 30000 });
    await page.waitForFunction(() => document.getElementById('source-pre').textContent.includes('"Note"'));
    // The markup in a value is text, also once highlighted.
    assert.match(await page.textContent('#source-pre'), /"inputs": "<b>not markup<\/b>"/);
    assert.equal(await page.$$eval('#source-pre b', (e) => e.length), 0);
    await page.click('#toggle-theme');
    await page.waitForFunction(
      () => (document.getElementById('hljs-css').getAttribute('href') || '').endsWith('/github.min.css'),
      null,
      { timeout: 30000 }
    );
    await page.waitForSelector('#source-pre .hljs-attr', { timeout: 30000 });
    await page.screenshot({ path: join(shots, 'run-detail-source-light.png') });
    await page.click('#toggle-theme');
    await pick(page, 'orders');
    await page.waitForFunction(
      () =>
        document.getElementById('source-pre').textContent.includes('For_each') &&
        document.querySelector('#source-pre .hljs-attr'),
      null,
      { timeout: 30000 }
    );

    // The program's session outlives the page, and keeps the markup last made; a workflow
    // selected after another shows its plain text first.
    const states = await page.evaluate(() => window.__sourceStates);
    const firstStorage = states.findIndex((st) => st.title === 'storage' && st.text.includes('"Note"'));
    assert.ok(firstStorage > 0, JSON.stringify(states.slice(0, 5)));
    assert.equal(states[firstStorage].highlighted, false, 'plain text shows before the highlight arrives');
    assert.ok(states.slice(firstStorage).some((st) => st.title === 'storage' && st.highlighted));
    const lastStorage = states.findLastIndex((st) => st.title === 'storage');
    const backToOrders = states.slice(lastStorage).find((st) => st.title === 'orders' && st.text.includes('For_each'));
    assert.equal(backToOrders.highlighted, false, 'plain text shows before the highlight arrives');
    for (const st of states) {
      if (st.title === 'storage') assert.ok(!st.text.includes('For_each'), "orders' source under storage's name");
      if (st.title === 'orders') assert.ok(!st.text.includes('"Note"'), "storage's source under orders' name");
    }
    await page.close();
  });

  test("without the highlighter the source stays plain escaped text, and never another workflow's", async () => {
    const page = await context.newPage();
    await page.route('**/highlight.min.js', (route) => route.abort());
    await page.goto(prog.urls[0]);
    await pick(page, 'storage');
    await page.click('.detail-tab:text-is("⟨/⟩ Source")');
    await page.waitForFunction(
      () => (document.getElementById('source-pre')?.textContent || '').includes('"Note"'),
      null,
      { timeout: 30000 }
    );
    const plain = async () => {
      assert.match(await page.textContent('#source-pre'), /"inputs": "<b>not markup<\/b>"/);
      assert.ok(!(await page.textContent('#source-pre')).includes('For_each'));
      assert.equal(await page.$$eval('#source-pre b, #source-pre span', (e) => e.length), 0);
    };
    await plain();
    // The highlighter's failure is what the page answered; the text stays as it is.
    await page.waitForFunction(() => document.getElementById('hljs-js'), null, { timeout: 30000 });
    await plain();
    await pick(page, 'orders');
    await page.waitForFunction(() => document.getElementById('source-pre').textContent.includes('For_each'), null, {
      timeout: 30000,
    });
    assert.ok(!(await page.textContent('#source-pre')).includes('"Note"'));
    await pick(page, 'storage');
    await page.waitForFunction(() => document.getElementById('source-pre').textContent.includes('"Note"'), null, {
      timeout: 30000,
    });
    await plain();
    await page.close();
  });

  test("a run window shows the storage requests made during it, without the runtime's table polling", async () => {
    const svc = new BlobServiceClient(
      `http://127.0.0.1:${blobPort}/devstoreaccount1`,
      new StorageSharedKeyCredential('devstoreaccount1', ACCOUNT_KEY)
    );
    await new Promise((r) => setTimeout(r, 5));
    const start = new Date().toISOString();
    const flows = svc.getContainerClient('flows');
    await flows.create();
    await flows.getBlockBlobClient('run1.json').upload('{"a":1}', 7);
    await assert.rejects(
      svc.getContainerClient('missing').getBlockBlobClient('x.txt').download(),
      (e) => e.statusCode === 404
    );
    // The workflow runtime's own table polling, as the emulator's access log shows it.
    appendFileSync(
      debugLog,
      `${new Date().toISOString()} 127.0.0.1 - - "GET /devstoreaccount1/flows(PartitionKey='p') HTTP/1.1" 200 -\n`
    );
    await new Promise((r) => setTimeout(r, 5));
    const end = new Date().toISOString();
    assert.ok(existsSync(debugLog));
    const scenario = { ...ordersScenario };
    scenario.runs = {
      ...ordersScenario.runs,
      storage: [{ name: 'runS', properties: { status: 'Succeeded', startTime: start, endTime: end } }],
    };
    const res = await fetch(`http://127.0.0.1:${mgmtPort}/__control__/scenario`, {
      method: 'POST',
      body: JSON.stringify(scenario),
    });
    assert.equal(res.status, 200);

    const page = await openPage(context, prog.urls[0]);
    await pick(page, 'storage');
    await page.click('.detail-tab:text-is("▶ Run")');
    await page.waitForSelector(`${block('runS')} .az-events-strip.error .az-events-body`, { timeout: 60000 });
    const header = await page.textContent(`${block('runS')} .az-events-header`);
    assert.match(header, /^▼📦 Storage events \(\d+\) — ⚠ errors$/);
    const lines = await page.$$eval(`${block('runS')} .az-event-line`, (els) =>
      els.map((e) => [e.className, e.textContent])
    );
    const texts = lines.map((l) => l[1]);
    assert.ok(
      texts.some((x) => / PUT flows → 201 $/.test(x)),
      JSON.stringify(texts)
    );
    assert.ok(
      texts.some((x) => / PUT flows\/run1\.json → 201 $/.test(x)),
      JSON.stringify(texts)
    );
    const missing = lines.find((l) => / GET missing\/x\.txt → 404 ContainerNotFound$/.test(l[1]));
    assert.ok(missing, JSON.stringify(texts));
    assert.equal(missing[0], 'az-event-line error');
    assert.ok(!texts.some((x) => x.includes('PartitionKey')), "the runtime's table polling is left out");
    await page.screenshot({ path: join(shots, 'run-detail-storage-dark.png') });
    await page.close();
  });
});
