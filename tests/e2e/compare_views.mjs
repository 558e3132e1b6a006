// Shows every view with two builds of the program and compares them, picture by picture
// (each pixel) and element by element (each computed property, ::before and ::after
// included), in both themes:
//
//   node tests/e2e/compare_views.mjs OLD_BIN NEW_BIN [OUT_DIR]
//
// Each binary runs tests/e2e/view_shots.test.mjs, whose pictures and styles go to
// OUT_DIR/old and OUT_DIR/new (a fresh temporary folder by default). Prints what differs
// and ends with status 1 if anything does.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { launchBrowser } from './lib.mjs';

const here = import.meta.dirname;
const source = join(here, '..', '..');

function shoot(bin, out) {
  const r = spawnSync(process.execPath, ['--test', '--test-reporter=spec', join(here, 'view_shots.test.mjs')], {
    stdio: 'inherit',
    env: { ...process.env, CORVANE_BIN: bin, CORVANE_SHOTS: out, CORVANE_SOURCE_DIR: source },
  });
  if (r.status !== 0) throw new Error(`the views could not all be shot with ${bin}`);
}

// Pixels that differ between two pictures, counted by the browser from the decoded images.
async function pixelDiff(page, a, b) {
  return page.evaluate(
    async ([x, y]) => {
      const load = (b64) =>
        new Promise((resolve, reject) => {
          const img = new Image();
          img.onload = () => resolve(img);
          img.onerror = reject;
          img.src = `data:image/png;base64,${b64}`;
        });
      const [ia, ib] = await Promise.all([load(x), load(y)]);
      if (ia.width !== ib.width || ia.height !== ib.height) return { size: [ia.width, ia.height, ib.width, ib.height] };
      const data = (img) => {
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, img.width, img.height).data;
      };
      const [da, db] = [data(ia), data(ib)];
      let n = 0;
      const box = [Infinity, Infinity, -1, -1];
      for (let i = 0; i < da.length; i += 4) {
        if (da[i] !== db[i] || da[i + 1] !== db[i + 1] || da[i + 2] !== db[i + 2] || da[i + 3] !== db[i + 3]) {
          n++;
          const [x, y] = [(i / 4) % ia.width, Math.floor(i / 4 / ia.width)];
          box[0] = Math.min(box[0], x);
          box[1] = Math.min(box[1], y);
          box[2] = Math.max(box[2], x);
          box[3] = Math.max(box[3], y);
        }
      }
      return { pixels: n, of: da.length / 4, box };
    },
    [a.toString('base64'), b.toString('base64')]
  );
}

// Two values alike but for numbers within a hundredth (positions a layout computes).
function alike(x, y) {
  if (x === y) return true;
  if (x === undefined || y === undefined) return false;
  const num = /-?\d+(\.\d+)?(e-?\d+)?/g;
  if (x.replace(num, '#') !== y.replace(num, '#')) return false;
  const [nx, ny] = [x.match(num) || [], y.match(num) || []];
  return nx.length === ny.length && nx.every((v, i) => Math.abs(Number(v) - Number(ny[i])) <= 0.01);
}

// Elements only one build shows, and the properties that differ on the others.
export function styleDiff(a, b) {
  const props = (dump, id) =>
    id === null
      ? null
      : new Map(
          dump.styles[id].split(';').map((d) => {
            const at = d.indexOf(':');
            return [d.slice(0, at), d.slice(at + 1)];
          })
        );
  const out = [];
  for (const path of new Set([...Object.keys(a.elements), ...Object.keys(b.elements)])) {
    const [x, y] = [a.elements[path], b.elements[path]];
    if (!x || !y) {
      out.push(`${path}: shown only by the ${x ? 'old' : 'new'} build`);
      continue;
    }
    for (const [i, part] of ['', '::before', '::after'].entries()) {
      if (x[i] === null && y[i] === null) continue;
      if (a.styles[x[i]] === b.styles[y[i]]) continue;
      const [px, py] = [props(a, x[i]), props(b, y[i])];
      if (!px || !py) {
        out.push(`${path}${part}: shown only by the ${px ? 'old' : 'new'} build`);
        continue;
      }
      for (const [k, v] of px) if (!alike(v, py.get(k))) out.push(`${path}${part} ${k}: ${v} → ${py.get(k)}`);
    }
  }
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [oldBin, newBin, outArg] = process.argv.slice(2);
  if (!oldBin || !newBin) {
    console.error('usage: node tests/e2e/compare_views.mjs OLD_BIN NEW_BIN [OUT_DIR]');
    process.exit(2);
  }
  const out = outArg || mkdtempSync(join(tmpdir(), 'corvane-compare-'));
  const [oldDir, newDir] = [join(out, 'old'), join(out, 'new')];
  shoot(oldBin, oldDir);
  shoot(newBin, newDir);
  const browser = await launchBrowser();
  const page = await browser.newPage();
  let differs = 0,
    pictures = 0,
    elements = 0;
  for (const f of readdirSync(join(oldDir, 'views')).sort()) {
    const [a, b] = [join(oldDir, 'views', f), join(newDir, 'views', f)];
    if (!existsSync(b)) {
      console.log(`${f}: only the old build made it`);
      differs++;
      continue;
    }
    if (f.endsWith('.png')) {
      pictures++;
      const d = await pixelDiff(page, readFileSync(a), readFileSync(b));
      if (d.size) {
        console.log(`${f}: sizes differ ${d.size}`);
        differs++;
      } else if (d.pixels) {
        console.log(
          `${f}: ${d.pixels} of ${d.of} pixels differ, within x ${d.box[0]}–${d.box[2]}, y ${d.box[1]}–${d.box[3]}`
        );
        differs++;
      }
    } else if (f.endsWith('.styles.json')) {
      const [x, y] = [JSON.parse(readFileSync(a, 'utf8')), JSON.parse(readFileSync(b, 'utf8'))];
      elements += Object.keys(x.elements).length;
      const lines = styleDiff(x, y);
      for (const l of lines.slice(0, 40)) console.log(`${basename(f, '.styles.json')}: ${l}`);
      if (lines.length > 40) console.log(`${basename(f, '.styles.json')}: … ${lines.length - 40} more`);
      if (lines.length) differs++;
    }
  }
  await browser.close();
  console.log(
    `${pictures} pictures and the styles of ${elements} elements compared in ${out}: ${differs ? `${differs} differ` : 'no difference'}`
  );
  process.exit(differs ? 1 : 0);
}
