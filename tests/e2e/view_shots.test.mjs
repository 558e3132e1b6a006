// Every view of the real program on one workspace, each shown and shot: the welcome
// screen, the project's checklist, the project window's views, the data panel with each
// of its tabs and the Link to Azure dialog, each in the dark and the light theme. The
// pictures go to $CORVANE_SHOTS/views under names that stay the same from run to run,
// with the workspace's path and the console's lines masked, and beside each picture the
// computed style of every element shown, so that two builds can be compared pixel by
// pixel and property by property (tests/e2e/compare_views.mjs).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, mainViews, openPage, startMgmtHost, startProgram, workspaceSetting } from './lib.mjs';

const shots = join(process.env.CORVANE_SHOTS || join(tmpdir(), 'corvane-shots'), 'views');

// The workspace's two workflows as the stand-in host lists them.
const hostScenario = {
  workflows: ['archive-order', 'receive-order'].map((name) => ({
    name,
    kind: 'Stateful',
    triggers: { manual: { type: 'Request', kind: 'Http' } },
    health: { state: 'Healthy' },
  })),
};

const makeSetting = (host) => workspaceSetting('corvane-views-', { env: { CORVANE_TEST_MANAGEMENT_BASE: host.base } });

// What changes from run to run and is no part of a view's looks.
const moving = (page, root) => [
  page.locator('#toolbar-dir'),
  page.locator('.recent-path'),
  page.locator('.log-line'),
  page.locator('.tool-banner-item:has-text("Full log")'),
  page.getByText(root),
];

// The computed style of every element in the body, and of its ::before and ::after, each
// element named by its tags, ids and classes from the body down (a number where siblings
// share a name). Left out: what `moving` masks, whose rows come and go, and the banner.
// Running animations are held at their start, where both builds show the same frame.
const computedStyles = (page) =>
  page.evaluate(() => {
    for (const a of document.getAnimations()) {
      a.pause();
      a.currentTime = 0;
    }
    const skip = '#tool-banner, #toolbar-dir, .recent-path, .log-line, #log-scroll';
    const styles = [];
    const ids = new Map();
    const idOf = (cs) => {
      const text = Array.from(cs, (p) => `${p}:${cs.getPropertyValue(p)}`).join(';');
      if (!ids.has(text)) {
        ids.set(text, styles.length);
        styles.push(text);
      }
      return ids.get(text);
    };
    const elements = {};
    const walk = (el, path) => {
      const seen = new Map();
      for (const child of el.children) {
        if (child.matches(skip)) continue;
        let name =
          child.tagName.toLowerCase() +
          (child.id ? `#${child.id}` : '') +
          Array.from(child.classList, (c) => `.${c}`).join('');
        const n = (seen.get(name) || 0) + 1;
        seen.set(name, n);
        if (n > 1) name += `:${n}`;
        const at = `${path} > ${name}`;
        const pseudo = (which) => {
          const cs = getComputedStyle(child, which);
          return cs.content === 'none' ? null : idOf(cs);
        };
        elements[at] = [idOf(getComputedStyle(child)), pseudo('::before'), pseudo('::after')];
        walk(child, at);
      }
    };
    walk(document.body, 'body');
    for (const a of document.getAnimations()) a.play();
    return { styles, elements };
  });

let tempRoot;
async function shoot(page, name) {
  // The banner of missing tools comes and goes with this machine's tools and the check's
  // timing: it is left out of the pictures.
  await page.addStyleTag({ content: '#tool-banner { display: none !important; }' });
  const light = await page.evaluate(() => document.body.classList.contains('light'));
  for (const theme of light ? ['light', 'dark'] : ['dark', 'light']) {
    await page.evaluate((on) => document.body.classList.toggle('light', on), theme === 'light');
    // Fonts and pending frames first, so that a picture does not catch a half-drawn view.
    await page.evaluate(() =>
      document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    );
    await page.screenshot({
      path: join(shots, `${name}-${theme}.png`),
      mask: moving(page, tempRoot),
      animations: 'disabled',
      caret: 'hide',
    });
    writeFileSync(join(shots, `${name}-${theme}.styles.json`), JSON.stringify(await computedStyles(page)));
  }
  // Back to the window's own theme, which the program set.
  await page.evaluate((on) => document.body.classList.toggle('light', on), light);
}

