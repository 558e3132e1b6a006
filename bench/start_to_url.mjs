// Start to page URL in browser mode: the time from starting the program to the moment
// its first page URL is on standard output, over a number of starts (median and
// spread), with the shared objects the process has mapped by then and whether the
// window's toolkit (GTK, WebKitGTK) is among them.
// Usage: node bench/start_to_url.mjs [corvane binary ...] [--runs N]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const args = process.argv.slice(2);
let runs = 15;
const bins = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--runs') runs = Number(args[++i]);
  else bins.push(resolve(args[i]));
}
if (bins.length === 0) bins.push(resolve('build/src/corvane'));

function mappedLibraries(pid) {
  const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
  const libs = new Set();
  for (const line of maps.split('\n')) {
    const path = line.split(/\s+/)[5];
    if (path && /\.so(\.|$)/.test(path)) libs.add(path);
  }
  return [...libs];
}

async function startOnce(bin, home) {
  const env = {
    ...process.env, CORVANE_UI: 'browser', HOME: home, XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'), DISABLE_UPDATE_CHECK: '1', GSETTINGS_BACKEND: 'memory',
  };
  const t0 = process.hrtime.bigint();
  const child = spawn(bin, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const ms = await new Promise((res, rej) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (/http:\/\/\S+\n/.test(out)) res(Number(process.hrtime.bigint() - t0) / 1e6);
    });
    child.on('exit', (code) => rej(new Error(`${bin} ended (code ${code}) before printing its URL`)));
  });
  const libs = mappedLibraries(child.pid);
  const gone = new Promise((r) => child.on('exit', r));
  child.kill();
  await gone;
  return { ms, libs };
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
for (const bin of bins) {
  const home = mkdtempSync(join(tmpdir(), 'corvane-start-'));
  try {
    await startOnce(bin, home);  // the first start writes the data folder and warms the page cache
    const times = [];
    let libs = [];
    for (let i = 0; i < runs; i++) {
      const r = await startOnce(bin, home);
      times.push(r.ms);
      libs = r.libs;
    }
    times.sort((a, b) => a - b);
    const toolkit = libs.filter((l) => /libgtk-3|libwebkit2gtk|libjavascriptcoregtk/.test(l)).map((l) => l.split('/').pop());
    console.log(`${bin}: start to page URL median ${pct(times, 0.5).toFixed(1)} ms ` +
      `(min ${times[0].toFixed(1)}, p90 ${pct(times, 0.9).toFixed(1)}; ${runs} starts); ` +
      `${libs.length} shared objects mapped; window toolkit mapped: ${toolkit.length ? toolkit.join(', ') : 'none'}`);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}
