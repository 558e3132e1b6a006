// Saving local.settings.json from the real program's Settings view: killed with SIGKILL
// again and again in the middle of saves, the next start leaves no temporary copy behind
// and no file holding a secret readable by others; and a save over a file another
// program changed since it was read warns and offers to reload instead of overwriting;
// the view opens and answers while a workflow file's read is held, and so do Save and
// Auto-stub while the settings file is held.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chmodSync,
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { holdFile, launchBrowser, openPage, openRecentProject, startProgram, waitFor } from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'settings_saves');
const KILLS = 8;

const BUS_KEY = 'QnVzS2V5LWUyZS1zZXR0aW5ncy1zYXZlcw==';
const DB_PASSWORD = 'Pw-e2e-settings-saves-7f3k';
const SECRETS = [BUS_KEY, DB_PASSWORD];
const TEMP_NAME = /^\..+\.tmp-\d+$/;

function makeSetting() {
  const root = mkdtempSync(join(tmpdir(), 'corvane-saves-'));
  const workspace = join(root, 'ws', 'OrderFlow');
  cpSync(join(source, 'examples', 'orders-demo'), workspace, { recursive: true });
  const settingsFile = join(workspace, 'local.settings.json');
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  Object.assign(settings.Values, {
    // A cloud value the start-up localisation replaces (and keeps aside), and a local one.
    Partner_connectionString: `Endpoint=sb://partner.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=${BUS_KEY}`,
    Db_connectionString: `Server=localhost,1433;Database=Orders;User Id=app;Password=${DB_PASSWORD};`,
  });
  writeFileSync(settingsFile, `${JSON.stringify(settings, null, 2)}\n`);
  // The user keeps the file private; copies of it must be no less so.
  chmodSync(settingsFile, 0o600);
  const config = join(root, 'config');
  mkdirSync(join(config, 'corvane'), { recursive: true });
  writeFileSync(
    join(config, 'corvane', 'config.json'),
    JSON.stringify({ recent_dirs: [workspace], workspace_links: {} })
  );
  return {
    root,
    workspace,
    settingsFile,
    env: {
      XDG_CONFIG_HOME: config,
      PATH: [join(source, 'tests', 'peers', 'fake-az'), process.env.PATH].join(':'),
      FAKE_AZ_DIR: root,
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

function filesUnder(dir) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...filesUnder(p));
    else if (e.isFile()) out.push(p);
  }
  return out;
}
const tempCopies = (workspace) => filesUnder(workspace).filter((p) => TEMP_NAME.test(p.split('/').pop()));
// Files holding a secret that anyone but their owner may read.
const exposedSecrets = (workspace) =>
  filesUnder(workspace)
    .filter((p) => {
      const text = readFileSync(p, 'utf8');
      return SECRETS.some((s) => text.includes(s)) && (statSync(p).mode & 0o077) !== 0;
    })
    .map((p) => `${p} (${(statSync(p).mode & 0o777).toString(8)})`);

const viewBtn = (view) => `.view-btn[title^="${view} —"]`;
const row = (name) => `.settings-row:has(.settings-key[title="${name}"])`;
const status = (page) => page.$eval('.settings-status', (e) => `${e.className}: ${e.textContent}`);

// The Settings view still answers: the filter narrows the rows, and is emptied again.
async function settingsAnswer(project) {
  await project.fill('#settings-filter', 'APP_');
  await project.waitForFunction(() => {
    const keys = [...document.querySelectorAll('.settings-key')].map((k) => k.textContent);
    return keys.length > 0 && keys.every((k) => k.startsWith('APP_'));
  });
  await project.fill('#settings-filter', '');
}

async function openSettings(browser, prog) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const welcome = await openPage(context, prog.urls[0]);
  const project = await openRecentProject(context, welcome);
  await project.click(viewBtn('Settings'));
  await project.waitForSelector(`${row('APP_KIND')} .settings-val`);
  return { context, project };
}

