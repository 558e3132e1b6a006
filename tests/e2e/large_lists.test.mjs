// Long lists in the real program: a Blob container of 5,000 blobs in npm's storage
// emulator started from the toolbar, and a workflow list of 2,000 workflows from the
// stand-in Functions host (tests/peers/fake-func with a scenario) started the same way. Each shows its full count, puts only a window of rows in the page,
// reaches its last row by scrolling, and finds a row far down by its filter. The
// emulator's fixed ports are the machine's: this test holds their locks and runs alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  blobRequest,
  describeProject,
  serviceBlock as block,
  servicesSetting,
  serviceState as stateOf,
  waitFor,
} from './lib.mjs';

const shots = join(tmpdir(), 'shots', 'large_lists');

// `count` tasks run `n` at a time.
async function inParallel(count, n, task) {
  let next = 0;
  const workers = Array.from({ length: n }, async () => {
    while (next < count) await task(next++);
  });
  await Promise.all(workers);
}

// The services' setting, node among its tools, with a stand-in host that lists 2,000 workflows.
function makeSetting() {
  const workflows = Array.from({ length: 2000 }, (_, i) => ({
    name: `wf-${pad(i)}`,
    kind: 'Stateful',
    triggers: { manual: { type: 'Request', kind: 'Http' } },
    health: { state: 'Healthy' },
  }));
  const setting = servicesSetting('corvane-lists-', { tools: { node: '/usr/bin/node' } });
  const scenario = join(setting.root, 'host-scenario.json');
  writeFileSync(scenario, JSON.stringify({ workflows }));
  setting.env.FAKE_FUNC_SCENARIO = scenario;
  return setting;
}

// Scrolls the box `box` to `top` and waits until rows fill its view again.
async function scrollBox(page, box, rowSelector, top) {
  await page.evaluate(
    ([b, t]) => {
      const e = document.querySelector(b);
      e.scrollIntoView({ block: 'nearest' });
      e.scrollTop = t === 'end' ? e.scrollHeight : t;
    },
    [box, top]
  );
  await page.waitForFunction(
    ([b, r]) => {
      const e = document.querySelector(b);
      const rect = e.getBoundingClientRect();
      const at = (y) => document.elementFromPoint(rect.left + 40, y)?.closest(r);
      return at(rect.top + Math.min(40, rect.height / 3)) && at(rect.bottom - 8);
    },
    [box, rowSelector]
  );
}

const pad = (i) => String(i).padStart(5, '0');

describeProject(
  'long lists in the real program',
  {
    bin: process.env.CORVANE_BIN,
    makeSetting,
    viewport: { width: 1500, height: 900 },
    locks: ['ports-10000', 'ports-7071'],
    shots,
  },
  (run) => {
    test('shows "5,000 blobs", renders a window of rows, scrolls to the last and finds one far down', async () => {
      const { project } = run;
      await project.click(block('Azurite'));
      await waitFor('Azurite running', async () => (await stateOf(project, 'Azurite')) === 'svc-running', 120000);
      assert.equal((await blobRequest('PUT', 'bulk', { restype: 'container' })).status, 201);
      // The emulator may drop a connection under this load: an upload is tried again.
      await inParallel(5000, 16, async (i) => {
        let status;
        for (let attempt = 0; attempt < 5 && status !== 201; attempt++) {
          status = await blobRequest('PUT', `bulk/item-${pad(i)}.json`, {}, `{"n":${i}}`).then(
            (r) => r.status,
            (e) => String(e)
          );
        }
        if (status !== 201) throw new Error(`upload ${i}: ${status}`);
      });

      await project.click('.btn:text-is("🔌 Connectors")');
      await project.waitForSelector('#db-panel-slot.open .db-panel');
      const tab = project.locator('[data-tab=blob]');
      await tab.locator('.db-section-title-right button:text-is("⟳ Refresh")').click();
      const bulk = '[data-tab=blob] [data-container=bulk]';
      await project.waitForSelector(`${bulk} .blob-count:text-is("5,000 blobs")`, { timeout: 60000 });
      await project.click(`${bulk} .blob-expand-btn`);
      await project.waitForSelector(`${bulk} .blob-row`);
      const shown = await project.locator(`${bulk} .blob-row`).count();
      assert.ok(shown > 5 && shown < 150, `${shown} rows in the page`);
      assert.equal(await project.getAttribute(`${bulk} .ui-vlist`, 'data-rows'), '5000');
      assert.equal(await project.textContent(`${bulk} .blob-filter-count`), '5,000 rows');
      await project.screenshot({ path: join(shots, 'blob-5000.png') });

      await scrollBox(project, `${bulk} .ui-vlist`, '.blob-row', 'end');
      await project.waitForSelector(`${bulk} .blob-row[title="item-04999.json"]`);
      assert.ok((await project.locator(`${bulk} .blob-row`).count()) < 150);
      await project.screenshot({ path: join(shots, 'blob-5000-end.png') });

      await project.fill(`${bulk} .blob-filter-input`, 'item-04321');
      await project.waitForFunction((b) => {
        const rows = document.querySelectorAll(`${b} .blob-row`);
        return rows.length === 1 && rows[0].title === 'item-04321.json';
      }, bulk);
      assert.equal(await project.textContent(`${bulk} .blob-filter-count`), '1 of 5,000 rows');
      await project.screenshot({ path: join(shots, 'blob-5000-filter.png') });
    });

    test('a workflow list of 2,000 shows its count, renders a window, scrolls to the last and finds one far down', async () => {
      const { project } = run;
      await project.click(block('func start'));
      await waitFor('func start running', async () => (await stateOf(project, 'func start')) === 'svc-running', 120000);
      await project.waitForFunction(
        () => document.querySelector('#wf-title-row h2')?.textContent === 'Workflows (2000)',
        null,
        { timeout: 120000 }
      );
      await project.screenshot({ path: join(shots, 'workflow-list-2000.png') });
      assert.equal(await project.getAttribute('#workflow-list', 'data-rows'), '2000');
      const shown = await project.locator('#workflow-list .workflow-item').count();
      assert.ok(shown > 5 && shown < 150, `${shown} rows in the page`);

      await scrollBox(project, '#workflow-list', '.workflow-item', 'end');
      await project.waitForSelector('#workflow-list .workflow-item[data-key="wf-01999"]');
      assert.ok((await project.locator('#workflow-list .workflow-item').count()) < 150);

      await project.fill('#wf-filter', 'wf-01234');
      await project.waitForFunction(() => {
        const rows = document.querySelectorAll('#workflow-list .workflow-item');
        return rows.length === 1 && rows[0].dataset.key === 'wf-01234';
      });
      // Selecting it and clearing the filter keeps the selected row in sight, far down the list.
      await project.click('#workflow-list .workflow-item[data-key="wf-01234"] .workflow-name');
      await project.waitForSelector('#workflow-list .workflow-item.selected[data-key="wf-01234"]');
      await project.fill('#wf-filter', '');
      await project.waitForFunction(() => document.querySelector('#workflow-list').dataset.rows === '2000');
      await project.waitForFunction(() => {
        const box = document.getElementById('workflow-list').getBoundingClientRect();
        const row = document
          .querySelector('#workflow-list .workflow-item.selected[data-key="wf-01234"]')
          ?.getBoundingClientRect();
        return row && row.top >= box.top - 1 && row.bottom <= box.bottom + 1;
      });
    });
  }
);
