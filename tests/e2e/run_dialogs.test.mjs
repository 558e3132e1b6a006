// The Run dialog and the readiness gate in the page (tests/e2e/app/run_dialogs_app.cpp):
// a project whose workflow uses a connection with an empty setting and a blob connection
// still pointing at a cloud account. The ▶ opens the dialog with the remembered body; the
// confirm opens the gate; "Set up local files" repairs the files and says what it did;
// with a read-only local.settings.json the repair reports the failure and nothing runs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const shots = process.env.CORVANE_SHOTS || join(tmpdir(), 'corvane-shots');
const SECRET = 'c2VjcmV0LWtleS1ub3QtZm9yLWV5ZXM=';
const CLOUD_BLOB = `DefaultEndpointsProtocol=https;AccountName=ordersprod;AccountKey=${SECRET};EndpointSuffix=core.windows.net`;
const REMEMBERED = '{\n  "orderId": "A-17",\n  "note": "remembered"\n}';

const settings = JSON.stringify(
  {
    IsEncrypted: false,
    Values: {
      AzureWebJobsStorage: 'UseDevelopmentStorage=true',
      FUNCTIONS_WORKER_RUNTIME: 'node',
      serviceBus_connectionString: '',
      AzureBlob_connectionString: CLOUD_BLOB,
    },
  },
  null,
  2
);

const connections = JSON.stringify(
  {
    serviceProviderConnections: {
      serviceBus: {
        parameterValues: { connectionString: "@appsetting('serviceBus_connectionString')" },
        serviceProvider: { id: '/serviceProviders/serviceBus' },
      },
      AzureBlob: {
        parameterValues: { connectionString: "@appsetting('AzureBlob_connectionString')" },
        serviceProvider: { id: '/serviceProviders/AzureBlob' },
      },
    },
  },
  null,
  2
);

const workflow = JSON.stringify(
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
        Send: {
          type: 'ServiceProvider',
          inputs: { serviceProviderConfiguration: { connectionName: 'serviceBus', operationId: 'sendMessage' } },
        },
        Save: {
          type: 'ServiceProvider',
          runAfter: { Send: ['Succeeded'] },
          inputs: { serviceProviderConfiguration: { connectionName: 'AzureBlob', operationId: 'uploadBlob' } },
        },
      },
    },
    kind: 'Stateful',
  },
  null,
  2
);

