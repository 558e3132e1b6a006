// A program serving its page to a browser maps none of the window's libraries: GTK,
// WebKitGTK and the window module are loaded only for a desktop window.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const mapped = (pid) => [
  ...new Set(
    readFileSync(`/proc/${pid}/maps`, 'utf8')
      .split('\n')
      .map((l) => l.split(/\s+/)[5])
      .filter((p) => p && /\.so(\.|$)/.test(p))
  ),
];

describe('browser mode', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
  });

  test('with its page open, the program maps neither GTK nor WebKitGTK', async () => {
    const prog = await startProgram(process.env.CORVANE_BIN);
    try {
      const page = await openPage(await browser.newContext(), prog.urls[0]);
      await page.waitForSelector('#welcome', { timeout: 60000 });
      const libs = mapped(prog.child.pid);
      // The process is the program itself, with its usual libraries.
      assert.ok(
        libs.some((l) => /\/libc\.so/.test(l)),
        libs.join('\n')
      );
      assert.ok(
        libs.some((l) => /\/libgio-2\.0\.so/.test(l)),
        libs.join('\n')
      );
      const toolkit = libs.filter((l) => /libgtk-|libgdk-3|libwebkit2gtk|libjavascriptcoregtk|corvane-window/.test(l));
      assert.deepEqual(toolkit, []);
    } finally {
      await prog.stop();
    }
  });
});
