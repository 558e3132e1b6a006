// The Workflows view and run detail of the real program, walked with npm's storage
// emulator and the stand-in Functions host started from the toolbar: an HTTP workflow
// whose trigger schema has required fields runs with its generated body and is seen live
// to its end without storage errors of other workflows, host lists that can't be read
// are named once each, a run started outside the program leaves LIVE after a Flush and
// so does the program's own run, which stays flushed, an unhealthy workflow's Trigger is refused with the
// host's reason, the Run dialog opens at once while its workflow file is held and fills
// once it is read, its confirm waits for a held file without holding the window and then
// runs, the Functions view shows none of the Workflows view's controls, and
// after "‹ Back" none of the screen's tasks is left. It holds the
// machine's locks of the fixed ports it uses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  consoleLines,
  describeProject,
  holdFile,
  serviceBlock,
  servicesSetting,
  startEmulatorAndHost,
  waitFor,
  waitServiceState,
} from './lib.mjs';

const shots = process.env.CORVANE_SHOTS || join(tmpdir(), 'corvane-shots');

const MAPPER = 'call-data-mapper-workflow-for-orders';
// The request schema of the HTTP workflow: two required members, one of them an enum.
const mapperSchema = {
  type: 'object',
  required: ['orderId', 'status'],
  properties: {
    orderId: { type: 'string' },
    status: { type: 'string', enum: ['NEW', 'OPEN'] },
    quantity: { type: 'integer' },
  },
};
const mapperWorkflow = {
  definition: {
    triggers: { manual: { type: 'Request', kind: 'Http', inputs: { schema: mapperSchema } } },
    actions: {
      // A Parse JSON of the trigger body with a schema of its own: the trigger's decides the body.
      Parse: {
        type: 'ParseJson',
        inputs: { content: '@triggerBody()', schema: { type: 'object', properties: { other: { type: 'string' } } } },
        runAfter: {},
      },
      Respond: { type: 'Response', kind: 'Http', inputs: { statusCode: 200 }, runAfter: { Parse: ['Succeeded'] } },
    },
  },
  kind: 'Stateful',
};
const recurrenceWorkflow = {
  definition: {
    triggers: { Recurrence: { type: 'Recurrence', recurrence: { frequency: 'Hour', interval: 1 } } },
    actions: {},
  },
  kind: 'Stateful',
};
const brokenWorkflow = {
  definition: { triggers: { manual: { type: 'Request', kind: 'Http' } }, actions: { Bad: { type: 'NoSuchType' } } },
  kind: 'Stateful',
};

// What the stand-in host registers, in the host's own list shape.
function hostScenario(outsideStart) {
  const healthy = { state: 'Healthy' };
  return {
    workflows: [
      {
        name: 'archive-order',
        health: healthy,
        triggers: {
          When_an_order_blob_is_added: {
            type: 'ServiceProvider',
            inputs: { serviceProviderConfiguration: { serviceProviderId: '/serviceProviders/AzureBlob' } },
          },
        },
      },
      {
        name: 'broken-order',
        health: {
          state: 'Unhealthy',
          error: { code: 'WorkflowDefinitionInvalid', message: 'The workflow definition is not valid.' },
        },
        triggers: { manual: { type: 'Request', kind: 'Http' } },
      },
      {
        name: MAPPER,
        health: healthy,
        triggers: { manual: { type: 'Request', kind: 'Http', inputs: { schema: mapperSchema } } },
      },
      { name: 'nightly-sync', health: healthy, triggers: { Recurrence: { type: 'Recurrence' } } },
      {
        name: 'receive-order',
        health: healthy,
        triggers: { When_an_order_arrives: { type: 'Request', kind: 'Http' } },
      },
    ],
    // A run of the recurrence started outside the program, still going.
    runs: { 'nightly-sync': [{ name: '08584outside', properties: { status: 'Running', startTime: outsideStart } }] },
    // The first lists the host gives cannot be read: two that are not JSON and two nested
    // deeper than any reader takes.
    routes: [
      {
        method: 'GET',
        path: '/workflows',
        status: 200,
        content_type: 'application/json',
        body: `${'['.repeat(300)}${']'.repeat(300)}`,
        times: 2,
      },
      {
        method: 'GET',
        path: '/workflows',
        status: 200,
        content_type: 'application/json',
        body: '[{"name": "receive-order",}]',
        times: 2,
      },
    ],
    templates: {
      [MAPPER]: {
        delay_ms: 0,
        duration_ms: 8000,
        status: 'Succeeded',
        actions: [
          { name: 'Parse', type: 'ParseJson', after_ms: 300, duration_ms: 300, status: 'Succeeded' },
          { name: 'Respond', type: 'Response', after_ms: 1500, duration_ms: 300, status: 'Succeeded' },
        ],
      },
    },
  };
}

