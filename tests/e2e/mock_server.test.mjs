// The mock connector server on the path a user takes, in the real program: the start-up
// checklist localises a cloud URL that has a base path, "Mock APIs" starts, and the
// call the workflow makes through that setting (and through a token-named one), and the
// call a host started before the mock makes at the checklist's address, are answered
// with the endpoint's stub and shown in the console; a setting edited while the
// mock runs survives its stop, and the contract file holds no query credential.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  consoleLines,
  describeProject,
  recordedStates,
  recordServiceStates,
  serviceBlock,
  serviceState,
  waitFor,
  writeFile,
} from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'mock');

// The credentials a hard-coded call carries in its query.
const QUERY_SECRETS = ['C0DE1VALUE', 'PLA1NK3Y', 'AP1K3YVALUE', 'SUBK3YVALUE', 'S1GVALUE', 'ACC3SSVALUE', 'T0K3NVALUE'];
const LOOKUP_URL =
  `https://partner.example.com/find?code=${QUERY_SECRETS[0]}&key=${QUERY_SECRETS[1]}` +
  `&api-key=${QUERY_SECRETS[2]}&subscription-key=${QUERY_SECRETS[3]}&sig=${QUERY_SECRETS[4]}` +
  `&access_token=${QUERY_SECRETS[5]}&token=${QUERY_SECRETS[6]}`;

