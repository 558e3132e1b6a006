// A workspace whose workflow folder is named with bytes that are not UTF-8 (Bad\xff\xfeName),
// holding a workflow.json that is not UTF-8 either, opened in the real program 20 times:
// each time the start-up checklist names the bad file, with U+FFFD where its name's bytes
// were, the window is drawn, and the program stays up. The last opening goes on into the
// project window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join, sep } from 'node:path';
import { launchBrowser, openPage, startProgram, waitForToolBanner, workspaceSetting } from './lib.mjs';

const OPENS = 20;
const lineText = (t) => t.replace(/^\[\d\d:\d\d:\d\d\] /, '');

describe('a workspace with names and contents that are not UTF-8', () => {
  let browser, setting, prog;
  before(async () => {
    browser = await launchBrowser();
    setting = workspaceSetting('corvane-bytes-');
    const folder = Buffer.concat([
      Buffer.from(join(setting.workspace, 'Bad')),
      Buffer.from([0xff, 0xfe]),
      Buffer.from('Name'),
    ]);
    mkdirSync(folder);
    // "caf\xe9" is Latin-1, not UTF-8: the file is no JSON text.
    writeFileSync(
      Buffer.concat([folder, Buffer.from('/workflow.json')]),
      Buffer.concat([
        Buffer.from('{"definition": {"description": "caf'),
        Buffer.from([0xe9]),
        Buffer.from('", "triggers": {}, "actions": {}}, "kind": "Stateful"}\n'),
      ])
    );
    prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    // The folder's name is no text: node's own removal cannot name it.
    if (setting) spawnSync('rm', ['-rf', setting.root]);
  });

  test(`${OPENS} openings each name the bad file in the checklist`, async () => {
    const context = await browser.newContext();
    const welcome = await openPage(context, prog.urls[0]);
    const shown = `${join(setting.workspace, 'Bad')}\uFFFD\uFFFDName${sep}workflow.json`;
    let project;
    for (let open = 1; open <= OPENS; open++) {
      [project] = await Promise.all([context.waitForEvent('page'), welcome.click('.recent-item')]);
      await project.waitForFunction(
        () => window.corvane && window.corvane.connected && document.getElementById('app').childElementCount > 0
      );
      await project.waitForSelector('.loading-footer', { timeout: 120000 });
      const lines = (await project.locator('#loading-log div').allTextContents()).map(lineText);
      const named = lines.filter((l) => l.includes(shown));
      assert.ok(named.length >= 1, `opening ${open}:\n${lines.join('\n')}`);
      assert.match(named[0], /could not be read/, named[0]);
      assert.equal(prog.child.exitCode, null, prog.stderr);
      if (open < OPENS) await project.close();
    }
    // The project window draws too, and answers a click.
    await project.click('text=▶ Open Project');
    await project.waitForSelector('#main-screen');
    await waitForToolBanner(project);
    const before = await project.textContent('.auto-watch-btn');
    await project.click('.auto-watch-btn');
    await project.waitForFunction((was) => document.querySelector('.auto-watch-btn')?.textContent !== was, before, {
      timeout: 2000,
    });
    assert.equal(prog.child.exitCode, null, prog.stderr);
    assert.equal(prog.child.signalCode, null, prog.stderr);
    const crashLog = join(prog.home, 'data', 'Corvane', 'crash.log');
    const log = existsSync(crashLog) ? readFileSync(crashLog, 'utf8') : '';
    assert.ok(!log.includes('PANIC'), log);
  });
});