function makeSetting() {
  const setting = servicesSetting('corvane-wfwalk-');
  const { root, workspace } = setting;
  for (const [name, wf] of [
    [MAPPER, mapperWorkflow],
    ['nightly-sync', recurrenceWorkflow],
    ['broken-order', brokenWorkflow],
  ]) {
    mkdirSync(join(workspace, name));
    writeFileSync(join(workspace, name, 'workflow.json'), JSON.stringify(wf, null, 2));
  }
  const scenario = join(root, 'host-scenario.json');
  writeFileSync(scenario, JSON.stringify(hostScenario(new Date(Date.now() - 60000).toISOString())));
  setting.census = join(root, 'census.txt');
  Object.assign(setting.env, { FAKE_FUNC_SCENARIO: scenario, CORVANE_TASK_CENSUS: setting.census });
  return setting;
}

// The program's live task counts by group, as it keeps them in the census file.
function screenTasks(census) {
  if (!existsSync(census)) return null;
  for (const line of readFileSync(census, 'utf8').split('\n')) {
    const [group, count] = line.split(' ');
    if (group === 'main-screen') return Number(count);
  }
  return 0;
}

const block = serviceBlock;
const waitState = waitServiceState;
const row = (name) => `.workflow-item:has(.workflow-name:text-is("${name}"))`;
const headerTrigger = '#detail-header .btn-run:has-text("▶ Trigger")';
// The visibility of the header Trigger's tip.
const triggerTip = (page) =>
  page.evaluate(() => {
    for (const c of document.querySelectorAll('#detail-header .tooltip-container')) {
      const b = c.querySelector('button');
      if (b && b.textContent === '▶ Trigger') return getComputedStyle(c.querySelector('.tooltip-text')).visibility;
    }
    return null;
  });
const select = async (page, name) => {
  await page.click(`${row(name)} .workflow-name`);
  await page.waitForFunction((n) => document.querySelector('#detail-header h2')?.textContent === n, name);
};