describe('settings saves', () => {
  let browser, setting;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
    setting = makeSetting();
  });
  after(async () => {
    await browser?.close();
    setting?.cleanup();
  });

  test('killed during saves again and again: the next start leaves no temporary copy and no secret open to others', async () => {
    for (let round = 0; round < KILLS; round++) {
      const prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
      const { context, project } = await openSettings(browser, prog);
      const before = readFileSync(setting.settingsFile, 'utf8');
      // Saves one after another, each with another value, until the kill.
      await project.evaluate((sel) => {
        let i = 0;
        window.__saver = setInterval(() => {
          const input = document.querySelector(`${sel} .settings-val`);
          if (!input) return;
          input.value = `workflowApp-${i++}`;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          document.querySelector('.settings-header .btn-run')?.click();
        }, 3);
      }, row('APP_KIND'));
      const deadline = Date.now() + 30000;
      while (readFileSync(setting.settingsFile, 'utf8') === before && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 5));
      }
      await new Promise((r) => setTimeout(r, (round * 37) % 250));
      prog.child.kill('SIGKILL');
      await prog.exited;
      // What a kill leaves is only its owner's until the next start takes it away.
      assert.deepEqual(exposedSecrets(setting.workspace), [], `after kill ${round}`);
      await context.close();
      await prog.stop();
    }
    // What an older save that was killed left, before copies were made private.
    const stale = join(setting.workspace, '.local.settings.json.tmp-2718281828');
    writeFileSync(
      stale,
      readFileSync(setting.settingsFile, 'utf8').replace(
        '"Values": {',
        `"Values": {"Old": "SharedAccessKey=${BUS_KEY}",`
      )
    );
    chmodSync(stale, 0o644);

    const prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
    try {
      const { context } = await openSettings(browser, prog);
      assert.deepEqual(tempCopies(setting.workspace), []);
      assert.deepEqual(exposedSecrets(setting.workspace), []);
      assert.ok(JSON.parse(readFileSync(setting.settingsFile, 'utf8')).Values.APP_KIND.startsWith('workflowApp'));
      // The copies are named where git would see them: the .gitignore Corvane writes covers them.
      assert.ok(readFileSync(join(setting.workspace, '.gitignore'), 'utf8').split('\n').includes('.*.tmp-*'));
      await context.close();
    } finally {
      await prog.stop();
    }
  });

  test('a save over a file changed on disk since it was read warns and offers to reload', async () => {
    const prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
    try {
      const { project } = await openSettings(browser, prog);
      await project.fill(`${row('APP_KIND')} .settings-val`, 'mine');
      // Another window saves the same setting meanwhile.
      const theirs = JSON.parse(readFileSync(setting.settingsFile, 'utf8'));
      theirs.Values.APP_KIND = 'theirs';
      writeFileSync(setting.settingsFile, `${JSON.stringify(theirs, null, 2)}\n`);
      const written = readFileSync(setting.settingsFile, 'utf8');

      await project.click('.settings-header .btn-run');
      await project.waitForSelector('.settings-status .settings-reload');
      assert.equal(
        await status(project),
        'settings-status error: ⚠ local.settings.json was changed on disk since it was read here (APP_KIND) — nothing was ' +
          'saved. Reload to see what it holds now, then make your edits again.↻ Reload'
      );
      assert.equal(readFileSync(setting.settingsFile, 'utf8'), written);
      await project.screenshot({ path: join(shots, 'save-conflict.png') });

      await project.click('.settings-status .settings-reload');
      await project.waitForFunction(
        (sel) => document.querySelector(`${sel} .settings-val`)?.value === 'theirs',
        row('APP_KIND')
      );
      assert.equal(await status(project), 'settings-status ok: Reloaded local.settings.json from disk.');
      // A setting added elsewhere is no conflict: the save keeps it.
      const added = JSON.parse(readFileSync(setting.settingsFile, 'utf8'));
      added.Values.Added_elsewhere = 'x';
      writeFileSync(setting.settingsFile, `${JSON.stringify(added, null, 2)}\n`);
      await project.fill(`${row('APP_KIND')} .settings-val`, 'mine');
      await project.click('.settings-header .btn-run');
      await project.waitForFunction(() => document.querySelector('.settings-status')?.textContent.startsWith('Saved'));
      const saved = JSON.parse(readFileSync(setting.settingsFile, 'utf8')).Values;
      assert.equal(saved.APP_KIND, 'mine');
      assert.equal(saved.Added_elsewhere, 'x');
      assert.ok(existsSync(setting.settingsFile));
    } finally {
      await prog.stop();
    }
  });

  test("Settings opened while a workflow file's read is held still answers clicks and shows its loading state", async () => {
    const prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
    const held = join(setting.workspace, 'held-flow');
    try {
      const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
      const project = await openRecentProject(context, await openPage(context, prog.urls[0]));
      // A workflow.json whose read does not end until this test writes to it.
      mkdirSync(held);
      const fifo = join(held, 'workflow.json');
      execFileSync('mkfifo', [fifo]);
      await project.click(viewBtn('Settings'));
      await project.waitForSelector('.missing-settings-loading');
      // The view answers meanwhile: its rows come, and a click on the filter narrows them.
      await project.waitForSelector(`${row('APP_KIND')} .settings-val`);
      await project.fill('#settings-filter', 'APP_');
      await project.waitForFunction(() => {
        const keys = [...document.querySelectorAll('.settings-key')].map((k) => k.textContent);
        return keys.length > 0 && keys.every((k) => k.startsWith('APP_'));
      });
      assert.ok(await project.$('.missing-settings-loading'), 'the scan is still held');
      await project.screenshot({ path: join(shots, 'settings-held-read.png') });
      // Released: the scan ends and the panel shows what it found.
      writeFileSync(fifo, '{"definition":{"actions":{}}}');
      await project.waitForSelector('.missing-settings-ok, .missing-settings-panel');
      await context.close();
    } finally {
      await prog.stop();
      rmSync(held, { recursive: true, force: true });
    }
  });
  test('Save and Auto-stub answer while local.settings.json is held, and leave it whole', async () => {
    // A reference to a setting the file lacks, for Auto-stub to write.
    const stubFlow = join(setting.workspace, 'stub-flow');
    mkdirSync(stubFlow);
    writeFileSync(
      join(stubFlow, 'workflow.json'),
      JSON.stringify({
        definition: {
          actions: {
            Call: {
              type: 'Http',
              inputs: { method: 'GET', uri: "@{appsetting('Held_stub_Url')}/x" },
            },
          },
        },
      })
    );
    const prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
    const holds = [];
    try {
      const { context, project } = await openSettings(browser, prog);
      await project.waitForSelector('.missing-settings-panel');
      const label = (sel) => project.$eval(sel, (e) => e.textContent).catch(() => null);
      const original = readFileSync(setting.settingsFile, 'utf8');
      const keys = Object.keys(JSON.parse(original).Values);
      const cases = [
        {
          what: 'Save',
          act: async () => {
            await project.fill(`${row('APP_KIND')} .settings-val`, 'held-save');
            await project.click('.settings-header .btn-run');
          },
          shown: async () => (await label('.settings-header .btn-run')) === '⟳ Saving…',
          // A read still waiting when the file came back found it empty: a change on disk,
          // so nothing was saved; else the save went through.
          done: async () =>
            /^(Saved|⚠ local\.settings\.json was changed on disk)/.test((await label('.settings-status')) || ''),
          kept: async (values) =>
            (await label('.settings-status')).startsWith('Saved')
              ? values.APP_KIND === 'held-save'
              : readFileSync(setting.settingsFile, 'utf8') === original,
        },
        {
          what: 'Auto-stub',
          act: async () => {
            // The stub line lives only until the rescan turns the panel into the ok line, so
            // every text it shows is recorded from before the click.
            await project.evaluate(() => {
              const seen = (window.__stubStatus = []);
              const read = () => {
                const t = document.querySelector('.missing-settings-status')?.textContent ?? '';
                if (seen[seen.length - 1] !== t) seen.push(t);
              };
              new MutationObserver(read).observe(document.getElementById('app'), {
                subtree: true,
                childList: true,
                characterData: true,
              });
            });
            await project.click('.missing-settings-actions button:has-text("Auto-stub all")');
          },
          shown: async () =>
            (await label('.missing-settings-status')) === '⟳ Writing the missing keys to local.settings.json…',
          done: async () => {
            const seen = await project.evaluate(() => window.__stubStatus);
            const failed = seen.find((t) => t.startsWith('⚠'));
            if (failed) throw new Error(`Auto-stub failed: ${failed}`);
            return seen.some((t) => t.startsWith('✓ Stubbed'));
          },
          kept: async (values) => values.Held_stub_Url === '',
        },
      ];
      for (const c of cases) {
        const held = holdFile(setting.settingsFile);
        holds.push(held);
        await c.act();
        await waitFor(`${c.what}'s state`, c.shown, 10000);
        await settingsAnswer(project);
        assert.ok(await c.shown(), `${c.what} is still held`);
        await project.screenshot({ path: join(shots, `held-${c.what}.png`) });
        held.release();
        await waitFor(`${c.what} done`, c.done, 30000);
        const values = JSON.parse(readFileSync(setting.settingsFile, 'utf8')).Values;
        for (const k of keys) assert.ok(k in values, `${c.what} kept ${k}`);
        assert.ok(await c.kept(values), `${c.what}: ${await label('.settings-status')}`);
      }
      await context.close();
    } finally {
      for (const h of holds) h.release();
      await prog.stop();
      rmSync(stubFlow, { recursive: true, force: true });
    }
  });
});
