// The toolbar's local-service controls and the data panel's slot in a real page: npm's
// storage emulator, the stand-in Functions host, and the stand-in docker (with the test's
// own listeners where a container would serve). It holds the machine's locks of the
// fixed ports it uses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  consoleLines,
  describeProject,
  recordedStates as recorded,
  recordServiceStates as recordStates,
  serviceBlock as block,
  servicesSetting,
  startPeer,
  waitFor,
  waitServiceState as waitState,
} from './lib.mjs';

const source = process.env.CORVANE_SOURCE_DIR;
const peers = join(source, 'tests', 'peers');
const shots = process.env.CORVANE_SCREENSHOT_DIR || join(tmpdir(), 'shots', 'toolbar');

const SQL_PASSWORD = 'Qx7!toolbar-e2e-pass';
const COSMOS_KEY = 'Zm9vYmFyYmF6cXV4LXRvb2xiYXItZTJlLWtleQ==';

// A TCP listener on 127.0.0.1:port that accepts and holds connections.
async function listen(port) {
  const sockets = new Set();
  const server = createServer((s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

function makeSetting() {
  // The tool lookup finds npm's global bin first: the stand-in docker is there too.
  const setting = servicesSetting('corvane-toolbar-', {
    tools: { docker: join(peers, 'fake-docker', 'docker') },
    config: { local_sql_password: SQL_PASSWORD },
  });
  const { root, workspace } = setting;
  writeFileSync(
    join(workspace, 'connections.json'),
    `${JSON.stringify(
      {
        serviceProviderConnections: {
          'sql-orders': {
            parameterValues: { connectionString: "@appsetting('sql_connectionString')" },
            serviceProvider: { id: '/serviceProviders/sql' },
            displayName: 'orders-db',
          },
          AzureBlob: {
            parameterValues: { blobStorageEndpoint: "@appsetting('AzureBlob_blobStorageEndpoint')" },
            serviceProvider: { id: '/serviceProviders/AzureBlob' },
            displayName: 'orders-storage',
          },
          'cosmos-orders': {
            parameterValues: { connectionString: "@appsetting('cosmos_connectionString')" },
            serviceProvider: { id: '/serviceProviders/AzureCosmosDB' },
            displayName: 'orders-cosmos',
          },
        },
        managedApiConnections: {},
      },
      null,
      2
    )}\n`
  );
  const settings = JSON.parse(readFileSync(join(workspace, 'local.settings.json'), 'utf8'));
  Object.assign(settings.Values, {
    sql_connectionString: `Server=localhost,1433;Database=Orders;User Id=sa;Password=${SQL_PASSWORD};`,
    AzureBlob_blobStorageEndpoint: 'http://127.0.0.1:10000/devstoreaccount1',
    cosmos_connectionString: `AccountEndpoint=https://localhost:8081/;AccountKey=${COSMOS_KEY};`,
  });
  writeFileSync(join(workspace, 'local.settings.json'), `${JSON.stringify(settings, null, 2)}\n`);
  setting.daemon = join(root, 'daemon');
  writeFileSync(setting.daemon, 'up\n');
  setting.calls = join(root, 'docker.calls');
  Object.assign(setting.env, { FAKE_DOCKER_RECORD: setting.calls, FAKE_DOCKER_DAEMON_FILE: setting.daemon });
  setting.dockerCalls = () =>
    existsSync(setting.calls) ? readFileSync(setting.calls, 'utf8').split('\n').filter(Boolean) : [];
  return setting;
}

describeProject(
  'toolbar and side panels',
  {
    bin: process.env.CORVANE_SHELL_APP,
    makeSetting,
    viewport: { width: 1500, height: 820 },
    // The order every test of this machine takes them in.
    locks: ['ports-10000', 'ports-7071', 'ports-8081', 'ports-1433', 'ports-5672'],
    shots,
  },
  (run) => {
    test('the storage emulator goes Stopped → Starting → Running, and the host started from its block loads the workflows', async () => {
      const { setting, project } = run;
      const before = readFileSync(join(setting.workspace, 'connections.json'));
      await recordStates(project, 'Azurite');
      await project.click(block('Azurite'));
      await waitState(project, 'Azurite', 'svc-running');
      assert.deepEqual(await recorded(project, 'Azurite'), ['svc-stopped', 'svc-starting', 'svc-running']);
      assert.equal(await project.getAttribute(block('Azurite'), 'title'), 'Click to stop Azurite');

      await project.click(block('func start'));
      await waitState(project, 'func start', 'svc-running', 120000);
      await waitFor(
        'the workflows',
        async () => (await consoleLines(project)).includes('Loaded 2 workflow(s)'),
        120000
      );
      await project.screenshot({ path: join(shots, 'toolbar-running.png') });

      await project.click(block('func start'));
      await waitState(project, 'func start', 'svc-stopped');
      assert.ok(
        readFileSync(join(setting.workspace, 'connections.json')).equals(before),
        'connections.json restored byte for byte'
      );
      await project.click(block('Azurite'));
      await waitState(project, 'Azurite', 'svc-stopped');
    });

    test("the Docker blocks run the handlers' commands and show their states; no shown text holds the password", async () => {
      const { setting, project } = run;
      // SQL Dev: the container's server is a stand-in that accepts the login.
      writeFileSync(join(setting.root, 'tds.json'), JSON.stringify({ password: SQL_PASSWORD, rules: [] }));
      await project.click(block('SQL Dev'));
      await waitState(project, 'SQL Dev', 'svc-starting');
      await waitFor('docker run of SQL', () =>
        setting.dockerCalls().some((c) => c.startsWith('run -d --name vesk-sql-dev'))
      );
      const tds = await startPeer([
        join(peers, 'tds_responder.py'),
        '--script',
        join(setting.root, 'tds.json'),
        '--log',
        join(setting.root, 'tds.log'),
        '--port',
        '1433',
      ]);
      await waitState(project, 'SQL Dev', 'svc-running', 120000);

      // Cosmos: the API port answers once the container runs.
      await project.click(block('Cosmos'));
      await waitFor('docker run of Cosmos', () =>
        setting.dockerCalls().some((c) => c.startsWith('run -d --name vesk-cosmos-emulator'))
      );
      const api = await listen(8081);
      await waitState(project, 'Cosmos', 'svc-running', 120000);

      // Service Bus: compose brings the emulator up; an AMQP broker answers on 5672.
      await project.click(block('SB Emulator'));
      await waitFor('compose up', () =>
        setting.dockerCalls().some((c) => c.startsWith('compose') && c.endsWith(' up'))
      );
      await waitState(project, 'SB Emulator', 'svc-starting');
      const broker = await startPeer([join(peers, 'amqp_broker.py'), '--port', '5672']);
      await waitState(project, 'SB Emulator', 'svc-running', 120000);
      await project.screenshot({ path: join(shots, 'toolbar-docker-running.png') });

      const calls = setting.dockerCalls();
      assert.ok(calls.includes('rm -f vesk-sql-dev'), calls.join('\n'));
      assert.ok(
        calls.includes(
          'run -d --name vesk-sql-dev -p 127.0.0.1:1433:1433 -e ACCEPT_EULA=Y -e MSSQL_SA_PASSWORD mcr.microsoft.com/azure-sql-edge:latest'
        ),
        calls.join('\n')
      );
      assert.ok(
        calls.includes(
          'run -d --name vesk-cosmos-emulator -p 127.0.0.1:8081:8081 -p 127.0.0.1:1234:1234 mcr.microsoft.com/cosmosdb/linux/azure-cosmos-emulator:vnext-preview'
        ),
        calls.join('\n')
      );

      for (const label of ['SQL Dev', 'Cosmos', 'SB Emulator']) await project.click(block(label));
      for (const label of ['SQL Dev', 'Cosmos', 'SB Emulator']) await waitState(project, label, 'svc-stopped');
      const lines = await consoleLines(project);
      assert.ok(lines.includes('Stopping SQL Edge (vesk-sql-dev)…'));
      assert.ok(lines.includes('Stopping Cosmos emulator (vesk-cosmos-emulator)…'));
      tds.stop();
      broker.stop();
      await api.close();

      // Without an engine the handlers say so and the blocks go back to Stopped.
      writeFileSync(setting.daemon, 'down\n');
      await project.click(block('SQL Dev'));
      await project.click(block('Cosmos'));
      // Both blocks show Stopped before their clicks reach the program too, so what ends the
      // wait is both failures said, then the blocks back at Stopped.
      const daemonLine =
        'Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?';
      await waitFor(
        'both Docker starts refused',
        async () => (await consoleLines(project)).filter((l) => l.includes(daemonLine)).length >= 2,
        60000
      );
      await waitState(project, 'SQL Dev', 'svc-stopped');
      await waitState(project, 'Cosmos', 'svc-stopped');
      const down = await consoleLines(project);
      assert.ok(
        down.some((l) => l.startsWith('❌ docker run failed') && l.includes(daemonLine)),
        down.join('\n')
      );
      assert.ok(down.filter((l) => l.includes(daemonLine)).length >= 2, down.join('\n'));

      const shown = await project.evaluate(
        () => document.body.innerText + [...document.querySelectorAll('[title]')].map((e) => e.title).join('\n')
      );
      assert.ok(!shown.includes(SQL_PASSWORD), 'the SQL password is never shown');
      assert.ok(!shown.includes(COSMOS_KEY), 'the Cosmos key is never shown');
      for (const label of ['SB Emulator', 'SQL Dev', 'Cosmos']) {
        assert.match(await project.getAttribute(block(label), 'title'), /-p 127\.0\.0\.1:/);
      }
    });

    test('"🔌 Connectors" opens the data-panel slot with the lists gathered from the files', async () => {
      const { project } = run;
      assert.equal(await project.evaluate(() => document.getElementById('db-panel-slot').className), '');
      await project.click('.btn-panel:text-is("🔌 Connectors")');
      await project.waitForFunction(() => document.getElementById('db-panel-slot').className === 'open');
      const cards = (tab) =>
        project.$$eval(`#db-panel-slot [data-tab=${tab}] [data-connection]:not([data-connection=""])`, (els) =>
          els.map((e) => e.dataset.connection)
        );
      await waitFor('the SQL card', async () => (await cards('sql')).length === 1);
      assert.deepEqual(await cards('sql'), ['sql-orders']);
      assert.deepEqual(await cards('cosmos'), ['cosmos-orders']);
      assert.equal(
        await project.locator('#db-panel-slot [data-tab=sftp] .empty-state').textContent(),
        'No SFTP connections found in connections.json'
      );
      assert.equal(await project.getAttribute('.btn-panel', 'class'), 'btn btn-small btn-panel active');
      // The slot slides open to its full width.
      await waitFor(
        'the open slot',
        async () =>
          (await project.evaluate(() => document.getElementById('db-panel-slot').getBoundingClientRect().width)) ===
          600,
        5000
      );
      for (let i = 0; i < 2; i++) {
        const theme = (await project.evaluate(() => document.body.className)) === 'light' ? 'light' : 'dark';
        await project.screenshot({ path: join(shots, `toolbar-connectors-${theme}.png`) });
        await project.click('.btn-theme');
        await project.waitForFunction((t) => (document.body.className === 'light') !== (t === 'light'), theme);
      }

      await project.click('.btn-panel:text-is("🔌 Connectors")');
      await project.waitForFunction(() => document.getElementById('db-panel-slot').className === '');
      assert.deepEqual(await cards('sql'), ['sql-orders'], 'the panel stays mounted');
    });
  }
);