function makeSetting() {
  const root = mkdtempSync(join(tmpdir(), 'corvane-mock-'));
  const workspace = join(root, 'ws', 'Catalog');
  cpSync(join(source, 'examples', 'orders-demo'), workspace, { recursive: true });
  const settingsPath = join(workspace, 'local.settings.json');
  const settings = JSON.parse(readFileSync(settingsPath, 'utf8'));
  Object.assign(settings.Values, {
    Catalog_Url: 'https://catalog.example.com/api/v2',
    // Plain http: the checklist leaves it alone, the mock classifies it by its value.
    TokenUrl: 'http://sts.example.com/tenant-9f3/oauth2',
    Greeting: 'hello',
  });
  writeFileSync(settingsPath, `${JSON.stringify(settings, null, 2)}\n`);
  writeFile(join(workspace, 'lookup-item', 'workflow.json'), {
    definition: {
      $schema:
        'https://schema.management.azure.com/providers/Microsoft.Logic/schemas/2016-06-01/workflowdefinition.json#',
      contentVersion: '1.0.0.0',
      triggers: { manual: { type: 'Request', kind: 'Http', inputs: {} } },
      actions: {
        Get_Item: {
          type: 'Http',
          inputs: { method: 'GET', uri: "@{appsetting('Catalog_Url')}/items/@{triggerBody()?['id']}" },
          runAfter: {},
        },
        Get_Token: {
          type: 'Http',
          inputs: {
            method: 'POST',
            uri: "@{appsetting('TokenUrl')}/token",
            body: { grant_type: 'client_credentials' },
          },
          runAfter: {},
        },
        Lookup: { type: 'Http', inputs: { method: 'GET', uri: LOOKUP_URL }, runAfter: {} },
        For_each_line: {
          type: 'Foreach',
          foreach: "@triggerBody()?['lines']",
          actions: {
            Get_price: {
              type: 'Http',
              inputs: { method: 'GET', uri: "@{appsetting('Catalog_Url')}/prices/@{items('For_each_line')?['sku']}" },
              runAfter: {},
            },
          },
          runAfter: {},
        },
        Response: {
          type: 'Response',
          kind: 'Http',
          inputs: {
            statusCode: 200,
            body: { name: "@body('Get_Item')?['name']", price: "@body('Get_Item')?['price']" },
          },
          runAfter: { Get_Item: ['Succeeded'], Get_Token: ['Succeeded'], Lookup: ['Succeeded'] },
        },
      },
      outputs: {},
    },
    kind: 'Stateful',
  });
  const config = join(root, 'config');
  mkdirSync(join(config, 'corvane'), { recursive: true });
  writeFileSync(
    join(config, 'corvane', 'config.json'),
    JSON.stringify({ recent_dirs: [workspace], workspace_links: {} }, null, 2)
  );
  return {
    root,
    workspace,
    settingsPath,
    contractPath: join(workspace, '.vesk-cache', 'mock-contract.json'),
    values() {
      return JSON.parse(readFileSync(settingsPath, 'utf8')).Values;
    },
    env: { XDG_CONFIG_HOME: config, PATH: [join(peers, 'fake-az'), process.env.PATH].join(':'), FAKE_AZ_DIR: root },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The contract's canned answer of the endpoint whose template ends with `tail`.
function stubOf(contract, method, tail) {
  const e = contract.endpoints.find((x) => x.method === method && x.url_template.endsWith(tail));
  assert.ok(e, `no ${method} …${tail} in the contract`);
  return {
    status: e.response.status_code >= 100 && e.response.status_code <= 999 ? e.response.status_code : 200,
    body: e.response.example,
  };
}

describeProject(
  'mock server on the path a user takes',
  {
    bin: process.env.CORVANE_BIN,
    makeSetting,
    viewport: { width: 1500, height: 820 },
    // The mock takes its fixed port when it is free; other runs on this machine use it too.
    locks: ['ports-7079'],
    shots,
  },
  (run) => {
    test("the checklist keeps the base path, and the mock answers the workflow's calls with their stubs", async () => {
      const { setting, project } = run;
      // The checklist pointed the cloud URL at the mock base and kept its path.
      const checked = setting.values();
      assert.equal(checked.Catalog_Url, 'http://127.0.0.1:7079/api/v2');
      assert.equal(checked.TokenUrl, 'http://sts.example.com/tenant-9f3/oauth2');

      await recordServiceStates(project, 'Mock APIs');
      await project.click(serviceBlock('Mock APIs'));
      await waitFor('Mock APIs running', async () => (await serviceState(project, 'Mock APIs')) === 'svc-running');
      assert.deepEqual(await recordedStates(project, 'Mock APIs'), ['svc-stopped', 'svc-starting', 'svc-running']);

      const running = setting.values();
      assert.match(running.Catalog_Url, /^http:\/\/localhost:\d+\/__mock__\/Catalog_Url$/);
      assert.match(running.TokenUrl, /^http:\/\/localhost:\d+\/__mock__\/TokenUrl$/);
      assert.equal(running.__mock_original__Catalog_Url, 'http://127.0.0.1:7079/api/v2');
      await waitFor('the start lines', async () =>
        (await consoleLines(project)).some((l) => l.startsWith('🎭 Mock server running on :'))
      );
      const startLines = await consoleLines(project);
      // A host started before the mock keeps the checklist's addresses, which the mock
      // answers: only the settings redirected from elsewhere call for a restart.
      const redirected = Object.keys(running).filter(
        (k) => !k.startsWith('__mock_original__') && running[k].includes('/__mock__/')
      );
      const restart = redirected.filter((k) => !checked[k].startsWith('http://127.0.0.1:7079'));
      assert.ok(restart.includes('TokenUrl') && !restart.includes('Catalog_Url'), restart.join());
      assert.ok(
        startLines.includes(
          `   local.settings.json now points ${restart.length} URL setting(s) at the mock. Restart func ` +
            'so it picks them up — settings are read once at startup.'
        ),
        startLines.join('\n')
      );
      // Every call the mock answers resolved, the loop's item segment included.
      assert.deepEqual(
        startLines.filter((l) => l.includes('Could not resolve')),
        []
      );

      // The calls as the workflow builds them: the setting's value and the action's path.
      const contract = JSON.parse(readFileSync(setting.contractPath, 'utf8'));
      const item = await fetch(`${running.Catalog_Url}/items/A-1`);
      const itemStub = stubOf(contract, 'GET', "/items/@{triggerBody()?['id']}");
      assert.equal(item.status, itemStub.status);
      assert.deepEqual(await item.json(), itemStub.body);
      const token = await fetch(`${running.TokenUrl}/token`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: '{"grant_type":"client_credentials"}',
      });
      const tokenStub = stubOf(contract, 'POST', '/token');
      assert.equal(token.status, tokenStub.status);
      assert.deepEqual(await token.json(), tokenStub.body);

      // The calls of a host started before the mock, at the address the checklist gave the
      // setting: answered as that setting's calls.
      const early = await fetch(`${checked.Catalog_Url}/items/A-2`);
      assert.equal(early.status, itemStub.status);
      assert.deepEqual(await early.json(), itemStub.body);
      const price = await fetch(`${checked.Catalog_Url}/prices/SKU-1`);
      const priceStub = stubOf(contract, 'GET', "/prices/@{items('For_each_line')?['sku']}");
      assert.equal(price.status, priceStub.status);
      assert.deepEqual(await price.json(), priceStub.body);

      // The Mock events in the console show the calls and their answers.
      await waitFor('the mock events', async () => {
        const lines = await consoleLines(project);
        return (
          lines.includes('🎭 → GET /__mock__/Catalog_Url/items/A-1') &&
          lines.includes('🎭 → POST /__mock__/TokenUrl/token') &&
          lines.includes('🎭 → GET /api/v2/items/A-2') &&
          lines.includes('🎭 → GET /api/v2/prices/SKU-1') &&
          lines.filter((l) => l.startsWith(`🎭 ← ${itemStub.status} (auto-stub) `)).length >= 4
        );
      });
      assert.ok(!(await consoleLines(project)).some((l) => l.includes('request without /__mock__/ prefix')));
      await project.screenshot({ path: join(shots, 'mock-running.png') });

      // A setting the user edits while the mock runs (one the mock wrote, one it didn't).
      const doc = JSON.parse(readFileSync(setting.settingsPath, 'utf8'));
      doc.Values.Catalog_Url = 'http://127.0.0.1:7079/api/v3';
      doc.Values.Greeting = 'hi';
      writeFileSync(setting.settingsPath, JSON.stringify(doc, null, 2));

      await project.click(serviceBlock('Mock APIs'));
      await waitFor('Mock APIs stopped', async () => (await serviceState(project, 'Mock APIs')) === 'svc-stopped');
      await waitFor('the stop line', async () =>
        (await consoleLines(project)).some((l) => l.startsWith('🎭 Mock server stopped'))
      );
      const stopped = setting.values();
      assert.equal(stopped.Catalog_Url, 'http://127.0.0.1:7079/api/v3');
      assert.equal(stopped.Greeting, 'hi');
      assert.equal(stopped.TokenUrl, 'http://sts.example.com/tenant-9f3/oauth2');
      assert.equal(stopped['Fulfilment-Url'], checked['Fulfilment-Url']);
      assert.deepEqual(
        Object.keys(stopped).filter((k) => k.startsWith('__mock_original__')),
        []
      );
    });

    test('neither the contract file nor the console holds a query credential or the token URL', async () => {
      const { setting, project } = run;
      const text = readFileSync(setting.contractPath, 'utf8');
      for (const secret of QUERY_SECRETS) assert.ok(!text.includes(secret), `${secret} is in the contract`);
      assert.ok(!text.includes('tenant-9f3'), 'the token URL is in the contract');
      const contract = JSON.parse(text);
      assert.equal(contract.app_settings.TokenUrl.kind, 'url');
      assert.equal(contract.app_settings.TokenUrl.raw_value, '');
      assert.equal(contract.app_settings.Catalog_Url.raw_value, 'http://127.0.0.1:7079/api/v2');
      const lookup = contract.endpoints.find((e) => e.url_template.startsWith('https://partner.example.com/find'));
      assert.equal(
        lookup.url_template,
        'https://partner.example.com/find?code=***&key=***&api-key=***' +
          '&subscription-key=***&sig=***&access_token=***&token=***'
      );
      const lines = await consoleLines(project);
      assert.ok(
        lines.some((l) => l.includes('Hardcoded URL: https://partner.example.com/find?code=***')),
        lines.join('\n')
      );
      for (const line of lines) for (const secret of QUERY_SECRETS) assert.ok(!line.includes(secret), line);
    });
  }
);
