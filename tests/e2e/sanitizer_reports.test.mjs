// In the sanitizer build's run every report lands in CORVANE_SANITIZER_REPORTS as
// report.<pid>; a program started by startProgram that wrote one must fail the test that
// stops it, even when the program itself went on. A stand-in program writes a report the
// way the sanitizers name it.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startProgram } from './lib.mjs';

let dir;
let program;
const saved = process.env.CORVANE_SANITIZER_REPORTS;

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'corvane-reports-'));
  program = join(dir, 'program');
  // Writes a report when REPORT says so, prints a page URL as the program does, and waits
  // to be stopped.
  writeFileSync(
    program,
    `#!/bin/sh
[ -n "$REPORT" ] && printf '==%s==ERROR: AddressSanitizer: heap-use-after-free\\n' $$ > "$CORVANE_SANITIZER_REPORTS/report.$$"
echo "http://127.0.0.1:1/${'a'.repeat(64)}/w/1"
exec sleep 600
`
  );
  chmodSync(program, 0o755);
  // This test's own folder, not the run's: its planted report is no fault of the program.
  process.env.CORVANE_SANITIZER_REPORTS = join(dir, 'reports');
  mkdirSync(process.env.CORVANE_SANITIZER_REPORTS);
});

after(() => {
  if (saved === undefined) delete process.env.CORVANE_SANITIZER_REPORTS;
  else process.env.CORVANE_SANITIZER_REPORTS = saved;
  rmSync(dir, { recursive: true, force: true });
});

test('a program that wrote no report stops cleanly; one that wrote one fails its stop with the report', async () => {
  const clean = await startProgram(program);
  await clean.stop();

  const faulty = await startProgram(program, { env: { REPORT: '1' } });
  await assert.rejects(faulty.stop(), (e) => {
    assert.match(e.message, new RegExp(`\\(pid ${faulty.child.pid}\\) wrote a sanitizer report`));
    assert.match(e.message, /heap-use-after-free/);
    return true;
  });
});
