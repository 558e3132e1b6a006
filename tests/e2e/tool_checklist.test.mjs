// The start-up checklist shows each tool's line as soon as its own probe has ended:
// with an azurite that answers after 1 s and a func that answers after 3 s (and not
// before the test has seen azurite's line), azurite's line is on the page while func's
// probe is still running. A settings file it can't read stops the later steps from
// judging it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');

describe('start-up checklist', () => {
  let browser, root;
  before(async () => {
    browser = await launchBrowser();
    root = mkdtempSync(join(tmpdir(), 'corvane-checklist-'));
  });
  after(async () => {
    await browser.close();
    rmSync(root, { recursive: true, force: true });
  });

  // A settings file the checklist can't read is named as a problem; the later steps that
  // judge its contents say once that they were skipped, and claim nothing from it.
  test('after an unreadable local.settings.json the later steps skip what needs it', async () => {
    const cases = [
      { name: 'not JSON', bytes: Buffer.from('{ "IsEncrypted": false, "Values": { "AzureWebJobsStorage": ') },
      {
        name: 'not UTF-8',
        bytes: Buffer.concat([
          Buffer.from('{"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true","Note":"caf'),
          Buffer.from([0xe9]),
          Buffer.from('"}}'),
        ]),
      },
    ];
    for (const [i, c] of cases.entries()) {
      const dir = join(root, `unreadable-${i}`);
      const ws = join(dir, 'ws', 'orders');
      cpSync(join(source, 'examples', 'orders-demo'), ws, { recursive: true });
      // connections.json refers to settings, so a judge of the unreadable file would call them missing.
      writeFileSync(
        join(ws, 'connections.json'),
        JSON.stringify(
          {
            serviceProviderConnections: {
              blob: {
                parameterValues: { connectionString: "@appsetting('AzureBlob_connectionString')" },
                serviceProvider: { id: '/serviceProviders/AzureBlob' },
              },
            },
          },
          null,
          2
        )
      );
      writeFileSync(join(ws, 'local.settings.json'), c.bytes);
      const config = join(dir, 'config');
      mkdirSync(join(config, 'corvane'), { recursive: true });
      writeFileSync(join(config, 'corvane', 'config.json'), JSON.stringify({ recent_dirs: [ws], workspace_links: {} }));
      mkdirSync(join(dir, 'az'));
      writeFileSync(join(dir, 'az', 'answers.json'), '[]');
      const bin = join(dir, 'npm', 'bin');
      mkdirSync(bin, { recursive: true });
      writeFileSync(join(bin, 'azurite'), '#!/bin/sh\necho 3.99.0\n', { mode: 0o755 });
      writeFileSync(join(bin, 'func'), '#!/bin/sh\necho 4.0.9999\n', { mode: 0o755 });
      const env = {
        XDG_CONFIG_HOME: config,
        NPM_CONFIG_PREFIX: join(dir, 'npm'),
        FAKE_AZ_DIR: join(dir, 'az'),
        PATH: [bin, join(peers, 'fake-az'), process.env.PATH].join(':'),
      };
      const prog = await startProgram(process.env.CORVANE_BIN, { env });
      try {
        const context = await browser.newContext();
        const page = await openPage(context, prog.urls[0]);
        const [project] = await Promise.all([context.waitForEvent('page'), page.click('.recent-item >> nth=0')]);
        await project.waitForSelector('#loading-screen', { timeout: 60000 });
        await project.waitForSelector('.loading-footer', { timeout: 120000 });
        const lines = (await project.locator('#loading-log div').allTextContents()).map((t) =>
          t.replace(/^\[\d\d:\d\d:\d\d\] /, '')
        );
        const shown = `${c.name}:\n${lines.join('\n')}`;
        assert.ok(
          lines.some((l) => /^ {2}\d+\. local\.settings\.json (is not valid JSON|could not be read)/.test(l)),
          shown
        );
        const skipped = lines.filter((l) =>
          l.startsWith('⏭ Settings and environment checks skipped — local.settings.json could not be read')
        );
        assert.equal(skipped.length, 1, shown);
        assert.ok(!lines.some((l) => l.includes('missing from local.settings.json')), shown);
        assert.ok(!lines.includes('Detecting environment...'), shown);
        await context.close();
      } finally {
        await prog.stop();
      }
    }
  });

  test('a quick tool shows its line while a slow one is still being probed', async () => {
    const ws = join(root, 'ws', 'orders');
    cpSync(join(source, 'examples', 'orders-demo'), ws, { recursive: true });
    const config = join(root, 'config');
    mkdirSync(join(config, 'corvane'), { recursive: true });
    writeFileSync(join(config, 'corvane', 'config.json'), JSON.stringify({ recent_dirs: [ws], workspace_links: {} }));
    mkdirSync(join(root, 'az'));
    writeFileSync(join(root, 'az', 'answers.json'), '[]');
    // npm's global bin is where the tools are looked for first; these stand in for them.
    const bin = join(root, 'npm', 'bin');
    mkdirSync(bin, { recursive: true });
    const gate = join(root, 'func-may-answer');
    writeFileSync(join(bin, 'azurite'), '#!/bin/sh\nsleep 1; echo 3.99.0\n', { mode: 0o755 });
    writeFileSync(
      join(bin, 'func'),
      `#!/bin/sh\nsleep 3\nwhile [ ! -e '${gate}' ]; do sleep 0.05; done\necho 4.0.9999\n`,
      { mode: 0o755 }
    );
    const env = {
      XDG_CONFIG_HOME: config,
      NPM_CONFIG_PREFIX: join(root, 'npm'),
      FAKE_AZ_DIR: join(root, 'az'),
      PATH: [bin, join(peers, 'fake-az'), process.env.PATH].join(':'),
    };
    const prog = await startProgram(process.env.CORVANE_SHELL_APP, { env });
    try {
      const context = await browser.newContext();
      const page = await openPage(context, prog.urls[0]);
      const [project] = await Promise.all([context.waitForEvent('page'), page.click('.recent-item >> nth=0')]);
      await project.waitForSelector('#loading-screen', { timeout: 60000 });
      // The page's log at the moment azurite's line is first seen.
      const seen = await (
        await project.waitForFunction(
          () => {
            const lines = [...document.querySelectorAll('#loading-log div')].map((d) =>
              d.textContent.replace(/^\[\d\d:\d\d:\d\d\] /, '')
            );
            return lines.includes('✓ azurite (3.99.0)') ? lines : null;
          },
          null,
          { timeout: 60000 }
        )
      ).jsonValue();
      assert.ok(!existsSync(gate));
      assert.ok(seen.includes('  → Probing func...'), seen.join('\n'));
      assert.ok(!seen.some((l) => l.includes('func (')), `func's line came with azurite's:\n${seen.join('\n')}`);
      assert.ok(!seen.includes('  ✓ Tool check complete'), seen.join('\n'));
      const shots = join('/tmp', 'shots', 'speed');
      mkdirSync(shots, { recursive: true });
      await project.screenshot({ path: join(shots, 'checklist-func-pending.png') });
      writeFileSync(gate, '');
      await project.waitForSelector('.loading-footer', { timeout: 120000 });
      const lines = (await project.locator('#loading-log div').allTextContents()).map((t) =>
        t.replace(/^\[\d\d:\d\d:\d\d\] /, '')
      );
      const at = (l) => lines.indexOf(l);
      assert.ok(at('✓ azurite (3.99.0)') < at('✓ func (4.0.9999)'), lines.join('\n'));
      assert.ok(at('✓ func (4.0.9999)') < at('  ✓ Tool check complete'), lines.join('\n'));
    } finally {
      await prog.stop();
    }
  });
});
