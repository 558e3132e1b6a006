// Liquid rendering, the built-in engine against liquidjs from npm on the same inputs.
// Usage: node bench/liquid_vs_liquidjs.mjs [build/bench/liquid_bench]
// Writes the inputs (the fixture map, a JSON-to-JSON order map and a map written as Logic
// Apps maps are, each over 200, 400 and 2,000 order lines, a 1 MB template) into a
// temporary folder, times liquidjs's parse and render of each, runs the C++ benchmark on
// the same folder and prints both per render, side by side, then how each map's time grows
// with its lines.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Liquid } = require('liquidjs');
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const benchBin = process.argv[2] || path.join(root, 'build/bench/liquid_bench');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-liquid-bench-'));

const inputs = {};
inputs['fixture_map'] = {
  tpl: fs.readFileSync(path.join(root, 'tests/fixtures/maps-workspace/Artifacts/Maps/OrderToInvoice.liquid'), 'utf8'),
  data: { order: { id: 'A-1001', customer: { name: 'Ada Lovelace' } } },
};

const orderMap = `{
  "invoiceId": "{{ order.id | upcase }}",
  "customer": {"name": "{{ order.customer.name | strip }}", "city": "{{ order.customer.address.city | default: 'unknown' }}"},
  "lines": [
  {%- for line in order.lines %}
    {"sku": "{{ line.sku }}", "qty": {{ line.qty }}, "amount": {{ line.qty | times: line.price | round: 2 }}
     {%- if line.qty > 10 %}, "bulk": true{% endif %}}{% unless forloop.last %},{% endunless %}
  {%- endfor %}
  ],
  {%- assign skus = order.lines | map: 'sku' | uniq | join: ',' %}
  "skus": "{{ skus }}",
  "count": {{ order.lines | size }},
  "status": "{% case order.status %}{% when 'paid' %}PAID{% when 'open' %}OPEN{% else %}OTHER{% endcase %}"
}`;
const growth = [200, 400, 2000];
for (const n of growth) {
  const lines = [];
  for (let i = 0; i < n; i++) lines.push({ sku: `SKU-${i % 37}`, qty: (i * 7) % 23, price: 1.25 + (i % 9) });
  inputs[`order_map_${n}_lines`] = {
    tpl: orderMap,
    data: { order: { id: 'a-77', status: 'paid', customer: { name: ' Grace ', address: {} }, lines } },
  };
}

// About 1 MB: a block of text, output tags, a condition and a short loop, repeated.
const block = `<section id="s{{ forloop.index }}">Lorem ipsum dolor sit amet, consectetur adipiscing elit.
  {{ doc.title | upcase }} — {{ doc.author.name | default: 'anon' }} ({{ doc.tags | join: ', ' }})
  {% if doc.published %}published {{ doc.year | plus: 1 }}{% else %}draft{% endif %}
  {% for t in doc.tags %}<i>{{ t | capitalize }}</i>{% endfor %}
</section>
`;
let big = '';
while (big.length < 1 << 20) big += block;
inputs['template_1mb'] = {
  tpl: big,
  data: { doc: { title: 'benchmarks', author: { name: 'Lin' }, tags: ['a', 'bb', 'ccc'], published: true, year: 2024 } },
};

// 54 bytes that once ran for 41 s: an opening tag whose closing one never comes, 30,000 times.
inputs['strip_html_30000_styles'] = { tpl: "{{ (1..30000) | join: '<style>' | strip_html | size }}", data: {} };

