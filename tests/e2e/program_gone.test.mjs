// The real program's page when the program is gone, and what a killed program leaves for
// the next start: a tab whose program was killed greys its window, says so and takes no
// more clicks; the next start removes the folders of received files nothing holds any
// more, and opening the workspace removes the temporary copies of saves cut short, while
// those a living process holds stay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, openProject, startProgram, waitFor, workspaceSetting } from './lib.mjs';

const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'program_gone');
const STOPPED = 'Corvane has stopped — close this tab or start Corvane again';

// A process that holds `path` (a folder or a file) with flock(1) until it is killed. flock
// runs the holding command as its own child, so it gets a process group of its own and
// `release` ends the whole group: a sleep left behind would keep the pipe, and with it
// this test's process, alive.
async function holder(path) {
  const child = spawn('flock', [path, '-c', 'echo held; exec sleep 600'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  child.release = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
    child.stdout.destroy();
  };
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      if (String(d).includes('held')) resolve();
    });
    child.on('exit', () => reject(new Error(`no hold on ${path}`)));
  });
  return child;
}

test("a killed program's tab greys its window, says so and takes no more clicks", async () => {
  mkdirSync(shots, { recursive: true });
  const setting = workspaceSetting('corvane-gone-');
  const prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await openPage(context, prog.urls[0]);
    await page.waitForSelector('.recent-item');
    // Recorded from now on: when the note is first shown.
    await page.evaluate(() => {
      new MutationObserver(() => {
        if (!window.__goneAt && document.querySelector('.corvane-gone')) window.__goneAt = Date.now();
      }).observe(document.body, { childList: true, subtree: true });
    });
    const killedAt = await page.evaluate(() => Date.now());
    prog.child.kill('SIGKILL');
    await prog.exited;
    await page.waitForSelector('.corvane-gone', { timeout: 10000 });
    const shownAfter = (await page.evaluate(() => window.__goneAt)) - killedAt;
    console.log(`measured: the stopped note shown ${shownAfter} ms after the kill`);
    assert.ok(shownAfter <= 10000);
    assert.equal(await page.textContent('.corvane-gone'), STOPPED);
    assert.equal(await page.evaluate(() => window.corvane.gone), true);
    assert.equal(await page.evaluate(() => document.getElementById('app').inert), true, 'the window takes no input');
    assert.match(await page.evaluate(() => getComputedStyle(document.getElementById('app')).filter), /grayscale\(1\)/);
    // A click on what was a button reaches nothing: no window opens, nothing is sent.
    await page.mouse.click(
      ...(await page.evaluate(() => {
        const r = document.querySelector('.recent-item').getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2];
      }))
    );
    assert.equal(context.pages().length, 1);
    for (const theme of ['', 'light']) {
      await page.evaluate((cls) => {
        document.body.className = cls;
      }, theme);
      await page.screenshot({ path: join(shots, `stopped-${theme || 'dark'}.png`) });
    }
  } finally {
    await browser.close();
    await prog.stop();
    setting.cleanup();
  }
});

test('the next start removes what a killed program left that nothing holds', async () => {
  const setting = workspaceSetting('corvane-leftovers-');
  const temp = mkdtempSync(join(tmpdir(), 'corvane-temp-'));
  const holders = [];
  const browser = await launchBrowser();
  let prog;
  try {
    // Received-file folders of killed programs (one cut short before its name), one of a
    // program still running, and folders of other names.
    for (const name of [
      'corvane-files-Ab12cd',
      '.corvane-files-Zz9876',
      'corvane-files-held01',
      'corvane-files-e2e-x',
    ]) {
      mkdirSync(join(temp, name));
      writeFileSync(join(temp, name, 'upload.bin'), "the user's file");
    }
    holders.push(await holder(join(temp, 'corvane-files-held01')));
    // Copies of saves cut short, in the folders the program writes; one a writer holds.
    const ws = setting.workspace;
    const copies = [
      join(ws, '.connections.local.json.tmp-41'),
      join(ws, 'receive-order', '.workflow.json.tmp-42'),
      join(ws, '.corvane', 'scenarios', 'orders', '.smoke.json.tmp-43'),
      join(ws, '.vesk-cache', '.mock-contract.json.tmp-44'),
    ];
    for (const p of copies) {
      mkdirSync(join(p, '..'), { recursive: true });
      writeFileSync(p, 'secret');
    }
    const heldCopy = join(ws, '.corvane', 'scenarios', '.held.json.tmp-45');
    writeFileSync(heldCopy, 'being written');
    holders.push(await holder(heldCopy));

    prog = await startProgram(process.env.CORVANE_BIN, { env: { ...setting.env, TMPDIR: temp } });
    assert.ok(!existsSync(join(temp, 'corvane-files-Ab12cd')));
    assert.ok(!existsSync(join(temp, '.corvane-files-Zz9876')));
    assert.ok(existsSync(join(temp, 'corvane-files-held01', 'upload.bin')), "a living program's folder stays");
    assert.ok(existsSync(join(temp, 'corvane-files-e2e-x')), 'another name stays');

    const context = await browser.newContext();
    await openProject(context, await openPage(context, prog.urls[0]));
    await waitFor('the copies removed', () => copies.every((p) => !existsSync(p)), 30000);
    assert.ok(existsSync(heldCopy), 'a copy being written stays');
  } finally {
    for (const h of holders) h.release();
    await browser.close();
    await prog?.stop();
    setting.cleanup();
    rmSync(temp, { recursive: true, force: true });
  }
});
