// For tests and benches of the Blob tab in the real program: a workspace whose tool
// lookup finds npm's storage emulator, and containers filled or inspected through the
// emulator's Blob REST API behind the program's back.
import net from 'node:net';
import { blobRequest, SERVICE_TOOLS, workspaceSetting } from './lib.mjs';

// Whether something accepts connections on 127.0.0.1:port: an emulator left by another
// program there would take the requests meant for the one the program starts.
export function portInUse(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => {
      s.destroy();
      resolve(true);
    });
    s.on('error', () => resolve(false));
  });
}

// Creates `container` and `count` blobs "f/00000.txt"… in it, `width` uploads at a time.
export async function fillContainer(port, container, count, width = 32) {
  const made = await blobRequest('PUT', container, { restype: 'container' }, '', { port });
  if (made.status !== 201 && made.status !== 409) throw new Error(`create ${container}: ${made.status} ${made.text}`);
  let next = 0;
  const worker = async () => {
    for (let i = next++; i < count; i = next++) {
      let r;
      // A loaded emulator now and then answers 500 to a write; the same write again goes through.
      for (let attempt = 0; attempt < 3; attempt++) {
        r = await blobRequest('PUT', `${container}/f/${String(i).padStart(5, '0')}.txt`, {}, `blob ${i}`, { port });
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
    const r = await blobRequest(
      'GET',
      container,
      { comp: 'list', restype: 'container', ...(marker ? { marker } : {}) },
      '',
      { port }
    );
    if (r.status !== 200) throw new Error(`list ${container}: ${r.status}`);
    n += (r.text.match(/<Blob>/g) || []).length;
    marker = (r.text.match(/<NextMarker>([^<]+)<\/NextMarker>/) || [])[1] || '';
    if (!marker) return n;
  }
}

// Takes an endless lease on a blob: deleting it without the lease then fails.
export async function leaseBlob(port, container, blob) {
  const r = await blobRequest('PUT', `${container}/${blob}`, { comp: 'lease' }, '', {
    port,
    headers: { 'x-ms-lease-action': 'acquire', 'x-ms-lease-duration': '-1' },
  });
  return r.status === 201;
}

// The orders demo as the only recent project, with npm's emulator first on PATH.
export const makeBlobSetting = (prefix) => workspaceSetting(prefix, { tools: { azurite: SERVICE_TOOLS.azurite } });

// Starts the emulator from the toolbar of `page` and waits until the program shows it
// running. A loaded machine may need more than the program's 15 s for the emulator's
// ports; the program then shows it stopped while its child, still in the slot, comes up.
// ⟳ Reset stops that child and starts another, which comes up sooner now that its files
// are read; at most `tries` starts in all.
export async function startAzurite(page, { tries = 3, timeoutMs = 120000 } = {}) {
  const state = () =>
    page.evaluate(() => {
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