// A map as Logic Apps maps are written: DotLiquid's C# filter names, decimal amounts, a
// .NET date format. liquidjs gets the same names as aliases of its own filters.
const dialectMap = `{
  "customer": "{{ order.customer.name | Upcase }}",
  "lines": [
  {%- for line in order.lines %}
    {"sku": "{{ line.sku | Downcase }}", "net": {{ line.price | Times: line.qty | Minus: line.discount }}, "tag": "{{ line.sku | Append: '-' | Append: forloop.index }}"}{% unless forloop.last %},{% endunless %}
  {%- endfor %}
  ],
  "count": {{ order.lines | Size }},
  "due": "{{ order.due | Date: 'yyyy-MM-dd' }}"
}`;
for (const n of growth) {
  const dialectLines = [];
  for (let i = 0; i < n; i++) dialectLines.push({ sku: `SKU-${i % 37}`, qty: (i * 7) % 23, price: `${1 + (i % 9)}.25`, discount: '0.10' });
  inputs[`dialect_map_${n}_lines`] = {
    tpl: dialectMap,
    data: { order: { customer: { name: 'ada' }, due: '2016-03-14T10:00:00', lines: dialectLines } },
  };
}

// The Liquid maps of the corpus projects, rendered against an empty input (fields that are
// missing print nothing).
const corpus = process.env.CORVANE_CORPUS || ['../shared/corpus', '../../shared/corpus'].map((p) => path.resolve(root, p)).find((p) => fs.existsSync(p));
const corpusMaps = [];
(function walk(dir, depth) {
  if (!dir || depth > 6 || !fs.existsSync(dir)) return;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, depth + 1);
    else if (e.name.endsWith('.liquid')) corpusMaps.push(p);
  }
})(corpus, 0);
for (const p of corpusMaps) inputs[`corpus_${path.basename(p, '.liquid')}`] = { tpl: fs.readFileSync(p, 'utf8'), data: {} };
if (corpusMaps.length === 0) console.log(`corpus (${corpus ?? 'not found'}): no Liquid maps; its maps are XSLT`);

for (const [name, { tpl, data }] of Object.entries(inputs)) {
  fs.writeFileSync(path.join(dir, `${name}.liquid`), tpl);
  fs.writeFileSync(path.join(dir, `${name}.json`), JSON.stringify(data));
}

// liquidjs: parse and render each time, as the built-in engine is timed; no template cache.
const engine = new Liquid({ cache: false });
const pascal = (n) => n.split('_').map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join('');
for (const [name, impl] of Object.entries(engine.filters)) engine.registerFilter(pascal(name), impl);
const js = {};
for (const [name, { tpl, data }] of Object.entries(inputs)) {
  const once = () => engine.renderSync(engine.parse(tpl), data);
  for (let i = 0; i < 3; i++) once();
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 2_000_000_000n || n < 5) {
    once();
    n++;
    elapsed = process.hrtime.bigint() - start;
  }
  js[name] = Number(elapsed) / 1000 / n;  // µs per render
}

const out = execFileSync(benchBin, ['--benchmark_format=json'], {
  env: { ...process.env, LIQUID_BENCH_DIR: dir },
  maxBuffer: 64 << 20,
});
const cpp = {};
for (const b of JSON.parse(out.toString()).benchmarks) cpp[b.name] = b.real_time;  // µs

console.log('template                 built-in (µs/render)   liquidjs (µs/render)   ratio');
for (const name of Object.keys(inputs)) {
  const c = cpp[name];
  const j = js[name];
  console.log(`${name.padEnd(24)} ${c.toFixed(1).padStart(20)} ${j.toFixed(1).padStart(22)} ${(j / c).toFixed(1).padStart(7)}x`);
}
console.log('\nsample input of a map printing N distinct variables (built-in only)');
for (const n of [4000, 8000, 40000]) {
  const t = cpp[`sample_input_${n}_variables`];
  console.log(`${String(n).padStart(6)} variables ${t.toFixed(0).padStart(10)} µs  ${(t / cpp.sample_input_4000_variables).toFixed(2)}x`);
}
console.log('\ngrowth with the lines (time per render against 200 lines; 1x, 2x, 10x the lines)');
for (const map of ['order_map', 'dialect_map']) {
  const at = (n, t) => t[`${map}_${n}_lines`];
  const row = (t) => growth.map((n) => `${(at(n, t) / at(growth[0], t)).toFixed(2)}x`).join(' ');
  console.log(`${map.padEnd(12)} built-in ${row(cpp)}   liquidjs ${row(js)}`);
}
fs.rmSync(dir, { recursive: true, force: true });
