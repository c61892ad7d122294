import { describe, expect, it } from 'vitest';
import { statusBadgeStyle } from './statusBadgeStyle';

describe('statusBadgeStyle', () => {
  it.each([
    [undefined, 'READY', '#10b981', 'rgba(16, 185, 129, 0.1)', false],
    ['READY', 'READY', '#10b981', 'rgba(16, 185, 129, 0.1)', false],
    ['running', 'RUNNING', '#10b981', 'rgba(16, 185, 129, 0.1)', false],
    ['CRASHED', 'CRASHED', '#ef4444', 'rgba(239, 68, 68, 0.1)', false],
    ['Error', 'ERROR', '#ef4444', 'rgba(239, 68, 68, 0.1)', false],
    ['INSTALLING', 'INSTALLING', '#3b82f6', 'rgba(59, 130, 246, 0.1)', true],
    ['starting', 'STARTING', '#f59e0b', 'rgba(245, 158, 11, 0.1)', true],
    ['STOPPED', 'STOPPED', '#6b7280', 'rgba(107, 114, 128, 0.1)', false],
    ['UNINSTALLED', 'UNINSTALLED', '#6b7280', 'rgba(107, 114, 128, 0.1)', false],
    ['INSTALLED', 'INSTALLED', '#6b7280', 'rgba(107, 114, 128, 0.1)', false],
    ['paused', 'PAUSED', 'var(--colors-muted)', 'rgba(0, 0, 0, 0.05)', false],
    ['toString', 'TOSTRING', 'var(--colors-muted)', 'rgba(0, 0, 0, 0.05)', false],
    ['', '', 'var(--colors-muted)', 'rgba(0, 0, 0, 0.05)', false],
  ])('%j -> %s', (status, label, color, background, spinner) => {
    expect(statusBadgeStyle(status)).toEqual({ label, color, background, spinner });
  });
});
