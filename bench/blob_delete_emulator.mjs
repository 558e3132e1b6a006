// Where a container clear's time goes on npm's storage emulator, straight from node and
// without the program: the emulator on free ports (no machine lock needed), filled with
// N blobs "f/00000.txt"… each time, and the N deletes timed in several ways:
//   debug|nodebug   with or without --debug <file> (the program always passes it)
//   disk|mem        --location <folder> (as the program runs it) or --inMemoryPersistence
//   single<W>       one Delete Blob request per blob, W in flight
//   batch<W>        Blob Batch requests of 256 Delete Blob subrequests, W in flight
//   container       one Delete Container (for scale only: it is not a clear)
// Each line gives the time per tenth of the deletes, which shows how the emulator's cost
// per delete follows the number of blobs it still holds.
// Usage: node bench/blob_delete_emulator.mjs [N] [variant,...]
//   e.g. node bench/blob_delete_emulator.mjs 5000 debug-disk-single16,nodebug-mem-single16,debug-disk-batch1
import { spawn } from 'node:child_process';
import { createHmac, randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fillContainer } from '../tests/e2e/blob_support.mjs';
import { blobRequest } from '../tests/e2e/lib.mjs';

const N = Number(process.argv[2] || 5000);
const variants = (process.argv[3] ||
  'debug-disk-single16,nodebug-disk-single16,debug-mem-single16,debug-disk-single64,debug-disk-batch1,debug-disk-container')
  .split(',');
const AZURITE = resolve(new URL('..', import.meta.url).pathname, 'node_modules/.bin/azurite');
const ACCOUNT = 'devstoreaccount1';
const KEY = Buffer.from('Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==', 'base64');

const freePort = () => new Promise((res) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => res(p)); });
});
const listens = (port) => new Promise((res) => {
  const s = net.connect(port, '127.0.0.1', () => { s.destroy(); res(true); });
  s.on('error', () => res(false));
});

async function startEmulator(debug, memory) {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-delete-bench-'));
  const blob = await freePort();
  const args = ['--blobPort', blob, '--queuePort', await freePort(), '--tablePort', await freePort()];
  args.push(...(memory ? ['--inMemoryPersistence'] : ['--location', dir]));
  if (debug) args.push('--debug', join(dir, 'debug.log'));
  args.push('--skipApiVersionCheck', '--loose', '--disableTelemetry');
  const child = spawn(AZURITE, args.map(String), { stdio: 'ignore' });
  for (let i = 0; i < 1200 && !(await listens(blob)); i++) await new Promise((r) => setTimeout(r, 100));
  return {
    port: blob,
    async stop() {
      const ended = new Promise((r) => child.on('exit', r));
      child.kill();
      await ended;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Shared Key of the development account, as lib.mjs signs its requests.
function sign(method, path, headers, query = {}, length = '', type = '') {
  const canonical = Object.keys(headers).filter((k) => k.startsWith('x-ms-')).sort()
    .map((k) => `${k}:${headers[k]}\n`).join('');
  const resource = `/${ACCOUNT}/${ACCOUNT}/${path}` + Object.keys(query).sort().map((k) => `\n${k}:${query[k]}`).join('');
  const toSign = [method, '', '', length, '', type, '', '', '', '', '', ''].join('\n') + '\n' + canonical + resource;
  return `SharedKey ${ACCOUNT}:${createHmac('sha256', KEY).update(toSign, 'utf8').digest('base64')}`;
}

// One Blob Batch of Delete Blob subrequests; the statuses of the subrequests.
async function batchDelete(port, container, names) {
  const boundary = `batch_${randomUUID()}`;
  let body = '';
  names.forEach((name, id) => {
    const date = new Date().toUTCString();
    const path = `${container}/${name}`;
    body += `--${boundary}\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\nContent-ID: ${id}\r\n\r\n` +
      `DELETE /${ACCOUNT}/${path} HTTP/1.1\r\nx-ms-date: ${date}\r\nAuthorization: ${sign('DELETE', path, { 'x-ms-date': date })}\r\n` +
      'Content-Length: 0\r\n\r\n';
  });
  body += `--${boundary}--\r\n`;
  const query = { restype: 'container', comp: 'batch' };
  const type = `multipart/mixed; boundary=${boundary}`;
  const headers = { 'x-ms-date': new Date().toUTCString(), 'x-ms-version': '2021-08-06' };
  headers.Authorization = sign('POST', container, headers, query, String(Buffer.byteLength(body)), type);
  headers['Content-Type'] = type;
  const res = await fetch(`http://127.0.0.1:${port}/${ACCOUNT}/${container}?restype=container&comp=batch`,
    { method: 'POST', headers, body });
  const text = await res.text();
  if (res.status !== 202) throw new Error(`batch: ${res.status} ${text.slice(0, 200)}`);
  return [...text.matchAll(/^HTTP\/1\.1 (\d+)/gm)].map((m) => Number(m[1]));
}

const names = Array.from({ length: N }, (_, i) => `f/${String(i).padStart(5, '0')}.txt`);
for (const variant of variants) {
  const [log, store, how] = variant.split('-');
  const emulator = await startEmulator(log === 'debug', store === 'mem');
  try {
    await fillContainer(emulator.port, 'big', N);
    const width = Number(how.replace(/^\D+/, '')) || 1;
    const marks = [];
    let done = 0;
    let failed = 0;
    const count = (statuses) => {
      for (const s of statuses) {
        if (s !== 202) failed++;
        if (++done % Math.max(1, Math.floor(N / 10)) === 0) marks.push(performance.now());
      }
    };
    const t0 = performance.now();
    let next = 0;
    if (how.startsWith('single')) {
      await Promise.all(Array.from({ length: width }, async () => {
        for (let i = next++; i < N; i = next++) count([(await blobRequest('DELETE', `big/${names[i]}`, {}, '', { port: emulator.port })).status]);
      }));
    } else if (how.startsWith('batch')) {
      const groups = [];
      for (let i = 0; i < N; i += 256) groups.push(names.slice(i, i + 256));
      await Promise.all(Array.from({ length: width }, async () => {
        for (let g = next++; g < groups.length; g = next++) count(await batchDelete(emulator.port, 'big', groups[g]));
      }));
    } else {
      const r = await blobRequest('DELETE', 'big', { restype: 'container' }, '', { port: emulator.port });
      if (r.status !== 202) failed = N;
      done = N;
    }
    const total = performance.now() - t0;
    const tenths = marks.map((t, i) => ((t - (i ? marks[i - 1] : t0)) / 1000).toFixed(1)).join(' ');
    console.log(`${variant}: ${N} blobs gone in ${(total / 1000).toFixed(1)} s, ${failed} not deleted` +
      (tenths ? `; per tenth (s): ${tenths}` : ''));
  } finally {
    await emulator.stop();
  }
}
