// corvane itself in a browser tab, with npm's storage emulator and the stand-in Functions host
// started from its toolbar and the scripted TDS responder (tests/peers/tds_responder.py) on the SQL Dev port: files chosen
// in the page's own file input go into blobs and come back as the browser's downloads byte
// for byte, a file past the limit is refused in the page, and a .sql file chosen in the page
// fills the SQL tab and runs. Then screenshots of the toolbar, a workflow's source view and
// the DevOps grid, to be looked at for missing glyphs, and the source view's copy button
// reaching the browser's clipboard.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cpSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  getStatus,
  launchBrowser,
  machineLock,
  openPage,
  openRecentProject,
  serviceBlock as block,
  startAndReadLine,
  startProgram,
  waitForToolBanner,
  waitServiceState as waitState,
} from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const fixture = (name) => join(source, 'tests', 'fixtures', 'azcli', name);
const shots = '/tmp/shots/browser-files';
const WAIT = { timeout: 90000 };

const ORG = 'https://dev.azure.com/contoso';
const PROJECT = 'Orders';
const devops = (head, tail = []) => [...head, '--org', ORG, '--project', PROJECT, ...tail, '-o', 'json'];
const answers = [
  { args: devops(['pipelines', 'list']), stdout_file: fixture('az-pipelines-list.json') },
  {
    args: devops(['pipelines', 'runs', 'list'], ['--pipeline-ids', '21', '--top', '20']),
    stdout_file: fixture('az-pipelines-runs-list.json'),
  },
  { args: devops(['pipelines', 'release', 'definition', 'list']), stdout: '[]' },
];

const importedSql = 'SELECT invoice, amount\nFROM dbo.Invoices -- chosen in the page\nWHERE amount > 10;\n';
const tdsScript = {
  rules: [
    {
      match: 'FROM dbo\\.Invoices',
      reply: [
        {
          rows: {
            columns: [
              { name: 'invoice', type: 'nvarchar' },
              { name: 'amount', type: 'decimal', precision: 10, scale: 2 },
            ],
            rows: [['INV-1', '12.50']],
          },
        },
      ],
    },
  ],
};

