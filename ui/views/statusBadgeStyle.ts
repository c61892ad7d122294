import { ServerStatus } from './catalog/catalogTypes';

export interface StatusBadgeStyle {
  label: string;
  color: string;
  background: string;
  spinner: boolean;
}

const GREEN = { color: '#10b981', background: 'rgba(16, 185, 129, 0.1)' };
const RED = { color: '#ef4444', background: 'rgba(239, 68, 68, 0.1)' };
const BLUE = { color: '#3b82f6', background: 'rgba(59, 130, 246, 0.1)' };
const AMBER = { color: '#f59e0b', background: 'rgba(245, 158, 11, 0.1)' };
const GREY = { color: '#6b7280', background: 'rgba(107, 114, 128, 0.1)' };
const NEUTRAL = { color: 'var(--colors-muted)', background: 'rgba(0, 0, 0, 0.05)' };

const COLOURS: Record<ServerStatus, { color: string; background: string }> = {
  READY: GREEN,
  RUNNING: GREEN,
  CRASHED: RED,
  ERROR: RED,
  INSTALLING: BLUE,
  STARTING: AMBER,
  STOPPED: GREY,
  UNINSTALLED: GREY,
  INSTALLED: GREY,
};

const BUSY = new Set<string>([ServerStatus.INSTALLING, ServerStatus.STARTING]);

/** Label, colours and spinner of a server status; an absent status counts as READY. */
export function statusBadgeStyle(status: string | null | undefined): StatusBadgeStyle {
  const label = (status ?? ServerStatus.READY).toUpperCase();
  const colours = Object.hasOwn(COLOURS, label) ? COLOURS[label as ServerStatus] : NEUTRAL;
  return { label, ...colours, spinner: BUSY.has(label) };
}