describe('Run dialog and readiness gate in the page', () => {
  let prog, browser, context, page, dir, ws, config;
  const file = (name) => join(ws, name);
  const resetProject = () => {
    try {
      chmodSync(file('local.settings.json'), 0o644);
    } catch {
      /* not there yet */
    }
    writeFileSync(file('local.settings.json'), settings);
    rmSync(file('connections.local.json'), { force: true });
    rmSync(file('.gitignore'), { force: true });
  };

  before(async () => {
    mkdirSync(shots, { recursive: true });
    dir = mkdtempSync(join(tmpdir(), 'corvane-rundialogs-'));
    ws = join(dir, 'OrderFlow');
    mkdirSync(join(ws, 'receive-order'), { recursive: true });
    writeFileSync(file('connections.json'), connections);
    writeFileSync(join(ws, 'receive-order', 'workflow.json'), workflow);
    writeFileSync(file('host.json'), '{"version": "2.0"}');
    resetProject();
    config = join(dir, 'config');
    mkdirSync(join(config, 'corvane'), { recursive: true });
    writeFileSync(
      join(config, 'corvane', 'config.json'),
      JSON.stringify(
        {
          recent_dirs: [ws],
          workspace_links: {},
          last_payloads: { [ws]: { 'receive-order': REMEMBERED } },
        },
        null,
        2
      )
    );
    prog = await startProgram(process.env.CORVANE_RUN_DIALOGS_APP, {
      env: { CORVANE_RD_WORKSPACE: ws, XDG_CONFIG_HOME: config },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1280, height: 760 } });
    page = await openPage(context, prog.urls[0]);
    await page.waitForFunction(() => document.querySelectorAll('#workflows .workflow-item').length === 1, null, {
      timeout: 60000,
    });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    try {
      chmodSync(file('local.settings.json'), 0o644);
    } catch {
      /* gone */
    }
    rmSync(dir, { recursive: true, force: true });
  });

  const messages = () => page.$$eval('#log-scroll .log-line span.log-msg', (els) => els.map((e) => e.textContent));
  const classes = () => page.$$eval('#log-scroll .log-line span.log-msg', (els) => els.map((e) => e.className));
  const openDialog = async () => {
    await page.click('#workflows .workflow-item:has(.workflow-name:text-is("receive-order")) .btn-run');
    await page.waitForSelector('#run-dialog #run-dialog-textarea', { timeout: 30000 });
  };
  const confirmToGate = async () => {
    await page.click('#run-dialog-footer .btn-run');
    await page.waitForSelector("#run-dialog-header h3:text-is(\"⚠  'receive-order' isn't ready to run locally\")", {
      timeout: 30000,
    });
  };

  test('▶ opens the dialog with the remembered body; keys stay inside it and Escape closes it', async () => {
    await openDialog();
    assert.equal(await page.textContent('#run-dialog-header h3'), '▶  receive-order');
    assert.equal(
      await page.textContent('.dialog-hint'),
      'HTTP Request trigger — body will be POSTed to the callback URL.'
    );
    assert.equal(await page.textContent('#run-dialog-footer .btn-run'), '▶  Run');
    assert.equal(await page.inputValue('#run-dialog-textarea'), REMEMBERED);
    // The backdrop is beside the dialog, not around it.
    assert.equal(
      await page.evaluate(
        () =>
          document.getElementById('run-dialog').parentElement ===
          document.getElementById('dialog-backdrop').parentElement
      ),
      true
    );
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'run-dialog-textarea');

    // Typing in the middle: the caret stays where the user put it while the dialog and
    // the console below re-render.
    await page.evaluate(() => {
      const t = document.getElementById('run-dialog-textarea');
      t.setSelectionRange(5, 5);
    });
    await page.keyboard.type('abc');
    await page.evaluate(() => document.getElementById('push-line').click());
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#log-scroll .log-msg')].some((e) => e.textContent === 'harness line')
    );
    await page.keyboard.type('d');
    await page.waitForFunction(
      (want) => document.getElementById('run-dialog-textarea').value === want,
      REMEMBERED.slice(0, 5) + 'abcd' + REMEMBERED.slice(5)
    );
    assert.equal(await page.evaluate(() => document.getElementById('run-dialog-textarea').selectionStart), 9);

    for (let i = 0; i < 6; i++) {
      await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
      await page.keyboard.press('Tab');
      assert.equal(
        await page.evaluate(() => document.getElementById('run-dialog').contains(document.activeElement)),
        true
      );
    }
    await page.keyboard.press('Escape');
    await page.waitForSelector('#run-dialog', { state: 'detached' });
    assert.equal(await page.$('#dialog-backdrop'), null);
  });

  test('confirm opens the gate with both sections and no secret; the fix writes, redirects and reports in order', async () => {
    resetProject();
    await openDialog();
    assert.equal(await page.inputValue('#run-dialog-textarea'), REMEMBERED);
    await page.fill('#run-dialog-textarea', '{"orderId": "B-2"}');
    await confirmToGate();
    assert.equal(await page.textContent('#gate-state'), 'open');
    assert.equal(await page.$$eval('#run-dialog', (e) => e.length), 1);
    const headings = await page.$$eval('#run-dialog-body .dialog-label', (els) => els.map((e) => e.textContent));
    assert.deepEqual(headings, [
      'corvane will fill these with local defaults',
      'corvane will redirect these off the cloud → local',
    ]);
    const items = await page.$$eval('#run-dialog-body li', (els) => els.map((e) => e.textContent));
    assert.equal(items.length, 2, JSON.stringify(items));
    assert.match(items[0], /^serviceBus_connectionString → .+ {2}\(connection ‘serviceBus’\)$/);
    assert.equal(
      items[1],
      'AzureBlob_connectionString: DefaultEndpointsProtocol=https;AccountName=ordersprod;AccountKey=***;' +
        'EndpointSuffix=core.windows.net → UseDevelopmentStorage=true'
    );
    assert.ok(!(await page.content()).includes(SECRET), 'no secret in the page');
    await page.waitForFunction(() => document.getElementById('run-dialog').contains(document.activeElement));
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Set up local files');
    await page.screenshot({ path: join(shots, 'run-gate-dark.png') });
    await page.evaluate(() => document.getElementById('toggle-theme').click());
    await page.waitForFunction(() => document.body.className === 'light');
    await page.screenshot({ path: join(shots, 'run-gate-light.png') });
    await page.evaluate(() => document.getElementById('toggle-theme').click());
    await page.waitForFunction(() => document.body.className === '');

    const before = (await messages()).length;
    await page.click('#run-dialog-footer .btn-run');
    await page.waitForSelector('#run-dialog', { state: 'detached' });
    await page.waitForFunction((n) => document.querySelectorAll('#log-scroll .log-msg').length >= n + 4, before);
    const lines = (await messages()).slice(before);
    const local = join(ws, 'connections.local.json');
    assert.deepEqual(lines, [
      '🔧 Filled local defaults in local.settings.json: serviceBus_connectionString',
      '🔧 Redirected cloud endpoints → local: AzureBlob_connectionString',
      `🔧 Ensured connections.local.json exists: ${local}`,
      '✅ Local files updated. Restart func (⏹ then ▶) so it reloads the new connection config, then run the workflow again.',
    ]);
    assert.deepEqual((await classes()).slice(before), ['log-msg ok', 'log-msg ok', 'log-msg ok', 'log-msg ok']);
    const values = JSON.parse(readFileSync(file('local.settings.json'), 'utf8')).Values;
    assert.equal(values.AzureBlob_connectionString, 'UseDevelopmentStorage=true');
    assert.notEqual(values.serviceBus_connectionString, '');
    assert.equal(values.FUNCTIONS_WORKER_RUNTIME, 'node');
    assert.ok(existsSync(local));
    assert.match(readFileSync(file('.gitignore'), 'utf8'), /connections\.local\.json/);
    assert.equal(await page.textContent('#gate-state'), 'closed');
    assert.equal(await page.textContent('#live'), '0');
    // The edited body is what the next dialog offers.
    await openDialog();
    assert.equal(await page.inputValue('#run-dialog-textarea'), '{"orderId": "B-2"}');
    await page.screenshot({ path: join(shots, 'run-dialog-dark.png') });
    await page.evaluate(() => document.getElementById('toggle-theme').click());
    await page.waitForFunction(() => document.body.className === 'light');
    await page.screenshot({ path: join(shots, 'run-dialog-light.png') });
    await page.evaluate(() => document.getElementById('toggle-theme').click());
    await page.click('#run-dialog-footer .btn-small');
    await page.waitForSelector('#run-dialog', { state: 'detached' });
  });

  test('with a read-only local.settings.json the fix reports an error and no run starts', async () => {
    resetProject();
    chmodSync(file('local.settings.json'), 0o444);
    await openDialog();
    await confirmToGate();
    const before = (await messages()).length;
    await page.click('#run-dialog-footer .btn-run');
    await page.waitForSelector('#run-dialog', { state: 'detached' });
    await page.waitForFunction((n) => document.querySelectorAll('#log-scroll .log-msg').length >= n + 3, before);
    const lines = (await messages()).slice(before);
    assert.deepEqual(lines, [
      `🔧 Ensured connections.local.json exists: ${join(ws, 'connections.local.json')}`,
      '❌ Local files could not all be set up — the run stays blocked. Fix the errors below, then run the workflow again.',
      '❌ local.settings.json: Permission denied',
    ]);
    assert.deepEqual((await classes()).slice(before), ['log-msg ok', 'log-msg error', 'log-msg error']);
    assert.ok(!lines.some((l) => l.startsWith('✅')));
    assert.equal(readFileSync(file('local.settings.json'), 'utf8'), settings);
    assert.equal(await page.textContent('#live'), '0');
    assert.ok(!(await messages()).some((l) => l.startsWith('Triggering')));
  });
});
