import { describe, expect, it } from 'vitest';
import type { EdgeConfig } from '../services/protocol';
import { noteStatuses, runningSince } from './runningSince';

const push = (installedMCPs: Record<string, Record<string, unknown>>, now: number) =>
  noteStatuses({ installedMCPs } as Partial<EdgeConfig>, now);

describe('runningSince', () => {
  it("takes the agent's time, follows it when it changes, and forgets a server that stops", () => {
    push({ a: { status: 'RUNNING', runningSince: 1_000 } }, 5_000);
    expect(runningSince('a')).toBe(1_000);
    // Restarted between two pushes: the agent's newer time wins over the one kept.
    push({ a: { status: 'RUNNING', runningSince: 4_000 } }, 6_000);
    expect(runningSince('a')).toBe(4_000);
    push({ a: { status: 'STOPPED' } }, 7_000);
    expect(runningSince('a')).toBeNull();
  });

  it.each([[undefined], ['1000'], [-5], [0], [1.5]])(
    'counts from the first push that showed it running when the agent reports %j',
    (reported) => {
      push({ b: { status: 'RUNNING', runningSince: reported } }, 2_000);
      push({ b: { status: 'RUNNING', runningSince: reported } }, 3_000);
      expect(runningSince('b')).toBe(2_000);
      push({}, 4_000);
      expect(runningSince('b')).toBeNull();
    },
  );
});
