// The data panel's Blob and SFTP tabs (tests/e2e/app/storage_tabs_app.cpp) in headless
// Chromium, against npm azurite's Blob service on a free port. Another client (the
// storage SDK from node) writes blobs behind the panel's back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const shots = '/tmp/shots/blobtab';
const source = process.env.CORVANE_SOURCE_DIR;
const require = createRequire(join(source, 'package.json'));
const { BlobServiceClient } = require('@azure/storage-blob');
// The emulator's published development account.
const accountKey = 'Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function startAzurite(dir) {
  const port = await freePort();
  const child = spawn(
    join(source, 'node_modules/.bin/azurite-blob'),
    [
      '--blobHost',
      '127.0.0.1',
      '--blobPort',
      String(port),
      '--inMemoryPersistence',
      '--skipApiVersionCheck',
      '--loose',
      '--silent',
    ],
    { cwd: dir, stdio: 'ignore' }
  );
  const deadline = Date.now() + 60000;
  for (;;) {
    const up = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => {
        s.destroy();
        resolve(true);
      });
      s.on('error', () => resolve(false));
    });
    if (up) break;
    if (Date.now() > deadline || child.exitCode !== null) throw new Error('azurite did not listen');
    await new Promise((r) => setTimeout(r, 100));
  }
  return { child, port, url: `http://127.0.0.1:${port}/devstoreaccount1` };
}

// A workspace with one SFTP connection and a storage setting pointing at the emulator.
function makeWorkspace() {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-storage-tabs-'));
  writeFileSync(
    join(dir, 'connections.json'),
    JSON.stringify({
      serviceProviderConnections: {
        drop: {
          displayName: 'Partner drop',
          parameterValues: {
            sshHostAddress: "@appsetting('Drop_Host')",
            username: "@appsetting('Drop_User')",
            password: "@appsetting('Drop_Password')",
          },
          serviceProvider: { id: '/serviceProviders/Sftp' },
        },
      },
    })
  );
  writeFileSync(
    join(dir, 'local.settings.json'),
    JSON.stringify({
      IsEncrypted: false,
      Values: {
        AzureWebJobsStorage: 'UseDevelopmentStorage=true',
        Drop_User: 'partner',
        Drop_Password: 'hunter2-secret',
      },
    })
  );
  return dir;
}

describe('storage tabs in the page', () => {
  let browser, context, azurite, workspace, emu, prog, blobs;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    workspace = makeWorkspace();
    emu = mkdtempSync(join(tmpdir(), 'corvane-azurite-'));
    azurite = await startAzurite(emu);
    blobs = BlobServiceClient.fromConnectionString(
      `DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=${accountKey};BlobEndpoint=${azurite.url};`,
      // No pooled connections: they would keep the test process alive after the emulator ends.
      { keepAliveOptions: { enable: false } }
    );
    await blobs.getContainerClient('incoming').create();
    await blobs.getContainerClient('archive').create();
    await blobs.getContainerClient('archive').getBlockBlobClient('2024/report.csv').upload('a,b\n', 4);
    prog = await startProgram(process.env.CORVANE_STORAGE_TABS_APP, {
      env: { CORVANE_ST_WORKSPACE: workspace, CORVANE_ST_BLOB_URL: azurite.url },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 900, height: 760 } });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    if (azurite && azurite.child.exitCode === null) {
      const gone = new Promise((resolve) => azurite.child.once('exit', resolve));
      // In memory, nothing to keep: a graceful stop would wait for idle connections to time out.
      azurite.child.kill('SIGKILL');
      await gone;
    }
    if (workspace) rmSync(workspace, { recursive: true, force: true });
    if (emu) rmSync(emu, { recursive: true, force: true });
  });

  test('opening the panel lists the containers, and an expanded one follows another client', async () => {
    const page = await openPage(context, prog.urls[0]);
    await page.click('#toggle-panel');
    await page.waitForSelector('#db-panel-slot.open');
    const tab = page.locator('[data-tab=blob]');
    // No click on Refresh: the list comes by itself.
    await tab.locator('[data-container=incoming]').waitFor({ timeout: 30000 });
    assert.deepEqual(await tab.locator('.blob-container-name').allTextContents(), ['archive', 'incoming']);
    assert.deepEqual(await tab.locator('.blob-count').allTextContents(), ['1 blob', 'empty']);
    assert.equal(await tab.locator('.db-auth-badge').textContent(), '✅ Azurite');
    assert.equal(await tab.locator('.db-section-title-right button').textContent(), '⟳ Refresh');

    await tab.locator('[data-container=incoming] .blob-expand-btn').click();
    await tab.locator('[data-container=incoming] .blob-list .blob-empty').waitFor();
    await tab.locator('[data-container=archive] .blob-expand-btn').click();
    await tab.locator('[data-container=archive] .blob-folder-row').waitFor();

    const started = Date.now();
    await blobs.getContainerClient('incoming').getBlockBlobClient('orders/PO-1.json').upload('{"id":1}', 8);
    await page.waitForFunction(
      () => {
        const rows = document.querySelectorAll('[data-tab=blob] [data-container=incoming] .blob-row');
        return [...rows].map((r) => r.title).join('|') === 'orders|orders/PO-1.json';
      },
      null,
      { timeout: 30000 }
    );
    // Speed is not asserted here; the re-listing runs every 3 s on a loaded machine.
    console.log(`an outside upload was listed after ${Date.now() - started} ms`);
    assert.equal(await tab.locator('[data-container=incoming] .blob-count').textContent(), '1 blob');
    assert.equal(await tab.locator('[data-container=incoming] .blob-nested-row .blob-size').textContent(), '8 B');

    // The import form, open for the screenshot.
    await tab.locator('[data-container=incoming] button:text-is("↑ Import")').click();
    await tab.locator('.blob-import-input').fill(' payments / PAYMENT_TEST.csv ');
    await page.locator('[data-tab=blob] .blob-folder-row').first().hover();
    await page.screenshot({ path: join(shots, 'blob-tab-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'));
    await page.screenshot({ path: join(shots, 'blob-tab-light.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => !document.body.classList.contains('light'));
    await page.close();
  });

  test('the SFTP tab shows the settings, never the password', async () => {
    const page = await openPage(context, prog.urls[0]);
    if (!(await page.locator('#db-panel-slot.open').count())) await page.click('#toggle-panel');
    await page.click('.db-tab:text-is("📡 SFTP")');
    const tab = page.locator('[data-tab=sftp]');
    await tab.locator('.sftp-row').waitFor();
    assert.equal(await tab.locator('.sftp-name').textContent(), 'Partner drop');
    assert.deepEqual(await tab.locator('.sftp-value').allTextContents(), [
      'not set (Drop_Host)',
      'partner',
      '••••• (Drop_Password)',
    ]);
    assert.equal(await tab.locator('.sftp-badge').textContent(), '—');
    const test = tab.locator('button:text-is("Test")');
    assert.equal(await test.isDisabled(), true);
    assert.equal(await test.getAttribute('title'), 'Host or username not configured');
    assert.equal((await page.content()).includes('hunter2-secret'), false);
    await page.screenshot({ path: join(shots, 'sftp-tab-dark.png') });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'));
    await page.screenshot({ path: join(shots, 'sftp-tab-light.png') });
    await page.close();
  });
});
