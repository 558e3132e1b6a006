// For tests and benches of the Blob tab in the real program: a workspace whose tool
// lookup finds npm's storage emulator, and the emulator's Blob REST API from node,
// signed with the development account's shared key, to fill or inspect containers
// behind the program's back.
import { createHmac } from 'node:crypto';
import { cpSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import { join } from 'node:path';

const source = process.env.CORVANE_SOURCE_DIR || join(new URL('.', import.meta.url).pathname, '..', '..');
const peers = join(source, 'tests', 'peers');

const ACCOUNT = 'devstoreaccount1';
const ACCOUNT_KEY = Buffer.from('Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==', 'base64');

// Whether something accepts connections on 127.0.0.1:port: an emulator left by another
// program there would take the requests meant for the one the program starts.
export function portInUse(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// One request; the status and the body's text.
export async function blobRequest(port, method, path, query = {}, body = '', extra = {}) {
  const headers = { 'x-ms-date': new Date().toUTCString(), 'x-ms-version': '2021-08-06', ...extra };
  if (body) headers['x-ms-blob-type'] = 'BlockBlob';
  const length = Buffer.byteLength(body);
  const type = body ? 'application/octet-stream' : '';
  const canonicalHeaders = Object.keys(headers).filter((k) => k.startsWith('x-ms-')).sort()
    .map((k) => `${k}:${headers[k]}\n`).join('');
  const resource = `/${ACCOUNT}/${ACCOUNT}/${path}` + Object.keys(query).sort().map((k) => `\n${k}:${query[k]}`).join('');
  const toSign = [method, '', '', length ? String(length) : '', '', type, '', '', '', '', '', ''].join('\n') + '\n' +
    canonicalHeaders + resource;
  headers.Authorization = `SharedKey ${ACCOUNT}:${createHmac('sha256', ACCOUNT_KEY).update(toSign, 'utf8').digest('base64')}`;
  if (type) headers['Content-Type'] = type;
  if (method === 'PUT' && !body) headers['Content-Length'] = '0';
  const qs = new URLSearchParams(query).toString();
  const res = await fetch(`http://127.0.0.1:${port}/${ACCOUNT}/${path}${qs ? `?${qs}` : ''}`,
    { method, headers, body: body || undefined });
  return { status: res.status, text: await res.text() };
}

// Creates `container` and `count` blobs "f/00000.txt"… in it, `width` uploads at a time.
export async function fillContainer(port, container, count, width = 32) {
  const made = await blobRequest(port, 'PUT', container, { restype: 'container' });
  if (made.status !== 201 && made.status !== 409) throw new Error(`create ${container}: ${made.status} ${made.text}`);
  let next = 0;
  const worker = async () => {
    for (let i = next++; i < count; i = next++) {
      let r;
      // A loaded emulator now and then answers 500 to a write; the same write again goes through.
      for (let attempt = 0; attempt < 3; attempt++) {
        r = await blobRequest(port, 'PUT', `${container}/f/${String(i).padStart(5, '0')}.txt`, {}, `blob ${i}`);
        if (r.status !== 500) break;
      }
      if (r.status !== 201) throw new Error(`upload ${i}: ${r.status} ${r.text}`);
    }
  };
  await Promise.all(Array.from({ length: width }, worker));
}

// The number of blobs the container lists (every page).
export async function countBlobs(port, container) {
  let n = 0;
  let marker = '';
  for (;;) {
    const r = await blobRequest(port, 'GET', container, { comp: 'list', restype: 'container', ...(marker ? { marker } : {}) });
    if (r.status !== 200) throw new Error(`list ${container}: ${r.status}`);
    n += (r.text.match(/<Blob>/g) || []).length;
    marker = (r.text.match(/<NextMarker>([^<]+)<\/NextMarker>/) || [])[1] || '';
    if (!marker) return n;
  }
}

// Takes an endless lease on a blob: deleting it without the lease then fails.
export async function leaseBlob(port, container, blob) {
  const r = await blobRequest(port, 'PUT', `${container}/${blob}`, { comp: 'lease' }, '',
    { 'x-ms-lease-action': 'acquire', 'x-ms-lease-duration': '-1' });
  return r.status === 201;
}

// The orders demo as the only recent project, with npm's emulator first on PATH.
export function makeBlobSetting(prefix) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const workspace = join(root, 'ws', 'OrderFlow');
  cpSync(join(source, 'examples', 'orders-demo'), workspace, { recursive: true });
  const npmBin = join(root, 'npm', 'bin');
  mkdirSync(npmBin, { recursive: true });
  symlinkSync(join(source, 'node_modules', '.bin', 'azurite'), join(npmBin, 'azurite'));
  const config = join(root, 'config');
  mkdirSync(join(config, 'corvane'), { recursive: true });
  writeFileSync(join(config, 'corvane', 'config.json'), JSON.stringify({ recent_dirs: [workspace], workspace_links: {} }, null, 2));
  mkdirSync(join(root, 'az'));
  return {
    root,
    env: {
      XDG_CONFIG_HOME: config,
      NPM_CONFIG_PREFIX: join(root, 'npm'),
      PATH: [npmBin, join(peers, 'fake-az'), process.env.PATH].join(':'),
      FAKE_AZ_DIR: join(root, 'az'),
    },
    cleanup() { rmSync(root, { recursive: true, force: true }); },
  };
}

// Starts the emulator from the toolbar of `page` and waits until the program shows it
// running. A loaded machine may need more than the program's 15 s for the emulator's
// ports; the program then shows it stopped while its child, still in the slot, comes up.
// ⟳ Reset stops that child and starts another, which comes up sooner now that its files
// are read; at most `tries` starts in all.
export async function startAzurite(page, { tries = 3, timeoutMs = 120000 } = {}) {
  const state = () => page.evaluate(() => {
    for (const b of document.querySelectorAll('.service-block')) {
      if (b.querySelector('.service-label').textContent === 'Azurite')
        return ['svc-stopped', 'svc-starting', 'svc-running'].find((c) => b.classList.contains(c));
    }
    return null;
  });
  const until = async (what, holds) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const s = await state();
      if (holds(s)) return s;
      if (Date.now() > deadline) throw new Error(`timed out waiting for Azurite ${what}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  await page.click('.service-block:has(.service-label:text-is("Azurite"))');
  for (let n = 1; ; n++) {
    if ((await until('to leave Starting', (s) => s !== 'svc-starting')) === 'svc-running') return;
    if (n >= tries) throw new Error(`Azurite not running after ${n} starts`);
    // The reset shows Starting again once it has stopped the child and wiped the folder.
    await page.click('button.btn-warn:text-is("⟳ Reset")');
    await until('to start again', (s) => s !== 'svc-stopped');
  }
}
