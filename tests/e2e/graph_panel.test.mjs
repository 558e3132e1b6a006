// The Graph view in a real page with no way out to the network: a workspace of eleven
// chains (queue, Event Grid and child-workflow links) and one broken workflow.json, and
// a copy of the corpus sample project. Screenshots go to /tmp/shots/graph/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  realpathSync,
  rmSync,
  unlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { launchBrowser, openPage, startMgmtHost, startProgram, waitForToolBanner, writeFile as write } from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const corpus = join(source, '..', 'shared', 'corpus', 'logicappunit-samples');
const hasCorpus = existsSync(corpus);
const shots = '/tmp/shots/graph';

const http = { manual: { type: 'Request', kind: 'Http', inputs: { method: 'POST' } } };
const send = (queue) => ({
  type: 'ServiceProvider',
  inputs: {
    parameters: { entityName: queue },
    serviceProviderConfiguration: { connectionName: 'sb', operationId: 'sendMessage' },
  },
});
const receive = (queue) => ({
  t: {
    type: 'ServiceProvider',
    inputs: {
      parameters: { queueName: queue },
      serviceProviderConfiguration: { connectionName: 'sb', operationId: 'receiveQueueMessages' },
    },
  },
});
const workflow = (triggers, actions = {}) => ({ definition: { triggers, actions }, kind: 'Stateful' });

// Nine queue chains c00 … c08 (c00's queue is named "<a&b>"), an Event Grid chain, a
// child-workflow chain and a broken folder.
function writeChains(project) {
  for (let i = 0; i < 9; i++) {
    const n = String(i).padStart(2, '0');
    const queue = i === 0 ? '<a&b>' : `q${n}`;
    write(join(project, `c${n}-in`, 'workflow.json'), workflow(http, { Send: send(queue) }));
    write(join(project, `c${n}-out`, 'workflow.json'), workflow(receive(queue)));
  }
  write(
    join(project, 'eg-pub', 'workflow.json'),
    workflow(http, {
      Publish: {
        type: 'Http',
        inputs: { method: 'POST', uri: 'https://topic.invalid/api/events', headers: { 'aeg-sas-key': 'k' } },
      },
    })
  );
  write(join(project, 'eg-sub', 'workflow.json'), workflow({ ev: { type: 'EventGridTrigger' } }));
  write(
    join(project, 'parent', 'workflow.json'),
    workflow(
      { Every_day: { type: 'Recurrence', recurrence: { frequency: 'Day' } } },
      {
        Call: { type: 'Workflow', inputs: { host: { workflow: { id: 'child' } } } },
      }
    )
  );
  write(join(project, 'child', 'workflow.json'), workflow(http));
  write(join(project, 'broken-wf', 'workflow.json'), '{ "definition": ');
}

