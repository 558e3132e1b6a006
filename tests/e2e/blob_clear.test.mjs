// Clearing a large container from the Blob tab of the real program: npm's storage
// emulator started from the toolbar, 1,200 blobs put into it behind the program's back
// (one of them held by a lease), and the clear confirmed in the data panel. The status
// line counts the deletes pass by pass, the held blob is named as the one failure and
// every other blob is gone. It holds the machine's locks of the emulator's fixed ports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describeProject } from './lib.mjs';
import { countBlobs, fillContainer, leaseBlob, makeBlobSetting, portInUse, startAzurite } from './blob_support.mjs';

const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'blob_clear');
const PORT = 10000;

describeProject(
  'clearing a large container',
  {
    bin: process.env.CORVANE_BIN,
    makeSetting: () => makeBlobSetting('corvane-blobclear-'),
    viewport: { width: 1500, height: 860 },
    locks: ['ports-10000'],
    shots,
  },
  (run) => {
    test('the status line counts the deletes, and a held blob is the one failure', async () => {
      const { project } = run;
      assert.equal(await portInUse(PORT), false, `something else listens on ${PORT}`);
      await startAzurite(project);
      await fillContainer(PORT, 'bulk', 1200);
      assert.ok(await leaseBlob(PORT, 'bulk', 'f/00700.txt'));

      await project.click('.btn-panel:text-is("🔌 Connectors")');
      await project.waitForFunction(() => document.getElementById('db-panel-slot').className === 'open');
      await project.click('.db-tab:text-is("🗄 Blob")');
      const panel = project.locator('[data-tab=blob] [data-container=bulk]');
      await panel.locator('.blob-count:text-is("1,200 blobs")').waitFor({ timeout: 60000 });

      // Every text of the status line from before the click on.
      await project.evaluate(() => {
        const seen = (window.__statuses = []);
        const read = () => {
          const t = document.querySelector('#db-panel-slot .settings-status')?.textContent;
          if (t && seen[seen.length - 1] !== t) seen.push(t);
        };
        new MutationObserver(read).observe(document.getElementById('db-panel-slot'), {
          childList: true,
          subtree: true,
          characterData: true,
        });
      });
      await panel.locator('button:text-is("🗑 Clear")').click();
      await panel.locator('button:text-is("🗑 Confirm?")').click();
      await project.waitForFunction(() => (window.__statuses || []).some((t) => t.startsWith('❌ bulk:')), null, {
        timeout: 120000,
      });
      const seen = await project.evaluate(() => window.__statuses);
      const last = seen[seen.length - 1];
      assert.match(last, /^❌ bulk: Deleted 1199\/1200 — 1 failed\. First error: Delete 'f\/00700\.txt': HTTP 412 /);
      // The counts shown on the way, in order, each after a pass of 256.
      const counts = seen.slice(0, -1);
      assert.ok(counts.length >= 1, JSON.stringify(seen));
      for (const t of counts) assert.match(t, /^🗑 bulk: (256|512|768|1024)\/1200 deleted…$/);
      const numbers = counts.map((t) => Number(t.match(/(\d+)\//)[1]));
      assert.deepEqual(
        numbers,
        [...numbers].sort((a, b) => a - b)
      );

      // The rest is gone; the held blob is what the panel lists now.
      assert.equal(await countBlobs(PORT, 'bulk'), 1);
      await panel.locator('.blob-count:text-is("1 blob")').waitFor({ timeout: 30000 });
      assert.equal(await panel.locator('button:text-is("🗑 Clear")').isDisabled(), false);
      await project.screenshot({ path: join(shots, 'blob-clear-failed-one.png') });
    });
  }
);