function makeSetting() {
  const root = mkdtempSync(join(tmpdir(), 'corvane-files-e2e-'));
  const workspace = join(root, 'ws', 'OrderFlow');
  cpSync(join(source, 'examples', 'orders-demo'), workspace, { recursive: true });
  const npmBin = join(root, 'npm', 'bin');
  mkdirSync(npmBin, { recursive: true });
  symlinkSync(join(source, 'node_modules', '.bin', 'azurite'), join(npmBin, 'azurite'));
  symlinkSync(join(peers, 'fake-func', 'func'), join(npmBin, 'func'));
  const config = join(root, 'config');
  mkdirSync(join(config, 'corvane'), { recursive: true });
  writeFileSync(
    join(config, 'corvane', 'config.json'),
    JSON.stringify(
      {
        recent_dirs: [workspace],
        workspace_links: {
          [workspace]: {
            subscription_id: '11111111-2222-4333-8444-555555555555',
            resource_group: 'rg-orders',
            devops_org: ORG,
            devops_project: PROJECT,
          },
        },
      },
      null,
      2
    )
  );
  const azDir = join(root, 'az');
  mkdirSync(azDir);
  writeFileSync(join(azDir, 'answers.json'), JSON.stringify(answers));
  // The files the page sends: bytes that are no text, NULs and all.
  const files = join(root, 'files');
  mkdirSync(files);
  const first = randomBytes(300 * 1024);
  first[0] = 0;
  first[1] = 0xff;
  first[2] = 0xfe;
  const second = Buffer.concat([Buffer.from('id;name\r\n1;Bestellung ü\r\n'), randomBytes(5000)]);
  // Well past the 1 MiB an HTTP parser takes by default, well under the page's limit.
  const large = randomBytes(20 * 1024 * 1024);
  writeFileSync(join(files, 'large.bin'), large);
  writeFileSync(join(files, 'sample.bin'), first);
  writeFileSync(join(files, 'second.csv'), second);
  writeFileSync(join(files, 'report.sql'), importedSql);
  // Past the page's limit, without taking the disk space.
  writeFileSync(join(files, 'big.bin'), '');
  truncateSync(join(files, 'big.bin'), 101 * 1024 * 1024);
  return {
    root,
    workspace,
    files,
    first,
    second,
    large,
    env: {
      XDG_CONFIG_HOME: config,
      NPM_CONFIG_PREFIX: join(root, 'npm'),
      FAKE_AZ_DIR: azDir,
      PATH: [npmBin, join(peers, 'fake-az'), process.env.PATH].join(':'),
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// One HTTP/1.1 request written by hand (the header lines as given, the page's own Origin,
// a Host unless one is given, no body), and the answer's status and text once the program
// ends the connection or sends it whole.
async function rawRequest(url, method, headers, query = {}) {
  const { connect } = await import('node:net');
  const u = new URL(url);
  for (const [k, v] of Object.entries(query)) u.searchParams.set(k, v);
  const lines = [`${method} ${u.pathname}${u.search} HTTP/1.1`];
  if (!headers.some(([k]) => k.toLowerCase() === 'host')) lines.push(`Host: ${u.host}`);
  lines.push(`Origin: ${u.origin}`, ...headers.map(([k, v]) => `${k}: ${v}`), 'Connection: close', '', '');
  return new Promise((resolve, reject) => {
    const s = connect(Number(u.port), u.hostname, () => s.write(lines.join('\r\n')));
    const chunks = [];
    s.on('data', (c) => chunks.push(c));
    s.on('error', reject);
    s.on('close', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const [head, ...rest] = text.split('\r\n\r\n');
      const status = Number(/^HTTP\/1\.1 (\d+)/.exec(head)?.[1]);
      resolve({ status, body: rest.join('\r\n\r\n') });
    });
  });
}

// The characters past ASCII that the elements of `selector` show, in their text and their
// buttons' titles; joiners and variation selectors draw nothing of their own.
async function shownCharacters(page, selector) {
  const text = await page.$$eval(selector, (els) => els.map((e) => e.innerText).join(''));
  return [...new Set([...text])].filter((c) => c.codePointAt(0) > 0x7e && !['\u200d', '\ufe0e', '\ufe0f'].includes(c));
}
// The characters no installed font draws: the browser shows them as empty boxes.
function undrawn(chars) {
  return chars
    .filter(
      (c) =>
        !execFileSync('fc-list', [`:charset=${c.codePointAt(0).toString(16)}`, 'family'])
          .toString()
          .trim()
    )
    .map((c) => `U+${c.codePointAt(0).toString(16).toUpperCase()} ${c}`);
}

describe('file actions and glyphs of the real program in a browser tab', () => {
  const locks = [];
  let browser, setting, prog, context, project, tds;
  const status = () => project.textContent('.db-panel > .settings-status');
  const container = '[data-tab=blob] [data-container="inbox"]';
  const fileRow = (name) => `${container} .blob-row:has(.blob-name:text-is("${name}"))`;
  const picker = '.corvane-file-pick input[type=file]';

  before(async () => {
    // 1433: the SQL stand-in below; the toolbar's unit tests probe that port under the same lock.
    for (const name of ['ports-10000', 'ports-7071', 'ports-1433']) locks.push(await machineLock(name));
    mkdirSync(shots, { recursive: true });
    setting = makeSetting();
    writeFileSync(join(setting.root, 'tds.json'), JSON.stringify(tdsScript));
    ({ child: tds } = await startAndReadLine(
      '/usr/bin/python3',
      [
        join(peers, 'tds_responder.py'),
        '--script',
        join(setting.root, 'tds.json'),
        '--log',
        join(setting.root, 'tds.jsonl'),
        '--port',
        '1433',
      ],
      { stdio: ['ignore', 'pipe', 'inherit'] }
    ));
    browser = await launchBrowser();
    prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
    context = await browser.newContext({ viewport: { width: 1280, height: 820 }, acceptDownloads: true });
    // The upload address of the newest file choice the program asked of a page, as the
    // page received it, so that a request can be sent straight at it.
    await context.addInitScript(() => {
      const Socket = window.WebSocket;
      window.WebSocket = class extends Socket {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (e) => {
            try {
              const msg = JSON.parse(e.data);
              if (msg.t === 'file.pick') window.lastFilePick = msg;
            } catch {
              /* not ours to read */
            }
          });
        }
      };
    });
    context.setDefaultTimeout(90000);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(prog.urls[0]).origin });
    const welcome = await openPage(context, prog.urls[0]);
    project = await openRecentProject(context, welcome);
    // The missing-tools banner pushes the page down when it comes: a click under way then
    // lands on another element.
    await waitForToolBanner(project);
  });
  after(async () => {
    try {
      for (const label of ['func start', 'Azurite']) {
        if (project && (await project.locator(`${block(label)}.svc-running`).count())) {
          await project.click(block(label));
          await waitState(project, label, 'svc-stopped');
        }
      }
    } catch {
      /* the program's end stops it too */
    }
    await browser?.close();
    await prog?.stop();
    tds?.kill('SIGTERM');
    setting?.cleanup();
    for (const l of locks.reverse()) l.release();
  });

  test('files chosen in the page go into blobs and come back as downloads byte for byte', async () => {
    await project.click(block('Azurite'));
    await waitState(project, 'Azurite', 'svc-running');
    await project.click('.btn:text-is("🔌 Connectors")');
    await project.waitForSelector('#db-panel-slot.open .db-panel');
    await project.click('.db-tab:text-is("🗄 Blob")');
    await project.fill('[data-tab=blob] .blob-new-row input', 'inbox');
    await project.click('[data-tab=blob] .blob-new-row .btn-run');
    await project.waitForSelector(container, WAIT);

    // The import form's "📄 Choose file…" opens the page's own file input.
    await project.click(`${container} .blob-container-actions button:has-text("Import")`);
    await project.click(`${container} .blob-import-form button:has-text("📄")`);
    await project.waitForSelector(picker);
    await project.screenshot({ path: join(shots, 'file-pick.png') });
    // A file past the limit is refused before a byte is sent; the dialog stays for another.
    await project.setInputFiles(picker, join(setting.files, 'big.bin'));
    await project.waitForFunction(() =>
      document.querySelector('.corvane-file-note')?.textContent.startsWith('“big.bin”')
    );
    assert.equal(
      await project.textContent('.corvane-file-note'),
      '“big.bin” is 101.0 MB; files up to 100.0 MB can be sent.'
    );
    await project.screenshot({ path: join(shots, 'file-too-large.png') });
    // Sent straight at the upload address, the same size is answered 413 with the same
    // line; the choice stays open.
    const pickUrl = await project.evaluate(() => new URL(window.lastFilePick.url, document.baseURI).href);
    const tooLarge = await rawRequest(
      pickUrl,
      'POST',
      [
        ['Content-Length', String(101 * 1024 * 1024)],
        ['Content-Type', 'application/octet-stream'],
      ],
      { name: 'big.bin' }
    );
    assert.equal(tooLarge.status, 413);
    assert.equal(tooLarge.body, 'The file is 101.0 MB; files up to 100.0 MB can be sent.\n');
    await project.setInputFiles(picker, join(setting.files, 'sample.bin'));
    await project.waitForSelector('.corvane-file-pick', { state: 'detached' });
    await project.waitForSelector(`${container} .blob-import-form button:text-is("📄 sample.bin")`);
    await project.fill(`${container} .blob-import-input`, 'payments/sample.bin');
    await project.click(`${container} .blob-import-form button:text-is("↑ Upload")`);
    await project.waitForFunction(() =>
      document.querySelector('.db-panel > .settings-status')?.textContent.includes('imported')
    );
    assert.equal(await status(), '↑ inbox/payments/sample.bin imported');

    // A folder row's "↑ Upload" takes the file's own name.
    await project.waitForSelector(`${container} .blob-folder-row .blob-folder-upload-btn`, WAIT);
    await project.click(`${container} .blob-folder-row .blob-folder-upload-btn`);
    await project.waitForSelector(picker);
    await project.setInputFiles(picker, join(setting.files, 'second.csv'));
    await project.waitForSelector(fileRow('second.csv'), WAIT);

    // 20 MB through the import form.
    await project.click(`${container} .blob-container-actions button:has-text("Import")`);
    await project.click(`${container} .blob-import-form button:has-text("📄")`);
    await project.waitForSelector(picker);
    await project.setInputFiles(picker, join(setting.files, 'large.bin'));
    await project.waitForSelector('.corvane-file-pick', { state: 'detached' }, WAIT);
    await project.waitForSelector(`${container} .blob-import-form button:text-is("📄 large.bin")`);
    await project.fill(`${container} .blob-import-input`, 'large.bin');
    await project.click(`${container} .blob-import-form button:text-is("↑ Upload")`);
    await project.waitForFunction(
      () => document.querySelector('.db-panel > .settings-status')?.textContent.includes('large.bin imported'),
      null,
      WAIT
    );
    await project.waitForSelector(fileRow('large.bin'), WAIT);

    for (const [name, bytes] of [
      ['sample.bin', setting.first],
      ['second.csv', setting.second],
      ['large.bin', setting.large],
    ]) {
      const [download] = await Promise.all([
        project.waitForEvent('download'),
        project.click(`${fileRow(name)} .blob-dl-btn`),
      ]);
      assert.equal(download.suggestedFilename(), name);
      const got = readFileSync(await download.path());
      assert.equal(got.length, bytes.length, name);
      assert.ok(got.equals(bytes), `${name} came back byte for byte`);
      // The download's address served once; a wrong token is refused.
      const url = download.url();
      assert.equal((await getStatus(url)).status, 404);
      const other = url.replace(/\/[0-9a-f]{64}\//, `/${'0'.repeat(64)}/`);
      assert.equal((await getStatus(other)).status, 403);
    }
    await project.locator(container).scrollIntoViewIfNeeded();
    await project.screenshot({ path: join(shots, 'blob-round-trip.png') });
  });

  test('a request naming its host twice is refused with 400, on every route', async () => {
    const host = new URL(prog.urls[0]).host;
    for (const [method, url] of [
      ['GET', prog.urls[0]],
      ['POST', new URL('u/0000', prog.urls[0]).href],
    ]) {
      const twice = await rawRequest(url, method, [
        ['Host', host],
        ['Host', host],
        ['Content-Length', '0'],
      ]);
      assert.equal(twice.status, 400, `${method} ${url}`);
    }
    const once = await rawRequest(prog.urls[0], 'GET', [['Host', host]]);
    assert.equal(once.status, 200);
  });

  test('"📂 Import .sql" reads the file chosen in the page into the SQL tab', async () => {
    await project.click('.db-tab:text-is("🛢 SQL")');
    await project.click('[data-tab=sql] [data-action=import-sql]');
    await project.waitForSelector(picker);
    assert.equal(await project.textContent('.corvane-file-pick .corvane-chooser-title'), 'Import .sql');
    await project.setInputFiles(picker, join(setting.files, 'report.sql'));
    await project.waitForFunction(
      (t) => document.querySelector('[data-tab=sql] [name=run-sql]')?.value === t,
      importedSql
    );
    await project.fill('[data-tab=sql] [name=run-database]', 'shop');
    await project.click('[data-tab=sql] [data-action=run-sql]');
    const table = '[data-tab=sql] .sql-result-table';
    await project.waitForSelector(table, { timeout: 30000 });
    assert.deepEqual(await project.locator(`${table} th`).allTextContents(), ['invoice', 'amount']);
    assert.deepEqual(await project.locator(`${table} tbody td`).allTextContents(), ['INV-1', '12.50']);
    // A cancelled choice changes nothing.
    await project.click('[data-tab=sql] [data-action=import-sql]');
    await project.waitForSelector(picker);
    await project.click('.corvane-file-pick .corvane-chooser-cancel');
    await project.waitForSelector('.corvane-file-pick', { state: 'detached' });
    assert.equal(await project.inputValue('[data-tab=sql] [name=run-sql]'), importedSql);
    await project.screenshot({ path: join(shots, 'sql-import.png') });
    await project.click('.db-panel-header .btn-icon');
  });

  test("the toolbar, a workflow's source view and the DevOps grid, for the glyph check", async () => {
    await project.locator('#toolbar').screenshot({ path: join(shots, 'toolbar.png') });
    const toolbarChars = await shownCharacters(project, '#toolbar');
    assert.ok(toolbarChars.length > 5, toolbarChars.join(''));
    assert.deepEqual(undrawn(toolbarChars), []);

    // The stand-in host lists the workspace's workflows.
    await project.click(block('func start'));
    await waitState(project, 'func start', 'svc-running');

    await project.click('.workflow-item:has(.workflow-name:text-is("receive-order")) .workflow-name');
    const copy = '.source-toolbar .source-copy-btn[title="Copy to clipboard"]';
    await project.waitForSelector(copy, WAIT);
    await project.screenshot({ path: join(shots, 'source-view.png') });
    assert.deepEqual(undrawn(await shownCharacters(project, '#main-screen')), []);
    // The source view's copy button copies in a browser tab too, through the page.
    await project.bringToFront();
    await project.click(copy);
    let copied = '';
    for (const deadline = Date.now() + 30000; !copied.includes('"definition"') && Date.now() < deadline;) {
      copied = await project.evaluate(() => navigator.clipboard.readText().catch(() => ''));
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(copied.includes('"definition"'), copied.slice(0, 200));

    await project.click('.view-btn[title^="DevOps —"]');
    await project.waitForFunction(() => document.querySelectorAll('.devops-pipeline-row').length === 4, null, WAIT);
    await project.click('.devops-pipeline-row:text-is("orders-api-ci")');
    await project.waitForFunction(() => document.querySelectorAll('tr.dv-row').length === 7, null, WAIT);
    await project.screenshot({ path: join(shots, 'devops-grid.png') });
    assert.deepEqual(undrawn(await shownCharacters(project, '#main-screen')), []);
  });
});