// The project window's views, from their table; each shot's number is its place there.
const views = mainViews();
const viewBtn = (v) => `.view-btn[title="${v.title}"]`;
const shotNumber = (n) => String(n).padStart(2, '0');
const viewShot = (v) => `${shotNumber(3 + views.indexOf(v))}-${v.name.toLowerCase()}`;

describe('every view, shot', () => {
  let browser, host, setting, prog, context, welcome, project;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    browser = await launchBrowser();
    host = await startMgmtHost(mkdtempSync(join(tmpdir(), 'corvane-views-host-')), hostScenario);
    setting = makeSetting(host);
    tempRoot = setting.root;
    prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
    context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    welcome = await openPage(context, prog.urls[0]);
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    host?.stop();
    setting?.cleanup();
  });

  test('the welcome screen and the checklist', async () => {
    await welcome.waitForSelector('.recent-item');
    await shoot(welcome, '01-welcome');
    const [page] = await Promise.all([context.waitForEvent('page'), welcome.click('.recent-item')]);
    await page.waitForFunction(() => window.corvane && window.corvane.connected);
    await page.waitForSelector('.loading-footer', { timeout: 120000 });
    await page.waitForSelector('text=▶ Open Project');
    await shoot(page, '02-checklist');
    await page.click('text=▶ Open Project');
    await page.waitForSelector('#main-screen');
    project = page;
  });

  test('each view of the project window', async () => {
    assert.ok(project, 'the project window is open');
    // The host lists workflows once func start runs, which this test leaves stopped.
    await project.waitForSelector('#workflow-list .empty-state');
    // The sign-in check has answered (no account): the toolbar's Azure block stays as it is.
    await project.waitForSelector('.az-block.az-block-out');
    // The views in the order of their table, numbered from 03 on: the one the window opens
    // on first, as it is, then each of the others from its button.
    const shown = await project.$eval('.view-btn.active', (b) => b.title);
    const first = views.find((v) => v.title === shown);
    assert.ok(first, `the view the window opens on ("${shown}") is in the views table`);
    for (const v of [first, ...views.filter((w) => w !== first)]) {
      if (v !== first) {
        await project.click(viewBtn(v));
        await project.waitForSelector(`${viewBtn(v)}.active`);
        // A view hosted on its first opening stands in its keyed container once mounted.
        if (v.hosting === 'OnFirstOpen')
          await project.waitForSelector(`#main > [data-key="${v.name}"] > *`, { state: 'visible' });
      }
      await shoot(project, viewShot(v));
    }
    await project.click(viewBtn(first));
    await project.waitForSelector(`${viewBtn(first)}.active`);
  });

  test('the data panel, tab by tab, and the Link to Azure dialog', async () => {
    assert.ok(project, 'the project window is open');
    await project.click('.btn-panel:has-text("Connectors")');
    await project.waitForSelector('.db-panel', { state: 'visible' });
    const tabs = await project.$$eval('.db-tabs .db-tab', (els) => els.map((e) => e.textContent));
    assert.ok(tabs.length >= 2, `the data panel has tabs: ${tabs}`);
    for (const i of tabs.keys()) {
      await project.click(`.db-tabs .db-tab:nth-child(${i + 1})`);
      await project.waitForSelector(`.db-tabs .db-tab:nth-child(${i + 1}).active`);
      await shoot(project, `${shotNumber(3 + views.length)}-data-panel-${i + 1}`);
    }
    await project.click('.btn-panel:has-text("Connectors")');
    await project.waitForSelector('#db-panel-slot:not(.open)', { state: 'attached' });
    await project.click('.btn-link-azure');
    await project.waitForSelector('.az-link-modal', { state: 'visible' });
    // The sign-in check has answered (the fake az knows no account): no "Looking for…" left.
    await project.waitForSelector('.az-link-modal .onboarding-loading', { state: 'detached' });
    await shoot(project, `${shotNumber(4 + views.length)}-link-to-azure`);
  });
});
