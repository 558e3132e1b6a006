// The toolbar's Azure sign-in block in a real page, against the stand-in Azure CLI and
// terminal: the window's own first check, "Sign in" with a user who finishes the
// sign-in only on the second check, the tenant badge, and the one switch of the active
// subscription afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describeProject, waitFor } from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const shots = '/tmp/shots/signin';

const TENANT = '72f988bf-86f1-41af-91ab-2d7cd011db47';
const OTHER_TENANT = '72f988bf-0000-41af-91ab-2d7cd011db47';
const SUBSCRIPTION = '0b1f6471-1bf0-4dda-aec3-111122223333';
const NOT_LOGGED_IN = { stderr: "ERROR: Please run 'az login' to setup account.", exit: 1 };
const USER = ['account', 'show', '--query', 'user.name', '-o', 'tsv'];

function makeSetting() {
  const root = mkdtempSync(join(tmpdir(), 'corvane-signin-'));
  const workspace = join(root, 'ws', 'OrderFlow');
  cpSync(join(source, 'examples', 'orders-demo'), workspace, { recursive: true });
  const settings = JSON.parse(readFileSync(join(workspace, 'local.settings.json'), 'utf8'));
  settings.Values.WORKFLOWS_SUBSCRIPTION_ID = SUBSCRIPTION;
  writeFileSync(join(workspace, 'local.settings.json'), JSON.stringify(settings, null, 2));
  const config = join(root, 'config');
  mkdirSync(join(config, 'corvane'), { recursive: true });
  writeFileSync(
    join(config, 'corvane', 'config.json'),
    JSON.stringify(
      {
        recent_dirs: [workspace],
        workspace_links: {
          [workspace]: { subscription_id: SUBSCRIPTION, resource_group: 'rg-orders', tenant_id: TENANT },
        },
      },
      null,
      2
    )
  );
  const az = join(root, 'az');
  mkdirSync(az);
  const setting = {
    root,
    workspace,
    az,
    env: {
      XDG_CONFIG_HOME: config,
      PATH: [join(peers, 'fake-az'), join(peers, 'fake-terminal'), process.env.PATH].join(':'),
      FAKE_AZ_DIR: az,
      FAKE_TERMINAL_RECORD: join(root, 'terminal.jsonl'),
      // Nothing answers here: the window's host requests fail at once.
      CORVANE_TEST_MANAGEMENT_BASE: 'http://127.0.0.1:9/runtime/webhooks/workflow/api/management',
    },
    // The stand-in's rules, replaced whole (and its use counts forgotten) in one step.
    answer(rules) {
      writeFileSync(join(az, 'answers.json.tmp'), JSON.stringify(rules));
      rmSync(join(az, 'uses.json'), { force: true });
      renameSync(join(az, 'answers.json.tmp'), join(az, 'answers.json'));
    },
    calls() {
      const file = join(az, 'calls.jsonl');
      if (!existsSync(file)) return [];
      return readFileSync(file, 'utf8')
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l).args);
    },
    terminal() {
      const file = join(root, 'terminal.jsonl');
      if (!existsSync(file)) return [];
      return readFileSync(file, 'utf8')
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l));
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
  setting.answer([{ prefix: USER, ...NOT_LOGGED_IN }]);
  return setting;
}

describeProject(
  'Azure sign-in block',
  {
    bin: process.env.CORVANE_SHELL_APP,
    makeSetting,
    viewport: { width: 1600, height: 820 },
    shots,
  },
  (run) => {
    test('the window checks by itself, then "Sign in" polls until the user has signed in', async () => {
      const { setting, project } = run;
      // The window's own check: no click leads out of "Checking…".
      await project.waitForFunction(
        () => document.querySelector('.az-status-wrap > div')?.className === 'az-block az-block-out',
        null,
        { timeout: 90000 }
      );
      assert.equal(await project.textContent('.az-account'), 'Not signed in');
      assert.equal(await project.getAttribute('.az-login-btn', 'title'), 'Sign in with az login');
      assert.equal(await project.locator('.btn-azure').isDisabled(), true);
      await project.screenshot({ path: join(shots, 'signed-out-light.png') });

      // The user finishes the sign-in only after the first check of the poll.
      setting.answer([
        { prefix: USER, times: 1, ...NOT_LOGGED_IN },
        { prefix: USER, stdout: 'dev@contoso.com\n' },
        { prefix: ['account', 'show', '--query', 'tenantId'], stdout: `${OTHER_TENANT}\n` },
        { prefix: ['account', 'set'], stdout: '' },
        { prefix: ['login'], stdout: '[]' },
      ]);
      // Every state the block passes through from here on, in order.
      await project.evaluate(() => {
        const seen = (window.__azStates = []);
        const note = () => {
          const c = document.querySelector('.az-status-wrap > div')?.className;
          if (c && seen[seen.length - 1] !== c) seen.push(c);
        };
        note();
        new MutationObserver(note).observe(document.getElementById('app'), {
          subtree: true,
          childList: true,
          attributes: true,
        });
      });
      await project.click('.az-login-btn');
      await waitFor('the sign-in window', () => setting.terminal().some((r) => r.args));
      const started = setting.terminal().find((r) => r.args).args;
      assert.deepEqual(started.slice(0, 2), ['-T', 'Azure CLI Login']);
      assert.deepEqual(started.slice(-5), [
        'login',
        '--tenant',
        TENANT,
        '--scope',
        'https://management.core.windows.net//.default',
      ]);

      await project.waitForFunction(
        () => document.querySelector('.az-status-wrap > div')?.className === 'az-block az-block-ok',
        null,
        { timeout: 60000 }
      );
      assert.deepEqual(await project.evaluate(() => window.__azStates), [
        'az-block az-block-out',
        'az-block az-block-checking',
        'az-block az-block-out',
        'az-block az-block-ok',
      ]);
      assert.equal(await project.textContent('.az-account'), 'dev@contoso.com');
      // Sharing the first eight characters is not the same tenant.
      assert.equal(await project.textContent('.az-tenant-badge'), '⚠ tenant mismatch');
      assert.equal(
        await project.getAttribute('.az-tenant-badge', 'title'),
        `Tenant mismatch!\nActive:     ${OTHER_TENANT}\nConfigured: ${TENANT}\nClick ⟳ or re-login to fix.`
      );
      assert.equal(await project.locator('.btn-azure').isDisabled(), false);

      await waitFor('the subscription switch', () => setting.calls().some((a) => a[0] === 'account' && a[1] === 'set'));
      assert.deepEqual(
        setting.calls().filter((a) => a[0] === 'account' && a[1] === 'set'),
        [['account', 'set', '--subscription', SUBSCRIPTION]]
      );
      await project.screenshot({ path: join(shots, 'signed-in-light.png') });
      await project.click('.btn-theme');
      await project.waitForFunction(() => document.body.className === '');
      await project.screenshot({ path: join(shots, 'signed-in-dark.png') });
    });
  }
);
