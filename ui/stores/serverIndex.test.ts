import { expect, it } from 'vitest';
import { mcpLogEntry, type ActivityLogEntry } from './activityEntries';
import { LogList } from './logList';
import { EMPTY_INDEX, appendToIndex, indexEntries } from './serverIndex';

const line = (server_id: string, message: string) => mcpLogEntry({ server_id, message });
const messages = (entries: LogList<ActivityLogEntry> | undefined) =>
  (entries?.toArray() ?? []).map((entry) => (entry as { message: string }).message);

it('groups by server in arrival order, touching only the groups an append reaches', () => {
  const index = appendToIndex(EMPTY_INDEX, [line('a', 'a1'), line('b', 'b1'), line('a', 'a2')], 10);
  expect(messages(index.byServer.get('a'))).toEqual(['a1', 'a2']);

  const next = appendToIndex(index, [line('b', 'b2'), line('c', 'c1')], 10);
  expect(next.byServer.get('a')).toBe(index.byServer.get('a'));
  expect(messages(next.byServer.get('b'))).toEqual(['b1', 'b2']);
  expect(messages(index.byServer.get('b'))).toEqual(['b1']); // the earlier answer stays as it was
  expect(messages(next.byServer.get('c'))).toEqual(['c1']);
  expect(messages(next.logs)).toEqual(['a1', 'b1', 'a2', 'b2', 'c1']);
});

it.each([
  // [what arrives, limit, the full list afterwards, a's group, b's group]
  [
    'nothing over the limit',
    ['b3'],
    5,
    ['a1', 'b1', 'a2', 'b2', 'b3'],
    ['a1', 'a2'],
    ['b1', 'b2', 'b3'],
  ],
  ['one over: the oldest goes', ['b3'], 4, ['b1', 'a2', 'b2', 'b3'], ['a2'], ['b1', 'b2', 'b3']],
  [
    'three over, from both servers',
    ['b3', 'b4', 'b5'],
    4,
    ['b2', 'b3', 'b4', 'b5'],
    [],
    ['b2', 'b3', 'b4', 'b5'],
  ],
  ['a batch larger than the limit', ['b3', 'b4', 'b5'], 2, ['b4', 'b5'], [], ['b4', 'b5']],
])('evicts the oldest entries past the limit: %s', (_, arriving, limit, all, a, b) => {
  const start = appendToIndex(
    EMPTY_INDEX,
    ['a1', 'b1', 'a2', 'b2'].map((m) => line(m[0], m)),
    10,
  );
  const next = appendToIndex(
    start,
    arriving.map((m) => line(m[0], m)),
    limit,
  );
  expect(messages(next.logs)).toEqual(all);
  expect(messages(next.byServer.get('a'))).toEqual(a);
  expect(messages(next.byServer.get('b'))).toEqual(b);
  // A server left with nothing is dropped, so made-up ids cannot pile up.
  expect(next.byServer.has('a')).toBe(a.length > 0);
});

it('keeps every group equal to the full list filtered by server through a long stream at the limit', () => {
  let index = EMPTY_INDEX;
  for (let batch = 0; batch < 60; batch += 1) {
    const arriving = Array.from({ length: 1 + (batch % 7) }, (_, i) =>
      line(['a', 'b', 'c'][(batch * 3 + i) % 3], `${batch}.${i}`),
    );
    index = appendToIndex(index, arriving, 50);
  }
  expect(index.logs.length).toBe(50);
  const all = index.logs.toArray();
  for (const server of ['a', 'b', 'c']) {
    expect(index.byServer.get(server)?.toArray()).toEqual(all.filter((e) => e.serverId === server));
  }
});

it('builds the same groups from a list made elsewhere, keeping that list as its own', () => {
  const entries = [line('a', 'a1'), line('b', 'b1'), line('a', 'a2')];
  const list = LogList.from(entries);
  const index = indexEntries(list);
  expect(index.logs).toBe(list);
  expect(messages(index.byServer.get('a'))).toEqual(['a1', 'a2']);
  expect(messages(index.byServer.get('b'))).toEqual(['b1']);
});

it('files a tool call without a server under no server id', () => {
  const orphan = { ...line('x', 'orphan'), serverId: undefined as unknown as string };
  const index = appendToIndex(EMPTY_INDEX, [orphan], 10);
  expect(index.byServer.get('x')).toBeUndefined();
  expect(index.byServer.get(undefined)?.toArray()).toEqual([orphan]);
});