function makeSetting(host) {
  const root = mkdtempSync(join(tmpdir(), 'corvane-graph-'));
  const chains = join(root, 'shop', 'logic_apps');
  write(join(chains, 'host.json'), { version: '2.0' });
  write(join(chains, 'local.settings.json'), { IsEncrypted: false, Values: {} });
  writeChains(chains);
  const sample = join(root, 'sample');
  if (hasCorpus) cpSync(corpus, sample, { recursive: true });
  const config = join(root, 'config');
  write(join(config, 'corvane', 'config.json'), {
    recent_dirs: hasCorpus ? [chains, sample] : [chains],
    workspace_links: {},
  });
  return {
    root,
    chains,
    sample,
    configFile: join(config, 'corvane', 'config.json'),
    env: {
      XDG_CONFIG_HOME: config,
      TMPDIR: join(root, 'tmp'),
      PATH: [join(peers, 'fake-az'), process.env.PATH].join(':'),
      FAKE_AZ_DIR: root,
      CORVANE_TEST_MANAGEMENT_BASE: host.base,
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Opens the recent project at `path` and its Graph view.
async function openGraph(context, welcome, path) {
  const [page] = await Promise.all([context.waitForEvent('page'), welcome.click(`.recent-item:has-text("${path}")`)]);
  await page.waitForFunction(() => window.corvane && window.corvane.connected);
  await page.waitForSelector('.loading-footer', { timeout: 120000 });
  await page.click('text=▶ Open Project');
  await page.waitForSelector('#main-screen');
  await page.click('.view-btn[title^="Graph —"]');
  await page.waitForSelector('#graph-panel .graph-header');
  return page;
}

// Where the program keeps a workspace's manual links: the folder's name and the upper half
// of the 64-bit FNV-1a hash of its resolved path.
function chainLinksFile(home, project) {
  const resolved = realpathSync(project);
  let h = 0xcbf29ce484222325n;
  for (const b of Buffer.from(resolved)) h = ((h ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
  const name = basename(resolved).replace(/[^A-Za-z0-9_-]/g, '-');
  return join(home, '.vesk', 'chains', `${name}-${(h >> 32n).toString(16).padStart(8, '0')}.txt`);
}

const texts = (page, sel) => page.locator(sel).allTextContents();
const drawnIds = (page) => page.$$eval('#graph-svg g.graph-node', (gs) => gs.map((g) => g.textContent).sort());
// Edge ends as the simulation bound them.
const drawnEdges = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll('#graph-svg line.graph-edge'))
      .map((l) => `${l.__data__.source.id}>${l.__data__.target.id}`)
      .sort()
  );
const waitCircles = (page, n) =>
  page.waitForFunction((k) => document.querySelectorAll('#graph-svg circle').length === k, n);
const node = (page, id) => page.locator('#graph-svg g.graph-node', { has: page.locator(`text:text-is("${id}")`) });

// The drawing now on the page is fitted to the area as it is now.
const fitted = (page) =>
  page.waitForFunction(
    () => {
      const svg = document.getElementById('graph-svg');
      const r = svg?.getBoundingClientRect();
      return (
        r &&
        r.width > 0 &&
        svg.dataset.fittedTo === `${window.__corvaneGraphDrawing}:${Math.round(r.width)}x${Math.round(r.height)}`
      );
    },
    null,
    { timeout: 60000 }
  );
// Where the layout put each node, in the drawing's own frame.
const layout = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#graph-svg g.graph-node')]
      .map((g) => `${g.__data__.id}@${g.__data__.x.toFixed(3)},${g.__data__.y.toFixed(3)}`)
      .sort()
  );
// Nodes (circle and name) outside the area, edge labels on a node or on another label, and
// the labels the drawing found no free place for.
const seen = (page) =>
  page.evaluate(() => {
    const svg = document.getElementById('graph-svg');
    const view = svg.getBoundingClientRect();
    const nodes = [...svg.querySelectorAll('g.graph-node')].map((g) => g.getBoundingClientRect());
    const labels = [...svg.querySelectorAll('text.graph-edge-label')].map((t) => t.getBoundingClientRect());
    const inside = (b) => b.left >= view.left && b.right <= view.right && b.top >= view.top && b.bottom <= view.bottom;
    const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    return {
      outside: nodes.filter((b) => !inside(b)).length,
      onName: labels.filter((l) => nodes.some((n) => overlap(l, n))).length,
      onLabel: labels.filter((l, i) => labels.some((m, j) => i !== j && overlap(l, m))).length,
      hidden: svg.dataset.hiddenEdgeLabels,
    };
  });

describe('Graph view', () => {
  let browser, host, setting, prog, context, welcome, project;
  const requests = [];
  const blocked = [];
  before(async () => {
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
    host = await startMgmtHost(mkdtempSync(join(tmpdir(), 'corvane-graph-host-')), { workflows: [] });
    setting = makeSetting(host);
    mkdirSync(setting.env.TMPDIR, { recursive: true });
    prog = await startProgram(process.env.CORVANE_SHELL_APP, { env: setting.env });
    context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    // A loaded machine stretches every step: each wait has room for that.
    context.setDefaultTimeout(90000);
    const origin = new URL(prog.urls[0]).origin;
    // No network: anything that is not the program itself is refused and remembered.
    await context.route('**/*', (route) => {
      const url = route.request().url();
      requests.push(url);
      if (url.startsWith(origin + '/')) return route.continue();
      blocked.push(url);
      return route.abort();
    });
    welcome = await openPage(context, prog.urls[0]);
    project = await openGraph(context, welcome, setting.chains);
    await waitCircles(project, 23);
    await waitForToolBanner(project);
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    host?.stop();
    setting?.cleanup();
  });

  test('the chain row: ten chips and "+1 more", then eleven and "less"', async () => {
    assert.equal(await project.textContent('.graph-title'), 'vesk-chain');
    assert.equal(await project.locator('.graph-chain-chip').count(), 10);
    assert.equal(await project.textContent('.graph-more'), '+1 more');
    await project.click('.graph-more');
    await project.waitForFunction(() => document.querySelectorAll('.graph-chain-chip').length === 11);
    assert.equal(await project.textContent('.graph-less'), 'less');
    const chips = await texts(project, '.graph-chain-chip');
    for (const c of ['c00-in (2)', 'c08-in (2)', 'eg-pub (2)', 'parent (2)']) assert.ok(chips.includes(c), c);
    assert.equal(await project.getAttribute('.graph-chip.selected', 'title'), null);
    assert.equal(await project.textContent('.graph-chip.selected'), 'All');
  });

  test('the drawing: markers, edge styles and labels, broken colours, the tooltip as text', async () => {
    for (const k of ['queue', 'eventgrid', 'invoke', 'function', 'other']) {
      assert.equal(await project.locator(`#graph-svg marker#arrow-${k}`).count(), 1, k);
    }
    assert.equal(await project.locator('#graph-svg line.graph-edge').count(), 11);
    const invoke = project.locator('#graph-svg line.edge-invoke');
    assert.equal(await invoke.count(), 1);
    assert.equal(await invoke.getAttribute('stroke-dasharray'), '6 3');
    assert.equal(await invoke.getAttribute('stroke-width'), '1');
    assert.equal(await invoke.getAttribute('marker-end'), 'url(#arrow-invoke)');
    const labels = await texts(project, '#graph-svg text.graph-edge-label');
    assert.equal(labels.length, 10, 'every edge but the invoke one has a label');
    assert.ok(labels.includes('<a&b>'));
    assert.ok(labels.includes('q05'));
    assert.ok(labels.includes('EventGrid'));
    assert.ok(!labels.some((l) => l.includes('queue:')));
    const broken = node(project, 'broken-wf').locator('circle');
    assert.equal(await broken.getAttribute('fill'), 'rgba(248,81,73,0.25)');
    assert.equal(await broken.getAttribute('stroke'), '#f85149');

    await node(project, 'c00-out').dispatchEvent('mouseenter');
    const tip = project.locator('#graph-tooltip');
    await project.waitForFunction(() => document.getElementById('graph-tooltip').style.display === 'block');
    assert.equal(await tip.evaluate((t) => t.querySelector('b').textContent), 'c00-out');
    assert.equal(await tip.evaluate((t) => t.lastChild.textContent), 'queue:<a&b>');
    assert.equal(await tip.evaluate((t) => t.querySelectorAll('a').length), 0, 'no markup made of the trigger');
    // A re-render of the panel (the popover) leaves the shown tooltip alone.
    await project.click('.graph-filter-btn');
    await project.waitForSelector('.graph-popover');
    assert.equal(await tip.evaluate((t) => t.style.display), 'block');
    await project.click('.graph-filter-btn');
    await project.waitForSelector('.graph-popover', { state: 'detached' });
    await node(project, 'c00-out').dispatchEvent('mouseleave');
    assert.equal(await tip.evaluate((t) => t.style.display), 'none');
    await node(project, 'child').dispatchEvent('mouseenter');
    assert.equal(await tip.evaluate((t) => t.lastChild.textContent), 'http:POST');
    await node(project, 'eg-sub').dispatchEvent('mouseenter');
    assert.equal(await tip.evaluate((t) => t.lastChild.textContent), 'eventgrid:subscription');
    await node(project, 'eg-sub').dispatchEvent('mouseleave');

    // A click fades all but the node and its neighbours; a double click restores.
    await node(project, 'c00-in').dispatchEvent('click');
    const opacities = () =>
      project.$$eval('#graph-svg g.graph-node', (gs) =>
        Object.fromEntries(gs.map((g) => [g.textContent, g.querySelector('circle').getAttribute('fill-opacity')]))
      );
    const faded = await opacities();
    assert.equal(faded['c00-in'], '1');
    assert.equal(faded['c00-out'], '1');
    assert.equal(faded['c01-in'], '0.15');
    assert.equal(faded['broken-wf'], '0.15');
    await project.locator('#graph-svg').dispatchEvent('dblclick');
    assert.ok(Object.values(await opacities()).every((o) => o === '1'));
  });

  test('typing in the node search neither redraws nor clears the drawing', async () => {
    // Hold the layout still, then mark every circle.
    await project.evaluate(() => document.getElementById('graph-svg').__graphSimulation.stop());
    const before = await project.$$eval('#graph-svg g.graph-node', (gs) =>
      gs.map((g) => {
        g.__mark = true;
        return g.getAttribute('transform');
      })
    );
    await project.click('.graph-filter-btn');
    await project.fill('.graph-search', 'c0');
    await project.type('.graph-search', '5');
    await project.waitForFunction(() => document.querySelectorAll('.graph-node-row').length === 2);
    assert.deepEqual(await texts(project, '.graph-node-id'), ['c05-in', 'c05-out']);
    await project.fill('.graph-search', 'nothing-like-it');
    await project.waitForSelector('.graph-no-matches');
    await project.fill('.graph-search', '');
    await project.waitForFunction(() => document.querySelectorAll('.graph-node-row').length === 23);
    const after = await project.$$eval('#graph-svg g.graph-node', (gs) =>
      gs.map((g) => (g.__mark ? g.getAttribute('transform') : null))
    );
    assert.deepEqual(after, before);
    await project.click('.graph-filter-btn');
  });

  test('choosing a chain draws its nodes only; hidden nodes leave with their edges', async () => {
    await project.click('.graph-chain-chip:text-is("eg-pub (2)")');
    await waitCircles(project, 2);
    assert.deepEqual(await drawnIds(project), ['eg-pub', 'eg-sub']);
    assert.deepEqual(await drawnEdges(project), ['eg-pub>eg-sub']);
    await project.click('.graph-chip:text-is("All")');
    await waitCircles(project, 23);

    await project.click('.graph-filter-btn');
    assert.equal(await project.textContent('.graph-filter-count'), '23 nodes');
    await project.locator('.graph-node-row[data-id="c03-in"] input').uncheck();
    await project.locator('.graph-node-row[data-id="eg-sub"] input').uncheck();
    await waitCircles(project, 21);
    assert.equal(await project.textContent('.graph-filter-btn'), '⊞ Filter (2 hidden)');
    assert.equal(await project.textContent('.graph-filter-count'), '23 nodes · 2 hidden');
    const ids = await drawnIds(project);
    assert.ok(!ids.includes('c03-in') && !ids.includes('eg-sub'));
    const edges = await drawnEdges(project);
    assert.equal(edges.length, 9);
    assert.ok(!edges.some((e) => e.includes('c03-in') || e.includes('eg-sub')), edges.join());
    await project.click('.graph-filter-btn');
    await project.click('.graph-chain-chip:text-is("parent (2)")');
    await waitCircles(project, 2);
    assert.deepEqual(await drawnIds(project), ['child', 'parent']);
  });

  test('leaving the project and opening it again shows the same chain and hidden nodes', async () => {
    await project.waitForFunction(() => true);
    const deadline = Date.now() + 20000;
    let entry;
    for (;;) {
      try {
        entry = JSON.parse(readFileSync(setting.configFile, 'utf8')).graph_prefs?.[setting.chains];
      } catch {
        entry = null;
      }
      if (entry?.selected_chain === 'parent' && entry?.excluded_nodes?.length === 2) break;
      if (Date.now() > deadline) throw new Error(`stored: ${JSON.stringify(entry)}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual([...entry.excluded_nodes].sort(), ['c03-in', 'eg-sub']);
    await project.click('.btn-back');
    await project.waitForSelector('#welcome');
    project = await openGraph(context, project, setting.chains);
    await waitCircles(project, 2);
    assert.deepEqual(await drawnIds(project), ['child', 'parent']);
    // The new window runs its own tool check: its banner moves the graph's header down.
    await waitForToolBanner(project);
    // Its chip may be past the first ten: the row shows it once opened up.
    if (await project.locator('.graph-more').count()) await project.click('.graph-more');
    assert.equal(await project.textContent('.graph-chip.selected'), 'parent (2)');
    assert.equal(await project.textContent('.graph-filter-btn'), '⊞ Filter (2 hidden)');
    await project.click('.graph-filter-btn');
    await project.click('.graph-show-all');
    await project.click('.graph-filter-btn');
    await project.click('.graph-chip:text-is("All")');
    await waitCircles(project, 23);
  });

  test('"⟳" shows "Loading graph…" and then the graph again; the theme redraws in the other palette', async () => {
    await project.evaluate(() => {
      window.__sawLoading = false;
      new MutationObserver(() => {
        const p = document.getElementById('graph-panel');
        if (p && p.textContent === 'Loading graph…') window.__sawLoading = true;
      }).observe(document.getElementById('app'), { subtree: true, childList: true, characterData: true });
    });
    // The scan reads the workspace's links file: a pipe there holds it until the page has
    // shown "Loading graph…", however fast the scan would be.
    const links = chainLinksFile(prog.home, setting.chains);
    mkdirSync(dirname(links), { recursive: true });
    const kept = existsSync(links) ? readFileSync(links) : null;
    rmSync(links, { force: true });
    execFileSync('mkfifo', [links]);
    try {
      await project.click('.graph-rescan');
      await project.waitForFunction(() => window.__sawLoading === true);
      // Opening the pipe for writing frees the scan's read, which gets the links as they were.
      await new Promise((resolve, reject) => {
        const w = spawn('sh', ['-c', 'cat > "$0"', links], { stdio: ['pipe', 'ignore', 'ignore'] });
        w.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`writing the links pipe: ${code}`))));
        w.stdin.end(kept ?? '');
      });
    } finally {
      unlinkSync(links);
      if (kept) writeFileSync(links, kept);
    }
    await project.waitForSelector('#graph-panel .graph-header');
    await waitCircles(project, 23);

    const stroke = () => node(project, 'c00-in').locator('circle').getAttribute('stroke');
    assert.equal(await stroke(), '#1a7f37');
    await project.click('.btn-theme');
    await project.waitForFunction(() => {
      const c = Array.from(document.querySelectorAll('#graph-svg g.graph-node')).find(
        (g) => g.textContent === 'c00-in'
      );
      return c && c.querySelector('circle').getAttribute('stroke') === '#3fb950';
    });
    assert.equal(await project.getAttribute('#graph-panel', 'style').then((s) => s.includes('#0d1117')), true);
    await project.evaluate(() => document.getElementById('graph-svg').__graphSimulation.alpha(0.05));
    await new Promise((r) => setTimeout(r, 1500));
    await project.click('.graph-filter-btn');
    await project.fill('.graph-search', 'c0');
    await project.screenshot({ path: join(shots, 'graph-dark.png') });
    await project.fill('.graph-search', '');
    await project.click('.graph-filter-btn');
    await project.click('.btn-theme');
    await project.waitForFunction(() => document.body.className === 'light');
    await project.waitForFunction(() => {
      const c = Array.from(document.querySelectorAll('#graph-svg g.graph-node')).find(
        (g) => g.textContent === 'c00-in'
      );
      return c && c.querySelector('circle').getAttribute('stroke') === '#1a7f37';
    });
    await new Promise((r) => setTimeout(r, 3000));
    await project.screenshot({ path: join(shots, 'graph-light.png') });
  });

  test('at 1280×820 the settled graph fits its view and no edge label covers a node', async () => {
    await project.setViewportSize({ width: 1280, height: 820 });
    // The drawing before the re-scan still shows its 23 circles until the scan's "Loading
    // graph…" arrives: the wait is for a drawing made after the click.
    const drawnBefore = await project.evaluate(() => window.__corvaneGraphDrawing || 0);
    await project.click('.graph-rescan');
    await project.waitForFunction(
      (before) => {
        const svg = document.getElementById('graph-svg');
        const sim = svg?.__graphSimulation;
        return (
          window.__corvaneGraphDrawing > before &&
          !!sim &&
          svg.querySelectorAll('circle').length === 23 &&
          sim.alpha() < sim.alphaMin()
        );
      },
      drawnBefore,
      { timeout: 60000 }
    );
    const seen = await project.evaluate(() => {
      const view = document.getElementById('graph-svg').getBoundingClientRect();
      const nodes = [...document.querySelectorAll('#graph-svg g.graph-node')].map((g) => g.getBoundingClientRect());
      const labels = [...document.querySelectorAll('#graph-svg text.graph-edge-label')].map((t) =>
        t.getBoundingClientRect()
      );
      const inside = (b) =>
        b.left >= view.left && b.right <= view.right && b.top >= view.top && b.bottom <= view.bottom;
      const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return {
        outside: nodes.filter((b) => !inside(b)).length,
        covering: labels.filter((l) => nodes.some((n) => overlap(l, n))).length,
      };
    });
    await project.screenshot({ path: join(shots, 'graph-fitted-1280x820.png') });
    await project.setViewportSize({ width: 1280, height: 860 });
    assert.deepEqual(seen, { outside: 0, covering: 0 });
  });

  test('a smaller area fits the graph again in both themes, with the same layout and no label on a name', async () => {
    const theme = async (want) => {
      if ((await project.evaluate(() => document.body.className === 'light')) === (want === 'light')) return;
      const before = await project.evaluate(() => window.__corvaneGraphDrawing);
      await project.click('.btn-theme');
      await project.waitForFunction((b) => window.__corvaneGraphDrawing > b, before);
    };

    await project.setViewportSize({ width: 1280, height: 820 });
    await fitted(project);
    const first = await layout(project);
    for (const want of ['light', 'dark']) {
      await theme(want);
      await fitted(project);
      assert.deepEqual(await layout(project), first, `the ${want} drawing places every node where the first did`);
      assert.equal(
        await project.getAttribute('.btn-theme', 'title'),
        want === 'light' ? 'Switch to dark mode' : 'Switch to light mode'
      );
      await project.setViewportSize({ width: 1024, height: 700 });
      await fitted(project);
      assert.deepEqual(await seen(project), { outside: 0, onName: 0, onLabel: 0, hidden: '0' }, want);
      await project.screenshot({ path: join(shots, `graph-fitted-1024x700-${want}.png`) });
      await project.setViewportSize({ width: 1280, height: 820 });
      await fitted(project);
      assert.deepEqual(await seen(project), { outside: 0, onName: 0, onLabel: 0, hidden: '0' }, want);
    }

    // Dark, every edge stands out from the background by 3:1 at least, as drawn: its
    // colour at its opacity over the panel's background.
    const contrasts = await project.evaluate(() => {
      const rgb = (c) => {
        const h = c.replace('#', '');
        const full = h.length === 3 ? [...h].map((x) => x + x).join('') : h;
        return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16) / 255);
      };
      const lum = (c) => {
        const [r, g, b] = c.map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const bg = rgb('#0d1117');
      return [...document.querySelectorAll('#graph-svg line.graph-edge')].map((l) => {
        const a = Number(l.getAttribute('stroke-opacity'));
        const drawn = rgb(l.getAttribute('stroke')).map((v, i) => a * v + (1 - a) * bg[i]);
        const [hi, lo] = [lum(drawn), lum(bg)].sort((x, y) => y - x);
        return { kind: l.__data__.kind, ratio: (hi + 0.05) / (lo + 0.05) };
      });
    });
    assert.ok(contrasts.length > 0);
    for (const c of contrasts) assert.ok(c.ratio >= 3, `${c.kind} edge: ${c.ratio.toFixed(2)}:1`);
    await theme('light');
    await fitted(project);
  });

  test('the corpus sample project draws every workflow', { skip: !hasCorpus && `no corpus at ${corpus}` }, async () => {
    await project.click('.btn-back');
    await project.waitForSelector('#welcome');
    project = await openGraph(context, project, setting.sample);
    // Thirteen workflows, none linked to another inside the project: no chain, no edge.
    await waitCircles(project, 13);
    assert.deepEqual(await texts(project, '.graph-chip'), ['All']);
    assert.equal(await project.locator('#graph-svg line.graph-edge').count(), 0);
    const ids = await drawnIds(project);
    for (const w of ['http-workflow', 'invoke-workflow', 'built-in-connector-workflow', 'stateless-workflow']) {
      assert.ok(ids.includes(w), w);
    }
    const stroke = await node(project, 'built-in-connector-workflow').locator('circle').getAttribute('stroke');
    assert.equal(stroke, '#0969da', 'a queue-triggered workflow');
    await fitted(project);
    assert.deepEqual(await seen(project), { outside: 0, onName: 0, onLabel: 0, hidden: '0' });
    await new Promise((r) => setTimeout(r, 1500));
    await project.screenshot({ path: join(shots, 'graph-corpus-light.png') });
  });

  test('no request left the machine: D3 came from the program as a/d3.js', async () => {
    assert.deepEqual(blocked, []);
    assert.ok(
      requests.some((u) => u.endsWith('/a/d3.js')),
      requests.join('\n')
    );
  });
});
