import { expect, it } from 'vitest';
import { mcpLogEntry } from './activityEntries';
import { indexByServer } from './serverIndex';

const line = (server_id: string, message: string) => mcpLogEntry({ server_id, message });
const messages = (entries: readonly unknown[] | undefined) =>
  (entries ?? []).map((entry) => (entry as { message: string }).message);

it('groups by server in arrival order, touching only the groups an append reaches', () => {
  const first = [line('a', 'a1'), line('b', 'b1'), line('a', 'a2')];
  const index = indexByServer(null, first);
  expect(messages(index.byServer.get('a'))).toEqual(['a1', 'a2']);

  const grown = first.concat([line('b', 'b2'), line('c', 'c1')]);
  const next = indexByServer(index, grown);
  expect(next.byServer.get('a')).toBe(index.byServer.get('a'));
  expect(messages(next.byServer.get('b'))).toEqual(['b1', 'b2']);
  expect(messages(index.byServer.get('b'))).toEqual(['b1']); // the earlier answer stays as it was
  expect(messages(next.byServer.get('c'))).toEqual(['c1']);
  expect(indexByServer(next, grown)).toBe(next);
});

it.each([
  ['a server cleared', (logs: ReturnType<typeof line>[]) => logs.filter((e) => e.serverId !== 'a')],
  ['everything cleared', () => []],
  [
    'a list replaced by one of the same length',
    () => [line('a', 'x'), line('b', 'y'), line('a', 'z')],
  ],
])('rebuilds after %s', (_, change) => {
  const logs = [line('a', 'a1'), line('b', 'b1'), line('a', 'a2')];
  const index = indexByServer(null, logs);
  const changed = change(logs);
  const next = indexByServer(index, changed);
  for (const server of ['a', 'b']) {
    expect(next.byServer.get(server) ?? []).toEqual(changed.filter((e) => e.serverId === server));
  }
});

it('files a tool call without a server under no server id', () => {
  const orphan = { ...line('x', 'orphan'), serverId: undefined as unknown as string };
  const index = indexByServer(null, [orphan]);
  expect(index.byServer.get('x')).toBeUndefined();
  expect(index.byServer.get(undefined)).toEqual([orphan]);
});
