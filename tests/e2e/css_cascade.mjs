// Compares two versions of the page's style sheet rule by rule, as Chromium parses them:
//
//   node tests/e2e/css_cascade.mjs OLD.css NEW.css
//
// Every rule is taken apart into one entry per selector and longhand property. The two
// sheets must hold the same entries (a rule moved to another file, or two rules that said
// the same thing grouped under one selector list, keep them all), and where two entries
// set the same property with the same weight (importance and specificity) and different
// values, the later one must stay the later one, unless their selectors can never match
// one element (another id, another tag, another pseudo-element). A check of the source,
// beside the pictures and computed styles of tests/e2e/view_shots.test.mjs: it also
// covers hover states and views the walk does not open. Exit status 1 names what differs.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { launchBrowser } from './lib.mjs';

// Splits a selector list at its top-level commas.
export function splitSelectors(text) {
  const out = [];
  let depth = 0,
    quote = null,
    start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
      continue;
    }
    if (c === '"' || c === "'") quote = c;
    else if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
    else if (c === ',' && depth === 0) {
      out.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(text.slice(start).trim());
  return out;
}

// [ids, classes/attributes/pseudo-classes, tags/pseudo-elements]
export function specificity(sel) {
  const s = [0, 0, 0];
  const add = (t) => {
    for (let i = 0; i < 3; i++) s[i] += t[i];
  };
  const maxOf = (list) =>
    splitSelectors(list)
      .map(specificity)
      .reduce((a, b) => (cmp(a, b) >= 0 ? a : b), [0, 0, 0]);
  let i = 0;
  const ident = () => {
    const m = /^-?[A-Za-z_\\][\w\\-]*/.exec(sel.slice(i));
    i += m ? m[0].length : 1;
    return m ? m[0] : '';
  };
  const group = () => {
    // the text between a ( and its ), i at the (
    let depth = 0;
    const from = i + 1;
    for (; i < sel.length; i++) {
      if (sel[i] === '(') depth++;
      else if (sel[i] === ')' && --depth === 0) {
        i++;
        return sel.slice(from, i - 1);
      }
    }
    return sel.slice(from);
  };
  while (i < sel.length) {
    const c = sel[i];
    if (c === '#') {
      i++;
      ident();
      s[0]++;
    } else if (c === '.') {
      i++;
      ident();
      s[1]++;
    } else if (c === '[') {
      while (i < sel.length && sel[i] !== ']') i++;
      i++;
      s[1]++;
    } else if (c === ':' && sel[i + 1] === ':') {
      i += 2;
      ident();
      if (sel[i] === '(') group();
      s[2]++;
    } else if (c === ':') {
      i++;
      const name = ident().toLowerCase();
      if (['before', 'after', 'first-line', 'first-letter'].includes(name)) {
        s[2]++;
        continue;
      }
      if (sel[i] === '(') {
        const arg = group();
        if (name === 'where') continue;
        if (['is', 'not', 'has', 'matches'].includes(name)) {
          add(maxOf(arg));
          continue;
        }
        if (name === 'nth-child' || name === 'nth-last-child') {
          const of = / of (.*)$/.exec(arg);
          s[1]++;
          if (of) add(maxOf(of[1]));
          continue;
        }
      }
      s[1]++;
    } else if (/[A-Za-z_]/.test(c)) {
      ident();
      s[2]++;
    } else if (c === '*') i++;
    else i++;
  }
  return s;
}

function cmp(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i];
  return 0;
}

// The last compound of a selector: its id, tag and pseudo-element, where it names them.
function subject(sel) {
  let depth = 0,
    last = 0;
  for (let i = 0; i < sel.length; i++) {
    const c = sel[i];
    if (c === '(' || c === '[') depth++;
    else if (c === ')' || c === ']') depth--;
    else if (depth === 0 && (c === ' ' || c === '>' || c === '+' || c === '~')) last = i + 1;
  }
  const compound = sel.slice(last);
  const top = compound.replace(/\([^)]*\)|\[[^\]]*\]/g, '');
  const pseudo = /::?(before|after|first-line|first-letter|placeholder|selection|marker|-webkit-[\w-]+)/.exec(top);
  return {
    classes: [...top.matchAll(/\.(-?[A-Za-z_][\w-]*)/g)].map((m) => m[1]),
    id: (/#([\w-]+)/.exec(top) || [])[1] || null,
    tag: (/^([A-Za-z][\w-]*)/.exec(top) || [])[1]?.toLowerCase() || null,
    pseudo: pseudo ? pseudo[1] : null,
  };
}

