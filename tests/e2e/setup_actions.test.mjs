// The toolbar's ⚙ Setup in the real program, on a workspace linked to Azure by its
// local.settings.json: the defaults are written, the Azure resources auto-detected through
// the stand-in `az`, and the program is still running and answering clicks afterwards.
// Once on a copy of the example workspace, once on a copy of the corpus sample project.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  consoleLines,
  launchBrowser,
  openPage,
  openRecentProject,
  startProgram,
  waitFor,
  waitForToolBanner,
  workspaceSetting,
} from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const corpus = join(source, '..', 'shared', 'corpus', 'logicappunit-samples');

// The namespace listing as `az servicebus namespace list --query
// "[].{name:name,fqdn:serviceBusEndpoint,rg:resourceGroup}" -o json` prints it: the
// namespaces of the Service Bus REST API's "Namespaces - List" example (name
// sdk-Namespace-2924, serviceBusEndpoint https://sdk-Namespace-2924.servicebus.windows.net:443/),
// with the resource group the CLI adds to each resource, projected by the query.
const namespaces = (group) =>
  JSON.stringify(
    [
      { name: 'sdk-Namespace-2924', fqdn: 'https://sdk-Namespace-2924.servicebus.windows.net:443/', rg: group },
      {
        name: 'sdk-Namespace-other',
        fqdn: 'https://sdk-Namespace-other.servicebus.windows.net:443/',
        rg: 'rg-elsewhere',
      },
    ],
    null,
    2
  );

const SUBSCRIPTION = 'c1661296-a732-44b9-8458-d1a0dd19815e';

// The example workspace with the Azure coordinates in its settings.
function exampleSetting() {
  const setting = workspaceSetting('corvane-setup-');
  const file = join(setting.workspace, 'local.settings.json');
  const settings = JSON.parse(readFileSync(file, 'utf8'));
  Object.assign(settings.Values, {
    WORKFLOWS_SUBSCRIPTION_ID: SUBSCRIPTION,
    WORKFLOWS_RESOURCE_GROUP_NAME: 'rg-orders',
  });
  writeFileSync(file, `${JSON.stringify(settings, null, 2)}\n`);
  return { setting, group: 'rg-orders' };
}

// The corpus sample project, whose settings name subscription and group already.
function corpusSetting() {
  const setting = workspaceSetting('corvane-setup-corpus-');
  cpSync(corpus, setting.workspace, { recursive: true, force: true });
  return { setting, group: 'rg-uks-01' };
}

const linkOf = (setting) => {
  try {
    const config = JSON.parse(readFileSync(join(setting.env.XDG_CONFIG_HOME, 'corvane', 'config.json'), 'utf8'));
    return config.workspace_links?.[setting.workspace];
  } catch {
    return undefined;
  }
};

// Clicks the auto-trigger toggle and waits for the page to show its new state: the page
// answers a click.
async function answersAClick(page) {
  const before = await page.textContent('.auto-watch-btn');
  await page.click('.auto-watch-btn');
  await page.waitForFunction((was) => document.querySelector('.auto-watch-btn')?.textContent !== was, before, {
    timeout: 2000,
  });
}

describe('⚙ Setup on a workspace linked to Azure', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  for (const [name, make, skip] of [
    ['the example workspace', exampleSetting, false],
    ['the corpus sample project', corpusSetting, !existsSync(corpus) && `no corpus at ${corpus}`],
  ]) {
    test(`${name}: setup and auto-detection end with the program running`, { skip }, async () => {
      const { setting, group } = make();
      writeFileSync(
        join(setting.env.FAKE_AZ_DIR, 'answers.json'),
        JSON.stringify([{ prefix: ['servicebus', 'namespace', 'list'], stdout: namespaces(group) }])
      );
      const prog = await startProgram(process.env.CORVANE_BIN, { env: setting.env });
      try {
        const context = await browser.newContext();
        const project = await openRecentProject(context, await openPage(context, prog.urls[0]));
        await waitForToolBanner(project);
        // The project window links the workspace from its settings.
        await waitFor('the workspace link', () => linkOf(setting)?.resource_group === group);
        for (let press = 1; press <= 2; press++) {
          const seen = (await consoleLines(project)).length;
          await project.click('button:text-is("⚙")');
          await waitFor(`the auto-detection's report (press ${press})`, async () => {
            // A program that ended says so at once, not when the wait runs out.
            if (prog.child.exitCode !== null || prog.child.signalCode !== null)
              throw new Error(`the program ended:\n${prog.stderr}`);
            return (await consoleLines(project)).slice(seen).some((l) => l.includes('Auto-detected SB namespace'));
          });
          const lines = (await consoleLines(project)).slice(seen);
          const at = (text) => lines.findIndex((l) => l.includes(text));
          assert.ok(at('✅ Setup complete') >= 0, lines.join('\n'));
          assert.ok(at(`Auto-detecting resources in ${group}...`) > at('✅ Setup complete'), lines.join('\n'));
          assert.ok(
            lines.some((l) => l.includes('sdk-Namespace-2924.servicebus.windows.net')),
            lines.join('\n')
          );
          await answersAClick(project);
          assert.equal(prog.child.exitCode, null, prog.stderr);
          assert.equal(prog.child.signalCode, null, prog.stderr);
        }
        const settings = JSON.parse(readFileSync(join(setting.workspace, 'local.settings.json'), 'utf8'));
        assert.equal(settings.Values.serviceBus_fullyQualifiedNamespace, 'sdk-Namespace-2924.servicebus.windows.net');
        const crashLog = join(prog.home, 'data', 'Corvane', 'crash.log');
        const log = existsSync(crashLog) ? readFileSync(crashLog, 'utf8') : '';
        assert.ok(!log.includes('PANIC'), log);
      } finally {
        await prog.stop();
        setting.cleanup();
      }
    });
  }
});
