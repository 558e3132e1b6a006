// Running a workflow from the window (tests/e2e/app/run_launch_app.cpp) in headless
// Chromium against the stand-in management host on a free port: the row's ▶ opens the
// run request with the sample body, the confirm fires the HTTP trigger, and the console
// log shows the trigger, the redacted curl line, the run start, the actions and the
// summary; a callback that answers 400 ends as a trigger error.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram, startAndReadLine } from './lib.mjs';

const src = process.env.CORVANE_SOURCE_DIR;
const shots = process.env.CORVANE_SHOTS || join(tmpdir(), 'corvane-shots');

const requestWorkflow = (schema) =>
  JSON.stringify(
    {
      definition: {
        triggers: { manual: { type: 'Request', kind: 'Http', inputs: { schema } } },
        actions: { Compose: { type: 'Compose', inputs: '@triggerBody()' } },
      },
      kind: 'Stateful',
    },
    null,
    2
  );

const scenario = {
  workflows: [
    { name: 'orders', triggers: { manual: { type: 'Request' } }, health: { state: 'Healthy' } },
    { name: 'billing', triggers: { manual: { type: 'Request' } }, health: { state: 'Healthy' } },
  ],
  templates: {
    orders: {
      delay_ms: 0,
      duration_ms: 400,
      status: 'Succeeded',
      actions: [
        { name: 'Parse_order', after_ms: 20, duration_ms: 80, status: 'Succeeded' },
        { name: 'Response', after_ms: 150, duration_ms: 50, status: 'Succeeded' },
      ],
    },
  },
  routes: [
    {
      method: 'POST',
      path: '/api/billing/triggers/manual/invoke',
      status: 400,
      body_json: { error: { code: 'InvalidRequestContent', message: 'the body is missing "amount"' } },
    },
  ],
};

