// The windowed list in headless Chromium: 10,000 rows of which only those in view are in
// the page, a scrollbar true to all of them, a selection that outlives scrolling, a row
// the program selects scrolled into view, and a filter over every row.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { componentsHarness } from './lib.mjs';

describe('a windowed list in the page', () => {
  const harness = componentsHarness();

  const rowCount = (page) => page.locator('#vbig .vbig-row').count();
  const keys = (page) => page.$$eval('#vbig .vbig-row', (els) => els.map((e) => Number(e.dataset.key)));
  // Scrolls the box and waits until the rows in sight are rendered.
  async function scrollTo(page, top) {
    await page.evaluate((t) => {
      const box = document.getElementById('vbig');
      box.scrollIntoView({ block: 'nearest' });
      box.scrollTop = t;
    }, top);
    await page.waitForFunction(() => {
      const box = document.getElementById('vbig');
      const r = box.getBoundingClientRect();
      const at = (y) => document.elementFromPoint(r.left + 20, y)?.closest('.vbig-row');
      return at(r.top + 30) && at(r.bottom - 5);
    });
  }

  test('10,000 rows: only a window of them is in the page, the scrollbar spans all, and the last is reached', async () => {
    const page = await harness.open();
    await page.click('#show-vbig');
    await page.waitForFunction(() => document.querySelectorAll('#vbig .vbig-row').length > 0);
    assert.equal(await page.textContent('#vbig-count'), '10,000 rows');
    assert.equal(await page.getAttribute('#vbig', 'data-rows'), '10000');
    const n = await rowCount(page);
    assert.ok(n >= 14 && n <= 80, `${n} rows in the page`);
    const sizes = await page.evaluate(() => {
      const b = document.getElementById('vbig');
      return {
        scroll: b.scrollHeight,
        client: b.clientHeight,
        row: b.querySelector('.vbig-row').getBoundingClientRect().height,
      };
    });
    assert.equal(sizes.row, 22);
    assert.ok(Math.abs(sizes.scroll - 10000 * 22) <= 2, `scroll height ${sizes.scroll}`);

    await scrollTo(page, 100000);
    const middle = await keys(page);
    assert.ok(middle.includes(4546) && middle.length <= 80, middle.join(','));
    await scrollTo(page, 10000 * 22);
    const end = await keys(page);
    assert.equal(end.at(-1), 9999);
    assert.ok(end.length <= 80);
    assert.equal(await page.textContent('#vbig .vbig-row:last-child td:nth-child(2)'), 'workflow-9999');
    await page.close();
  });

  test("a selected row stays selected when scrolled out and back; the program's pick is scrolled into view", async () => {
    const page = await harness.open();
    if (!(await rowCount(page))) await page.click('#show-vbig');
    await scrollTo(page, 0);
    await page.click('#vbig .vbig-row[data-key="3"]');
    await page.waitForSelector('#vbig .vbig-row.selected[data-key="3"]');
    await scrollTo(page, 150000);
    assert.equal(await page.locator('#vbig .vbig-row[data-key="3"]').count(), 0);
    await scrollTo(page, 0);
    await page.waitForSelector('#vbig .vbig-row.selected[data-key="3"]');

    await page.click('#pick-vbig');
    await page.waitForSelector('#vbig .vbig-row.selected[data-key="9876"]');
    await page.waitForFunction(() => {
      const box = document.getElementById('vbig').getBoundingClientRect();
      const row = document.querySelector('#vbig .vbig-row[data-key="9876"]').getBoundingClientRect();
      return row.top >= box.top - 1 && row.bottom <= box.bottom + 1;
    });
    await page.close();
  });

  test('the filter runs over all 10,000 rows, not only those in the page', async () => {
    const page = await harness.open();
    if (!(await rowCount(page))) await page.click('#show-vbig');
    await page.fill('#vbig-filter', 'workflow-987');
    await page.waitForFunction(() => document.getElementById('vbig-count').textContent === '11 rows');
    assert.deepEqual(await keys(page), [987, 9870, 9871, 9872, 9873, 9874, 9875, 9876, 9877, 9878, 9879]);
    await page.fill('#vbig-filter', '');
    await page.waitForFunction(() => document.getElementById('vbig-count').textContent === '10,000 rows');
    await page.close();
  });
});