// Where the code names each class: the file and place of each string literal that holds
// it. An element's classes are written in one expression (a class string, or a chain of
// cls and cls_if calls), so two classes that are never named close together in one file
// never meet on one element; a class string that is put together (a "{}" in it, a blank
// at an end) may meet any class its file names. A guess from the source, not a proof:
// the computed styles of view_shots are that.
const kNear = 120;
export function classPlaces(root) {
  const places = new Map();
  const walk = (dir) => {
    for (const d of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, d.name);
      if (d.isDirectory()) {
        walk(p);
        continue;
      }
      if (!/\.(cpp|h|js)$/.test(d.name)) continue;
      const file = relative(root, p);
      const text = readFileSync(p, 'utf8').replace(/\/\/[^\n]*|\/\*[\s\S]*?\*\//g, (c) => ' '.repeat(c.length));
      for (const lit of text.matchAll(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`[^`]*`/g)) {
        const body = lit[0].slice(1, -1);
        const open = /\{\}|\$\{/.test(body) || /^\s|\s$/.test(body);
        for (const w of body.matchAll(/-?[A-Za-z_][\w-]*/g)) {
          if (!places.has(w[0])) places.set(w[0], []);
          places.get(w[0]).push({ file, at: lit.index, open });
        }
      }
    }
  };
  walk(join(root, 'src'));
  walk(join(root, 'assets'));
  return places;
}

// A class made at run time ("chip-" and a kind) is found by its written head.
function placesOf(c, places) {
  for (let n = c.length; n > 0; n = c.lastIndexOf('-', n - 1)) {
    const head = n === c.length ? c : c.slice(0, n + 1);
    if (places.has(head)) return places.get(head);
  }
  return null;
}

function mayMeet(a, b, places) {
  const [x, y] = [placesOf(a, places), placesOf(b, places)];
  if (!x || !y) return true; // made up at run time
  return x.some((p) => y.some((q) => p.file === q.file && (p.open || q.open || Math.abs(p.at - q.at) < kNear)));
}

function disjoint(a, b, places) {
  const x = subject(a),
    y = subject(b);
  if (x.pseudo !== y.pseudo) return true;
  if (x.id && y.id && x.id !== y.id) return true;
  if (x.tag && y.tag && x.tag !== y.tag) return true;
  return x.classes.some((c) => y.classes.some((d) => !mayMeet(c, d, places)));
}

// The sheet's entries in the order of the sheet, read by Chromium.
async function entries(page, css) {
  const raw = await page.evaluate((text) => {
    const shorthands = [
      'border',
      'border-top',
      'border-right',
      'border-bottom',
      'border-left',
      'border-color',
      'border-width',
      'border-style',
      'border-radius',
      'margin',
      'padding',
      'background',
      'font',
      'flex',
      'flex-flow',
      'gap',
      'inset',
      'overflow',
      'transition',
      'animation',
      'outline',
      'list-style',
      'text-decoration',
      'grid-template',
      'grid-area',
      'place-items',
      'place-content',
      'columns',
      'border-block',
      'border-inline',
      'margin-inline',
      'margin-block',
      'padding-inline',
      'padding-block',
    ];
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    const out = [];
    let order = 0;
    const walk = (rules, ctx) => {
      for (const r of rules) {
        if (r instanceof CSSStyleRule) {
          const n = order++;
          for (let i = 0; i < r.style.length; i++) {
            const prop = r.style[i];
            let value = r.style.getPropertyValue(prop);
            if (value === '') {
              // a shorthand with var(): its longhands wait for the value
              const sh = shorthands.find(
                (s) =>
                  r.style.getPropertyValue(s) !== '' &&
                  (prop.startsWith(s + '-') ||
                    (s === 'gap' && prop.endsWith('-gap')) ||
                    (s === 'inset' && ['top', 'right', 'bottom', 'left'].includes(prop)) ||
                    (s === 'flex-flow' && prop.startsWith('flex-')) ||
                    (s === 'overflow' && prop.startsWith('overflow-')))
              );
              value = sh ? `${sh}: ${r.style.getPropertyValue(sh)}` : '(pending)';
            }
            out.push({
              ctx,
              selectors: r.selectorText,
              prop,
              value,
              important: r.style.getPropertyPriority(prop) === 'important',
              order: n,
            });
          }
        } else if (r.cssRules) {
          walk(r.cssRules, `${ctx}${r.cssText.slice(0, r.cssText.indexOf('{')).trim()} `);
        } else {
          out.push({ ctx, selectors: r.cssText, prop: '(rule)', value: '', important: false, order: order++ });
        }
      }
    };
    walk(sheet.cssRules, '');
    return out;
  }, css);
  const flat = [];
  for (const e of raw) {
    const sels = e.prop === '(rule)' ? [e.selectors] : splitSelectors(e.selectors);
    for (const sel of sels) flat.push({ ...e, sel, spec: e.prop === '(rule)' ? [0, 0, 0] : specificity(sel) });
  }
  return flat;
}

const key = (e) => `${e.ctx}${e.sel} { ${e.prop}: ${e.value}${e.important ? ' !important' : ''} }`;

// What differs between the two sheets: entries only in one of them, and pairs of
// competing entries whose order the new sheet turns round.
export async function compareSheets(page, oldCss, newCss, places = new Map()) {
  const [a, b] = [await entries(page, oldCss), await entries(page, newCss)];
  const count = (list) => list.reduce((m, e) => m.set(key(e), (m.get(key(e)) || 0) + 1), new Map());
  const [ca, cb] = [count(a), count(b)];
  const onlyOld = [...ca].filter(([k, n]) => (cb.get(k) || 0) < n).map(([k]) => k);
  const onlyNew = [...cb].filter(([k, n]) => (ca.get(k) || 0) < n).map(([k]) => k);
  // Where each (selector, property) pair's last word is, in each sheet: a later entry
  // for the same pair decides, so only the last one of each pair competes.
  const lastOf = (list) => {
    const m = new Map();
    for (const e of list) m.set(`${e.ctx}|${e.sel}|${e.prop}|${e.important}`, e);
    return m;
  };
  const [la, lb] = [lastOf(a), lastOf(b)];
  const rewon = [...la]
    .filter(([k, e]) => lb.has(k) && lb.get(k).value !== e.value)
    .map(([k, e]) => `${key(e)}  now loses to  ${key(lb.get(k))}`);
  const byProp = new Map();
  for (const [k, e] of la) {
    const other = lb.get(k);
    if (!other) continue;
    if (!byProp.has(e.prop)) byProp.set(e.prop, []);
    byProp.get(e.prop).push([e, other]);
  }
  const turned = [];
  for (const list of byProp.values()) {
    for (let i = 0; i < list.length; i++) {
      for (let j = i + 1; j < list.length; j++) {
        const [x, x2] = list[i],
          [y, y2] = list[j];
        if (x.value === y.value || x.important !== y.important || cmp(x.spec, y.spec) !== 0) continue;
        if (x.ctx !== y.ctx && x.ctx && y.ctx) continue;
        if (Math.sign(x.order - y.order) === Math.sign(x2.order - y2.order)) continue;
        if (x.order === y.order || x2.order === y2.order) continue;
        if (disjoint(x.sel, y.sel, places)) continue;
        const [first, second] = x.order < y.order ? [x, y] : [y, x];
        turned.push(`${key(first)}  was before  ${key(second)}`);
      }
    }
  }
  return { onlyOld, onlyNew, turned: [...rewon, ...turned] };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [oldPath, newPath] = process.argv.slice(2);
  if (!oldPath || !newPath) {
    console.error('usage: node tests/e2e/css_cascade.mjs OLD.css NEW.css');
    process.exit(2);
  }
  const browser = await launchBrowser();
  const page = await browser.newPage();
  const source = join(import.meta.dirname, '..', '..');
  const r = await compareSheets(
    page,
    readFileSync(oldPath, 'utf8'),
    readFileSync(newPath, 'utf8'),
    classPlaces(source)
  );
  await browser.close();
  for (const k of r.onlyOld) console.log(`only in ${oldPath}: ${k}`);
  for (const k of r.onlyNew) console.log(`only in ${newPath}: ${k}`);
  for (const t of r.turned) console.log(`order turned: ${t}`);
  console.log(
    `${r.onlyOld.length} entries only in the old sheet, ${r.onlyNew.length} only in the new, ${r.turned.length} competing pairs turned round`
  );
  process.exit(r.onlyOld.length || r.onlyNew.length || r.turned.length ? 1 : 0);
}