describe('Running a workflow from the window', () => {
  let prog, browser, context, dir, mgmt, port;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    dir = mkdtempSync(join(tmpdir(), 'corvane-runlaunch-'));
    const project = join(dir, 'ws', 'logic_apps');
    for (const wf of ['orders', 'billing']) mkdirSync(join(project, wf), { recursive: true });
    writeFileSync(
      join(project, 'orders', 'workflow.json'),
      requestWorkflow({
        type: 'object',
        properties: { orderId: { type: 'string' }, quantity: { type: 'integer' } },
      })
    );
    writeFileSync(join(project, 'billing', 'workflow.json'), requestWorkflow({ type: 'object', properties: {} }));
    writeFileSync(
      join(project, 'local.settings.json'),
      JSON.stringify({
        IsEncrypted: false,
        Values: { AzureWebJobsStorage: 'UseDevelopmentStorage=true', FUNCTIONS_WORKER_RUNTIME: 'node' },
      })
    );
    writeFileSync(join(project, 'connections.json'), '{}');
    writeFileSync(join(dir, 'scenario.json'), JSON.stringify(scenario));
    mgmt = await startAndReadLine('/usr/bin/python3', [
      join(src, 'tests/peers/mgmt_host/mgmt_host.py'),
      '--scenario',
      join(dir, 'scenario.json'),
    ]);
    port = mgmt.line.split(' ')[1];
    prog = await startProgram(process.env.CORVANE_RUN_LAUNCH_APP, {
      env: {
        CORVANE_RL_MGMT_BASE: `http://127.0.0.1:${port}/runtime/webhooks/workflow/api/management`,
        CORVANE_RL_WORKSPACE: join(dir, 'ws'),
      },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1280, height: 760 } });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    mgmt?.child.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
  });

  const messages = (page) => page.$$eval('#log-scroll .log-line span.log-msg', (els) => els.map((e) => e.textContent));
  const classes = (page) => page.$$eval('#log-scroll .log-line span.log-msg', (els) => els.map((e) => e.className));
  const row = (name) => `#list-host .workflow-item:has(.workflow-name:text-is("${name}"))`;

  test('an HTTP workflow runs from its ▶ to the summary line', async () => {
    const page = await openPage(context, prog.urls[0]);
    await page.waitForFunction(() => document.querySelectorAll('#list-host .workflow-item').length === 2);
    await page.click(`${row('orders')} .btn-run`);
    await page.waitForSelector('#pending-workflow:text-is("orders")');
    assert.equal(await page.textContent('#selected'), 'orders');
    assert.equal(await page.textContent('#detail-tab'), 'Run');
    assert.equal(await page.textContent('#pending-target'), 'trigger manual');
    const body = JSON.parse(await page.textContent('#pending-body'));
    assert.deepEqual(Object.keys(body), ['orderId', 'quantity']);
    await page.screenshot({ path: join(shots, 'run-request-dark.png') });

    await page.click('#confirm-run');
    await page.waitForSelector('#pending-run.empty-state');
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('#log-scroll .log-msg')].some((e) =>
          e.textContent.startsWith('Run complete — orders:')
        ),
      null,
      { timeout: 30000 }
    );
    const lines = await messages(page);
    assert.equal(lines.length, 6, JSON.stringify(lines));
    assert.equal(lines[0], 'Triggering: orders');
    assert.match(
      lines[1],
      new RegExp(
        `^\\$ curl -X POST "http://127\\.0\\.0\\.1:${port}/api/orders/triggers/manual/invoke\\?.*&sig=\\*\\*\\*"$`
      )
    );
    assert.ok(!lines.join('\n').includes('sig=test'), 'the signature never reaches the console');
    assert.match(lines[2], /^Run started: 08584\d{15}$/);
    assert.match(lines[3], /^ {2}\[orders\] ✅ Parse_order {2}\d+ms$/);
    assert.match(lines[4], /^ {2}\[orders\] ✅ Response {2}\d+ms$/);
    assert.match(lines[5], /^Run complete — orders: 2 actions in \d+\.\ds$/);
    const cls = await classes(page);
    assert.equal(cls[2], 'log-msg ok');
    assert.equal(cls[5], 'log-msg ok');
    // The follow ended and left the run and its actions on show.
    await page.waitForFunction(() => document.getElementById('live').textContent === '');
    assert.equal(await page.$$eval('#harness-runs .harness-run', (e) => e.length), 1);
    assert.deepEqual(await page.$$eval('#harness-actions .harness-action', (els) => els.map((e) => e.textContent)), [
      'Parse_order Succeeded',
      'Response Succeeded',
    ]);

    // The host got the confirmed body as compact JSON.
    const requests = await (await fetch(`http://127.0.0.1:${port}/__control__/requests`)).json();
    const post = requests.find((r) => r.path.startsWith('/api/orders/triggers/manual/invoke'));
    assert.equal(post.content_type, 'application/json');
    assert.deepEqual(JSON.parse(post.body), body);
    assert.ok(!post.body.includes('\n'));

    await page.screenshot({ path: join(shots, 'run-follow-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.className === 'light');
    await page.screenshot({ path: join(shots, 'run-follow-light.png') });
    await page.click('#toggle-theme');
    await page.close();
  });

  test('a callback that answers 400 ends as a trigger error; the next dialog keeps the body', async () => {
    const page = await openPage(context, prog.urls[0]);
    const before = (await messages(page)).length;
    await page.click(`${row('billing')} .btn-run`);
    await page.waitForSelector('#pending-workflow:text-is("billing")');
    await page.click('#confirm-run');
    await page.waitForFunction(
      (n) =>
        [...document.querySelectorAll('#log-scroll .log-msg')]
          .slice(n)
          .some((e) => e.textContent.startsWith('Trigger error:')),
      before,
      { timeout: 30000 }
    );
    await page.waitForFunction(() => document.getElementById('live').textContent === '');
    const lines = (await messages(page)).slice(before);
    assert.equal(lines.length, 3, JSON.stringify(lines));
    assert.equal(lines[0], 'Triggering: billing');
    assert.match(lines[2], /^Trigger error: HTTP 400: .*InvalidRequestContent.*the body is missing \\?"amount\\?"/);
    assert.ok(!lines.some((l) => l.startsWith('Run started')));
    assert.equal((await classes(page)).slice(before)[2], 'log-msg error');
    // The confirmed body is offered again.
    await page.click(`${row('billing')} .btn-run`);
    await page.waitForSelector('#pending-workflow:text-is("billing")');
    assert.equal(await page.textContent('#pending-body'), '{}');
    await page.click('#cancel-run');
    await page.close();
    const config = JSON.parse(readFileSync(join(prog.home, 'config', 'corvane', 'config.json'), 'utf8'));
    assert.equal(config.last_payloads[join(dir, 'ws')].billing, '{}');
  });
});
