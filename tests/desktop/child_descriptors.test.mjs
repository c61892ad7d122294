// What the agent inherits from the shell: its three standard streams, nothing else. Whatever else
// it holds (its listening socket, its event queues, its own files) it opened itself.
import assert from 'node:assert/strict';
import { readFile, readdir, readlink, stat } from 'node:fs/promises';
import { test } from 'node:test';

import { descendants, launchApp } from './harness.mjs';

async function commandLine(pid) {
  try {
    return (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// Every open descriptor of `pid`: its number, what it points to, and the identity of that object
// (device and inode), which is the same in every process holding it.
async function descriptors(pid) {
  const entries = await readdir(`/proc/${pid}/fd`);
  const found = [];
  for (const entry of entries) {
    const fd = Number(entry);
    try {
      const target = await readlink(`/proc/${pid}/fd/${entry}`);
      const info = await stat(`/proc/${pid}/fd/${entry}`);
      found.push({ fd, target, object: `${info.dev}:${info.ino}` });
    } catch {
      // closed while we looked
    }
  }
  return found.sort((a, b) => a.fd - b.fd);
}

// Anonymous inodes (event queues, timers) all share one inode, so they cannot be told apart.
const identifiable = ({ target }) => !target.startsWith('anon_inode:');

test('the agent holds only its standard streams from the shell', async () => {
  const app = await launchApp();
  try {
    assert.deepEqual(await app.invoke('start_websocket_sidecar'), { ok: true, value: 9528 });
    const below = await Promise.all(
      (await descendants(app.pid)).map(async (pid) => ({ pid, argv: await commandLine(pid) })),
    );
    const agent = below.find(({ argv }) => argv[0]?.endsWith('/orbitdesk-edge-sidecar'));
    assert.ok(agent, `an agent runs below the shell: ${JSON.stringify(below)}`);

    const shell = await descriptors(app.pid);
    const logFile = shell.find(({ target }) => target === app.logFile);
    assert.ok(logFile, `the shell holds its log file open: ${JSON.stringify(shell)}`);
    const heldByShell = new Map(
      shell.filter((d) => d.fd > 2 && identifiable(d)).map((d) => [d.object, d.target]),
    );

    const own = await descriptors(agent.pid);
    const standard = own.filter(({ fd }) => fd <= 2);
    assert.deepEqual(
      standard.map(({ fd }) => fd),
      [0, 1, 2],
    );
    for (const { fd, target, object } of standard) {
      // The shell's relay pipes: the comparison below sees objects the two processes share.
      assert.match(target, /^pipe:\[\d+\]$/, `fd ${fd}`);
      assert.ok(heldByShell.has(object), `fd ${fd} (${target}) is one of the shell's pipes`);
    }
    // A pipe or socket is one object wherever it is held, so sharing one means inheriting it. A
    // file or device the agent may well open itself; inherited, it sits at the shell's number.
    const shellAt = new Map(shell.map((d) => [d.fd, d.object]));
    const inherited = own
      .filter(
        (d) =>
          d.fd > 2 &&
          identifiable(d) &&
          (/^(pipe|socket):/.test(d.target)
            ? heldByShell.has(d.object)
            : shellAt.get(d.fd) === d.object),
      )
      .map(({ fd, target }) => `${fd} -> ${target}`);
    assert.deepEqual(inherited, [], 'descriptors the agent shares with the shell');
    assert.ok(
      !own.some(({ target }) => target === app.logFile),
      'the agent holds the shell log file',
    );
  } finally {
    await app.close();
  }
});
