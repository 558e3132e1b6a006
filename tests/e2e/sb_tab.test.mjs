// The Service Bus tab mounted alone (tests/e2e/app/sb_tab_app.cpp) in headless Chromium
// against the test broker (tests/peers/amqp_broker.py on a free port): sending from a
// queue card, then peeking messages whose delivery counts a failing consumer raised
// (tests/peers/amqp_redeliver.py), in the light and the dark theme.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, startProgram } from './lib.mjs';

const shots = '/tmp/shots/sbtab';
const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');

// The broker, resolved once it printed its port.
function startBroker(queues) {
  const child = spawn('/usr/bin/python3', [join(peers, 'amqp_broker.py'), '--queues', queues], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve({ child, port: Number(out.slice(0, nl).trim()) });
    });
    child.on('exit', (code) => reject(new Error(`broker exited: ${code}`)));
  });
}

describe('Service Bus tab in the page', () => {
  let browser, context, broker, prog;
  before(async () => {
    mkdirSync(shots, { recursive: true });
    broker = await startBroker('orders,payments');
    prog = await startProgram(process.env.CORVANE_SB_TAB_APP, {
      env: {
        CORVANE_SB_QUEUES: 'orders,payments',
        CORVANE_SB_PORT: String(broker.port),
        CORVANE_SB_WORKSPACE: '/nonexistent',
      },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 900, height: 760 } });
  });
  after(async () => {
    await browser?.close();
    await prog?.stop();
    broker?.child.kill('SIGTERM');
  });

  test('sends from a card, then peeks with delivery chips', async () => {
    const page = await openPage(context, prog.urls[0]);
    const card = page.locator('.db-card', { has: page.locator('.db-card-name:text-is("payments")') });
    await card.locator('button:text-is("📤 Send")').click();
    const area = card.locator('textarea.db-field-textarea');
    const status = page.locator('#status .settings-status');
    const bodies = [
      '{"n":0}',
      '{"n":1,"card":{"type":"AdaptiveCard","body":[{"type":"TextBlock","text":"Order failed","color":"Attention"}],"actions":[{"title":"Retry"}]}}',
      '{"n":5}',
    ];
    for (const body of bodies) {
      await page.click('#clear-status');
      await status.waitFor({ state: 'detached', timeout: 60000 });
      await area.fill(body);
      await page.waitForFunction((b) => document.querySelector('textarea.db-field-textarea')?.value === b, body);
      await card.locator('button:text-is("Send")').click();
      await status
        .filter({ hasText: '✅ Sent to payments as raw JSON (no consumer found)' })
        .waitFor({ timeout: 60000 });
    }
    // A consumer that failed once on the second message and five times on the third.
    const r = spawnSync(
      '/usr/bin/python3',
      [join(peers, 'amqp_redeliver.py'), '--port', String(broker.port), '--queue', 'payments', '--counts', '0,1,5'],
      { timeout: 120000 }
    );
    assert.equal(r.status, 0, String(r.stderr));

    await card.locator('button:text-is("▲ Close")').click();
    await card.locator('button:text-is("👁 Peek")').click();
    await card.locator('.db-dc-chip').nth(2).waitFor({ timeout: 60000 });
    const chips = await card.locator('.db-dc-chip').evaluateAll((els) => els.map((e) => [e.textContent, e.className]));
    assert.deepEqual(chips.slice(0, 3), [
      ['delivery first', 'db-dc-chip'],
      ['delivery ×2', 'db-dc-chip db-dc-warn'],
      ['delivery ×6', 'db-dc-chip db-dc-poison'],
    ]);
    assert.ok((await card.textContent()).includes('🃏 Adaptive Card · Attention'));
    // Only three messages were sent: any further row would be a peek that counted twice.
    assert.equal(await card.locator('.db-peek-msg').count(), 3);
    // The filter keeps the card it names.
    await page.fill('.log-filter-input', 'PAY');
    await page.waitForFunction(() => document.querySelectorAll('.db-card').length === 1);
    await page.screenshot({ path: join(shots, 'sb-tab-dark.png'), fullPage: true });
    await page.click('#toggle-theme');
    await page.waitForFunction(() => document.body.classList.contains('light'));
    await page.screenshot({ path: join(shots, 'sb-tab-light.png'), fullPage: true });
    await page.close();
  });
});