describeProject(
  'the Workflows view walked against the stand-in host',
  {
    bin: process.env.CORVANE_BIN,
    makeSetting,
    viewport: { width: 1600, height: 900 },
    locks: ['ports-10000', 'ports-7071'],
    shots,
  },
  (run) => {
    test('run, follow, flush, refuse and leave', async () => {
      const { project: page, setting } = run;
      await startEmulatorAndHost(page);
      // The host's list replaces the scanned one once it is ready.
      await waitFor(
        "the host's workflow list",
        async () => (await consoleLines(page)).some((l) => l.startsWith('Loaded 5 workflow(s)')),
        120000
      );
      // Each kind of unreadable list was said once, with what was wrong.
      const said = (await consoleLines(page)).filter((l) => l.startsWith("⚠ The Functions host's workflow list is "));
      assert.equal(said.length, 2, said.join('\n'));
      assert.ok(
        said.some((l) =>
          /^⚠ The Functions host's workflow list is not valid JSON: .*parse error at line 1, column 27: /.test(l)
        ),
        said.join('\n')
      );
      assert.ok(
        said.some((l) =>
          /^⚠ The Functions host's workflow list is nested too deep: .*line 1, column 257: nested deeper than 256 levels/.test(
            l
          )
        ),
        said.join('\n')
      );

      // The long name is cut by the list, its title holds all of it.
      assert.equal(await page.getAttribute(`${row(MAPPER)} .workflow-name`, 'title'), MAPPER);

      // The HTTP workflow: the header's Trigger opens the dialog with a body the trigger's
      // schema accepts.
      await select(page, MAPPER);
      await page.waitForSelector(`${headerTrigger}:not([disabled])`);
      await page.hover(headerTrigger);
      await waitFor('the tip of Trigger', async () => (await triggerTip(page)) === 'visible', 10000);
      await page.click(headerTrigger);
      await page.waitForSelector('#run-dialog-textarea');
      const body = JSON.parse(await page.inputValue('#run-dialog-textarea'));
      assert.deepEqual(body, { orderId: 'TEST-001', status: 'NEW', quantity: 0 });
      // The tip of the button that opened the dialog is not drawn over it.
      await waitFor('the tip hidden under the dialog', async () => (await triggerTip(page)) === 'hidden', 5000);
      // The badge and the run's status from the start of the run on.
      await page.evaluate(() => {
        window.__seen = { live: false, statuses: [] };
        const note = () => {
          if (document.querySelector('.live-badge')) window.__seen.live = true;
          for (const s of document.querySelectorAll('#runs .run-status')) window.__seen.statuses.push(s.textContent);
        };
        new MutationObserver(note).observe(document.getElementById('app'), {
          subtree: true,
          childList: true,
          characterData: true,
        });
      });
      await page.click('#run-dialog-footer .btn-run');
      await waitFor(
        'the run to end',
        async () => (await consoleLines(page)).some((l) => l.startsWith(`Run complete — ${MAPPER}: `)),
        90000
      );
      await page.waitForFunction(() => !document.querySelector('.live-badge'));
      const seen = await page.evaluate(() => window.__seen);
      assert.ok(seen.live, 'the run was shown live');
      assert.ok(seen.statuses.includes('Running'), `statuses seen: ${seen.statuses}`);
      await page.waitForFunction(() => document.querySelector('#runs .run-status')?.textContent === 'Succeeded');
      const lines = await consoleLines(page);
      assert.ok(
        lines.some((l) => l.startsWith('Run started: ')),
        lines.join('\n')
      );
      assert.ok(!lines.some((l) => l.includes('TriggerInputSchemaMismatch')), lines.join('\n'));
      // The watcher's listings of the blob workflow's container are not this run's.
      assert.equal(await page.$$eval('#runs .az-events-strip.error', (e) => e.length), 0);
      assert.ok(!(await page.textContent('#runs')).includes('⚠ errors'));
      await page.screenshot({ path: join(shots, 'workflows-walk-run.png') });

      // The run started outside the program is LIVE until a Flush hides it.
      await select(page, 'nightly-sync');
      await page.waitForSelector('.live-badge:text-is("● LIVE")', { timeout: 30000 });
      await page.waitForSelector(`${row('nightly-sync')} .wf-spinner`);
      await page.click('#detail-header .btn-clear');
      await page.waitForFunction(() => !document.querySelector('.live-badge'), null, { timeout: 30000 });
      await page.waitForSelector(`${row('nightly-sync')} .wf-spinner`, { state: 'detached' });
      await page.waitForSelector(`${headerTrigger}:not([disabled])`);

      // A Flush during a live run of the program's own: the run and LIVE go and stay gone
      // while the run goes on to its end; a run started after the Flush shows as usual.
      const completed = async () =>
        (await consoleLines(page)).filter((l) => l.startsWith(`Run complete — ${MAPPER}: `)).length;
      const runNames = () => page.$$eval('#runs .run-header', (hs) => hs.map((h) => h.children[2]?.textContent));
      const before = await completed();
      await select(page, MAPPER);
      await page.click(`${headerTrigger}:not([disabled])`);
      await page.waitForSelector('#run-dialog-textarea');
      const earlier = new Set(await runNames());
      await page.click('#run-dialog-footer .btn-run');
      await page.waitForSelector('.live-badge:text-is("● LIVE")');
      await waitFor(
        'the new run shown running',
        async () => {
          const rows = await page.$$eval('#runs .run-header', (hs) =>
            hs.map((h) => [h.children[1]?.textContent, h.children[2]?.textContent])
          );
          return rows.some(([status, name]) => status === 'Running' && !earlier.has(name));
        },
        30000
      );
      const flushed = (await runNames()).filter((n) => !earlier.has(n));
      await page.evaluate(() => {
        // Armed once the Flush has emptied the list and ended LIVE; from then on every
        // change of the page is looked at.
        const seen = { armed: false, live: false, names: [], stopped: false };
        window.__afterFlush = seen;
        const note = () => {
          if (seen.stopped) return;
          const live = !!document.querySelector('.live-badge');
          const names = [...document.querySelectorAll('#runs .run-header')].map((h) => h.children[2]?.textContent);
          if (!seen.armed) {
            seen.armed = !live && names.length === 0;
            return;
          }
          seen.live ||= live;
          seen.names.push(...names);
        };
        new MutationObserver(note).observe(document.getElementById('app'), {
          subtree: true,
          childList: true,
          characterData: true,
          attributes: true,
        });
      });
      await page.click('#detail-header .btn-clear');
      await page.waitForFunction(() => window.__afterFlush.armed, null, { timeout: 10000 });
      // The follow goes on in the console to the run's end.
      await waitFor('the flushed run to end', async () => (await completed()) > before, 90000);
      // A run after the Flush.
      await page.click(`${headerTrigger}:not([disabled])`);
      await page.waitForSelector('#run-dialog-textarea');
      await page.evaluate(() => {
        window.__afterFlush.stopped = true;
      });
      await page.click('#run-dialog-footer .btn-run');
      await page.waitForSelector('.live-badge:text-is("● LIVE")');
      await waitFor(
        'the run after the Flush shown',
        async () => (await runNames()).some((n) => n && !earlier.has(n) && !flushed.includes(n)),
        30000
      );
      const afterFlush = await page.evaluate(() => window.__afterFlush);
      assert.equal(afterFlush.live, false, 'LIVE came back after the Flush');
      assert.deepEqual(
        afterFlush.names.filter((n) => flushed.includes(n) || earlier.has(n)),
        [],
        'a flushed run came back'
      );
      await waitFor('the run after the Flush to end', async () => (await completed()) > before + 1, 90000);
      await page.waitForFunction(() => !document.querySelector('.live-badge'));

      // The unhealthy workflow: both run buttons refuse it with the host's reason, and the
      // console's advice follows that reason.
      await select(page, 'broken-order');
      const reason = 'Unhealthy — The workflow definition is not valid.';
      assert.equal(await page.isDisabled(headerTrigger), true);
      assert.equal(await page.getAttribute(headerTrigger, 'title'), reason);
      assert.equal(await page.getAttribute(`${row('broken-order')} .btn-run`, 'title'), reason);
      await page.click(headerTrigger, { force: true });
      assert.equal(await page.$('#run-dialog'), null, 'no Run dialog for an unhealthy workflow');
      assert.ok(
        (await consoleLines(page)).includes(
          "⚠ 'broken-order' loaded but unhealthy: The workflow definition is not valid. — " +
            'Open its workflow.json and fix what the error names, then restart func.'
        )
      );
      await page.screenshot({ path: join(shots, 'workflows-walk-unhealthy.png') });

      // The Run dialog opens at once while its workflow's file is held (a named pipe in its
      // place), says it is reading, answers its Cancel meanwhile and fills once the file is read.
      const held = holdFile(join(setting.workspace, 'receive-order', 'workflow.json'));
      try {
        const rowRun = `${row('receive-order')} .btn-run`;
        await page.click(rowRun);
        await page.waitForSelector('#run-dialog .run-dialog-reading');
        assert.equal(await page.isDisabled('#run-dialog-footer .btn-run'), true);
        await page.screenshot({ path: join(shots, 'workflows-walk-held-run-dialog.png') });
        await page.click('#run-dialog-footer .btn:has-text("Cancel")');
        await page.waitForSelector('#run-dialog', { state: 'detached' });
        await page.click(rowRun);
        await page.waitForSelector('#run-dialog .run-dialog-reading');
        held.release();
        await page.waitForSelector('#run-dialog #run-dialog-textarea', { timeout: 30000 });
        assert.equal(await page.$('#run-dialog .run-dialog-reading'), null);
        await page.click('#run-dialog-header .btn-icon');
        await page.waitForSelector('#run-dialog', { state: 'detached' });
      } finally {
        held.release();
      }

      // A confirm while the file its check reads is held: the dialog says it is checking,
      // the window answers meanwhile, and once the file answers the dialog closes, the run
      // is said and followed, in that order. Every change is seen from before the click.
      await page.click(`${row('receive-order')} .btn-run`);
      await page.waitForSelector('#run-dialog #run-dialog-textarea', { timeout: 30000 });
      await page.evaluate(() => {
        const seen = { events: [], checking: null };
        window.__confirm = seen;
        const once = (name) => {
          if (!seen.events.includes(name)) seen.events.push(name);
        };
        const note = () => {
          const b = document.querySelector('#run-dialog-footer .btn-run');
          if (b && b.textContent === '⟳ Checking the project…') {
            seen.checking ??= {
              disabled: b.disabled,
              cls: b.className,
              readonly: document.getElementById('run-dialog-textarea')?.readOnly,
            };
            once('checking');
          }
          if (seen.checking && !document.getElementById('run-dialog')) once('closed');
          const lines = [...document.querySelectorAll('#log-scroll .log-line span.log-msg')].map((e) => e.textContent);
          if (lines.includes('Triggering: receive-order')) once('triggering');
          if (document.querySelector('.live-badge')) once('live');
        };
        new MutationObserver(note).observe(document.body, {
          subtree: true,
          childList: true,
          characterData: true,
          attributes: true,
        });
      });
      const heldCheck = holdFile(join(setting.workspace, 'receive-order', 'workflow.json'));
      try {
        await page.click('#run-dialog-footer .btn-run');
        await page.waitForFunction(() => window.__confirm.events.includes('checking'));
        assert.deepEqual(await page.evaluate(() => window.__confirm.checking), {
          disabled: true,
          cls: 'btn btn-run btn-small',
          readonly: true,
        });
        await page.screenshot({ path: join(shots, 'workflows-walk-held-confirm.png') });
        // The window answers while the check waits: its view buttons switch views (clicked
        // in the page, the dialog's backdrop would take a pointer's click).
        const switchTo = (name) =>
          page.evaluate((n) => document.querySelector(`.view-btn[title^="${n} —"]`).click(), name);
        await switchTo('Functions');
        await page.waitForSelector('#func-panel', { state: 'visible', timeout: 10000 });
        await switchTo('Workflows');
        await page.waitForSelector('.view-btn[title^="Workflows —"].active', { timeout: 10000 });
        assert.equal(await page.textContent('#run-dialog-footer .btn-run'), '⟳ Checking the project…');
        assert.equal(await page.isDisabled('#run-dialog-footer .btn-run'), true);
        assert.ok(!(await consoleLines(page)).includes('Triggering: receive-order'));
        heldCheck.release();
        await waitFor(
          'the held run to end',
          async () => (await consoleLines(page)).some((l) => l.startsWith('Run complete — receive-order: ')),
          90000
        );
      } finally {
        heldCheck.release();
      }
      assert.deepEqual(await page.evaluate(() => window.__confirm.events), [
        'checking',
        'closed',
        'triggering',
        'live',
      ]);
      assert.equal((await consoleLines(page)).filter((l) => l === 'Triggering: receive-order').length, 1);
      assert.equal(await page.textContent('.detail-tab.active'), '▶ Run');
      await page.waitForFunction(() => !document.querySelector('.live-badge'), null, { timeout: 30000 });

      // The Functions view shows its own list pane, drag handle and ▶ Run, and none of the
      // Workflows view's (the two panes and handles carry the same ids), in both themes.
      const view = (name) => `.view-btn[title^="${name} —"]`;
      await page.click(view('Functions'));
      await page.waitForSelector('#func-panel');
      for (const theme of ['light', 'dark']) {
        const drawn = await page.evaluate(() => {
          const shown = (e) => e.getClientRects().length > 0;
          const all = (sel) => Array.from(document.querySelectorAll(sel)).filter(shown);
          const own = (e) => !!e.closest('#func-panel');
          // The Workflows view's block: the parent of its list pane.
          const block = Array.from(document.querySelectorAll('#workflows')).find((e) => !own(e)).parentElement;
          return {
            workflowsView: Array.from(block.querySelectorAll('*'))
              .filter(shown)
              .map((e) => e.id || e.className),
            handles: all('#wf-resize-handle').map(own),
            runs: all('#func-panel .btn-run').map((e) => e.textContent),
          };
        });
        assert.deepEqual(drawn, { workflowsView: [], handles: [true], runs: ['▶ Run'] }, theme);
        await page.screenshot({ path: join(shots, `workflows-walk-functions-${theme}.png`) });
        const icon = await page.textContent('.btn-theme');
        await page.click('.btn-theme');
        await page.waitForFunction((was) => document.querySelector('.btn-theme').textContent !== was, icon);
      }
      await page.click(view('Workflows'));
      await page.waitForSelector(`${view('Workflows')}.active`);

      // Leaving: the services first (they belong to the project), then "‹ Back".
      await page.click(block('func start'));
      await waitState(page, 'func start', 'svc-stopped');
      await page.click(block('Azurite'));
      await waitState(page, 'Azurite', 'svc-stopped');
      assert.ok(screenTasks(setting.census) > 0, 'the screen counts its tasks');
      await page.click('.btn-back');
      await page.waitForSelector('#welcome');
      await waitFor('no task of the screen left', () => screenTasks(setting.census) === 0, 30000);
    });
  }
);
