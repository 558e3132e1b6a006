// The stand-in CLI's answers for what the DevOps view reads of the Orders project at
// contoso: pipelines, their runs, release definitions and releases, repositories and their
// branches, each from a fixture of tests/fixtures/azcli in the documented shape its
// README names. The view's own test and the crawl share them.
import { join } from 'node:path';

export const DEVOPS_ORG = 'https://dev.azure.com/contoso';
export const DEVOPS_PROJECT = 'Orders';
const fixtures = join(process.env.CORVANE_SOURCE_DIR, 'tests', 'fixtures', 'azcli');

// The CLI's arguments for a command of that project, as the view passes them.
export const devopsCmd = (head, tail = [], project = DEVOPS_PROJECT) => [
  ...head,
  '--org',
  DEVOPS_ORG,
  '--project',
  project,
  ...tail,
  '-o',
  'json',
];
export const devopsFixture = (name) => join(fixtures, `devops-panel-${name}.json`);
export const devopsRunsArgs = (id) =>
  devopsCmd(['pipelines', 'runs', 'list'], ['--pipeline-ids', String(id), '--top', '20']);

// Every read of the view, answered.
export function devopsReads() {
  const cmd = devopsCmd;
  const file = devopsFixture;
  return [
    { args: devopsRunsArgs(3), stdout_file: file('runs-a') },
    { args: devopsRunsArgs(4), stdout_file: file('runs-b') },
    { args: cmd(['pipelines', 'release', 'definition', 'list']), stdout_file: file('release-definitions') },
    ...[7, 8].map((id) => ({
      args: cmd(['pipelines', 'release', 'definition', 'show'], ['--id', String(id)]),
      stdout_file: file(`definition-${id}`),
    })),
    ...[70, 71, 80].map((id) => ({
      args: cmd(['pipelines', 'release', 'show'], ['--id', String(id)]),
      stdout_file: file(`release-${id}`),
    })),
    ...[3, 4].map((id) => ({
      args: cmd(['pipelines', 'show'], ['--id', String(id)]),
      stdout: JSON.stringify({ repository: { name: `repo-${id}` } }),
    })),
    { args: cmd(['repos', 'ref', 'list'], ['--repository', 'repo-3', '--filter', 'heads']), stdout_file: file('refs') },
    { args: cmd(['repos', 'ref', 'list'], ['--repository', 'repo-4', '--filter', 'heads']), stdout: '[]' },
  ];
}
