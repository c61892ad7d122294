import { describe, expect, it } from 'vitest';
import { edgeStatusColor, shortEdgeId } from './edgeDisplay';

describe('edgeStatusColor', () => {
  it.each([
    ['ONLINE', '#4CAF50'],
    ['online', '#4CAF50'],
    ['Connecting', '#FF9800'],
    ['OFFLINE', '#9E9E9E'],
    ['DEGRADED', '#9E9E9E'],
    ['', '#9E9E9E'],
  ])('%j is drawn %s', (status, color) => {
    expect(edgeStatusColor(status)).toBe(color);
  });
});

describe('shortEdgeId', () => {
  it.each([
    ['', ''],
    ['abcd1234', 'abcd1234'],
    ['abcd12345', 'abcd1234...'],
    ['edge-7f3a9c21-0d4e', 'edge-7f3...'],
  ])('%j is shown as %j', (id, shown) => {
    expect(shortEdgeId(id)).toBe(shown);
  });
});
