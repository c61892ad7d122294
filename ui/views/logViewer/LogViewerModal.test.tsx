import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { captureConsole } from '../../services/testing/consoleCapture';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InjectedShell } from '../../services/shell/injected';
import { mcpLogEntry } from '../../stores/activityEntries';
import { LogList, useMcpLogStore } from '../../stores/mcpLogStore';
import { LogViewerModal } from './LogViewerModal';
import { ARRIVALS_INTERVAL_MS } from './useServerEntries';

const store = () => useMcpLogStore.getState();
const instance = { serverId: 'my-mcp-server', id: 'my-mcp-server' };

function logAs(serverId: string, message: string, fields: Record<string, unknown> = {}) {
  vi.setSystemTime(Date.now() + 1);
  store().addMCPLog({
    server_id: serverId,
    logger: `mcp.${serverId}`,
    level: 'info',
    message,
    ...fields,
  });
}

const title = () => screen.getByRole('heading').textContent;
const panel = () => screen.getByTestId('log-panel');
const rowTexts = () =>
  Array.from(panel().querySelectorAll('[data-index]'), (slot) => slot.textContent ?? '');

// jsdom lays nothing out: give the panel the height of a real window so rows come into view.
const PANEL_HEIGHT_PX = 480;

function readBlob(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });
}

beforeEach(() => {
  // Each entry a millisecond after the one before, so their order in time is known.
  vi.useFakeTimers({ toFake: ['Date'], now: Date.UTC(2025, 0, 31, 9, 0, 0) });
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get() {
      return (this as HTMLElement).dataset.testid === 'log-panel' ? PANEL_HEIGHT_PX : 0;
    },
  });
  captureConsole();
  useMcpLogStore.setState({ logs: LogList.empty() });
});

afterEach(() => {
  cleanup();
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete window.__ORBITDESK__;
});

describe('contents', () => {
  it('says where it looked when the server has no entries', () => {
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    expect(title()).toBe('All Logs - my-mcp-server (0 entries)');
    expect(panel()).toHaveTextContent('No logs yet for this server');
    expect(panel()).toHaveTextContent(
      'Looking for logs with server IDs: my-mcp-server, my-mcp-server, my-mcp-server, my_mcp-server, my-mcp-server, my_mcp-server',
    );
  });

  it('shows the entries of every candidate, newest first, and takes new ones in while open', async () => {
    logAs('my-mcp-server', 'first');
    logAs('my_mcp_server', 'not ours');
    logAs('my_mcp-server', 'second');
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    expect(title()).toBe('All Logs - my-mcp-server (2 entries)');
    expect(rowTexts().map((text) => /second|first/.exec(text)?.[0])).toEqual(['second', 'first']);

    vi.setSystemTime(Date.now() + 1);
    act(() =>
      store().addToolCallLog({
        server_id: 'my-mcp-server',
        call_tool: 'write_file',
        arguments: { path: '/a' },
        success: false,
        error: 'denied',
      }),
    );
    await waitFor(() => expect(title()).toBe('All Logs - my-mcp-server (3 entries)'));
    const [top] = rowTexts();
    expect(top).toContain('ERROR');
    expect(top).toContain('TOOLwrite_file');
    expect(top).toContain('Args: {"path":"/a"}');
    expect(top).toContain('Error: denied');
  });

  it('draws arrivals in a task of their own, never in the one that stores them', async () => {
    logAs('my-mcp-server', 'first');
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    // Past the interval between two takes, so the next arrival is due at once.
    await new Promise((resolve) => setTimeout(resolve, ARRIVALS_INTERVAL_MS + 50));

    act(() => {
      logAs('my-mcp-server', 'second');
      store().getLogsForServer('my-mcp-server'); // hands the arrival to the store's subscribers
    });
    expect(title()).toBe('All Logs - my-mcp-server (1 entries)');
    await waitFor(() => expect(title()).toBe('All Logs - my-mcp-server (2 entries)'));
    expect(rowTexts()[0]).toContain('second');
  });

  it.each([
    ['a failed call', { call_tool: 't', success: false, error: 'x' }, true],
    ['a successful call', { call_tool: 't', success: true, result: 'x' }, false],
    ['a call that says nothing of its outcome', { call_tool: 't', result: 'x' }, true],
    ['a critical line', { level: 'critical', message: 'x' }, true],
    ['an error line', { level: 'error', message: 'x' }, true],
    ['a warning line', { level: 'warning', message: 'x' }, false],
  ])('draws %s as an error row: %s', (_, payload, error) => {
    store().addLog({ server_id: 'my-mcp-server', ...payload });
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    expect(panel().querySelector('[data-error]')).toHaveAttribute('data-error', String(error));
  });

  it("shows the tool's own message for a call the tool failed", () => {
    store().addToolCallLog({
      server_id: 'my-mcp-server',
      call_tool: 'read_file',
      success: false,
      result: { isError: true, content: [{ type: 'text', text: 'ENOENT: /nope' }] },
    });
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    expect(rowTexts()[0]).toContain('Error: ENOENT: /nope');
  });

  it('shows the type and level tags of a log line and its extra data', () => {
    logAs('my-mcp-server', 'hello', { type: 'notification', level: 'warning', extra: { a: [1] } });
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    const [row] = rowTexts();
    expect(row.startsWith(store().logs.at(0)!.timestamp.toLocaleTimeString())).toBe(true);
    expect(row).toContain('notification');
    expect(row).toContain('warning');
    expect(row).toContain('mcp.my-mcp-server');
    expect(row).toContain('Extra: {"a":[1]}');
  });

  it('draws only the rows in view of a long log', () => {
    const start = Date.now();
    useMcpLogStore.setState({
      logs: LogList.from(
        Array.from({ length: 2_000 }, (_, i) => ({
          ...mcpLogEntry({ server_id: 'my-mcp-server', message: `line ${i}` }),
          timestamp: new Date(start + i),
        })),
      ),
    });
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    expect(title()).toBe('All Logs - my-mcp-server (2000 entries)');
    const drawn = rowTexts();
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(50);
    expect(drawn[0]).toContain('line 1999');
  });
});

describe('scrolling while entries arrive', () => {
  // jsdom measures nothing: every row takes its estimated 84 px and the 12 px gap.
  const ROW_PX = 96;
  const slotAt = (top: number) =>
    Array.from(panel().querySelectorAll<HTMLElement>('[data-index]')).find(
      (slot) => slot.style.transform === `translateY(${top}px)`,
    );
  const arrive = async (count: number, total: number) => {
    for (let i = 0; i < count; i += 1) act(() => logAs('my-mcp-server', `new ${i}`));
    await waitFor(() => expect(title()).toBe(`All Logs - my-mcp-server (${total} entries)`));
  };

  beforeEach(() => {
    for (let i = 0; i < 200; i += 1) logAs('my-mcp-server', `old ${i}`);
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
  });

  it('keeps the row the user reads in place as newer rows arrive above it', async () => {
    act(() => {
      panel().scrollTop = 10 * ROW_PX + 30;
      fireEvent.scroll(panel());
    });
    expect(slotAt(10 * ROW_PX)).toHaveTextContent('old 189');

    await arrive(5, 205);
    expect(panel().scrollTop).toBe(15 * ROW_PX + 30);
    expect(slotAt(15 * ROW_PX)).toHaveTextContent('old 189');
  });

  it('follows the newest row while the view is at the top', async () => {
    await arrive(3, 203);
    expect(panel().scrollTop).toBe(0);
    expect(slotAt(0)).toHaveTextContent('new 2');
  });
});

describe('rows of a measured height', () => {
  // Rows of old entries measure 40 px, rows of new ones 70 px.
  const MEASURED_PX = 40;
  const NEW_ROW_PX = 70;
  const GAP_PX = 12;
  const slotHolding = (text: string) =>
    Array.from(panel().querySelectorAll<HTMLElement>('[data-seq]')).find((slot) =>
      slot.textContent?.includes(text),
    );

  beforeEach(() => {
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
      configurable: true,
      get() {
        const slot = this as HTMLElement;
        if (slot.dataset.seq === undefined) return 0;
        return slot.textContent?.includes('new ') ? NEW_ROW_PX : MEASURED_PX;
      },
    });
  });
  afterEach(() => {
    delete (HTMLElement.prototype as { offsetHeight?: number }).offsetHeight;
  });

  it('places rows that arrive out of view as tall as the rows measured so far', async () => {
    for (let i = 0; i < 200; i += 1) logAs('my-mcp-server', `old ${i}`);
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    act(() => {
      panel().scrollTop = 3_000;
      fireEvent.scroll(panel());
    });
    const reading = panel().scrollTop;

    for (let i = 0; i < 5; i += 1) act(() => logAs('my-mcp-server', `new ${i}`));
    await waitFor(() => expect(title()).toBe('All Logs - my-mcp-server (205 entries)'));
    expect(panel().scrollTop).toBe(reading + 5 * (MEASURED_PX + GAP_PX));
  });

  it('rewrites the drawn rows for arrivals while following the newest, measuring them anew', async () => {
    for (let i = 0; i < 200; i += 1) logAs('my-mcp-server', `old ${i}`);
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    const elements = new Set(panel().querySelectorAll('[data-seq]'));
    const top = slotHolding('old 199')!;
    expect(top.style.transform).toBe('translateY(0px)');

    for (let i = 0; i < 3; i += 1) act(() => logAs('my-mcp-server', `new ${i}`));
    await waitFor(() => expect(title()).toBe('All Logs - my-mcp-server (203 entries)'));

    expect(rowTexts()[0]).toContain('new 2');
    const drawn = Array.from(panel().querySelectorAll('[data-seq]'));
    expect(drawn.every((slot) => elements.has(slot))).toBe(true);
    expect(slotHolding('old 199')!.style.transform).toBe(
      `translateY(${3 * (NEW_ROW_PX + GAP_PX)}px)`,
    );
  });
});

describe('actions', () => {
  it('clears every candidate and leaves other servers alone', async () => {
    logAs('my-mcp-server', 'a');
    logAs('my_mcp-server', 'b');
    logAs('other', 'c');
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    expect(title()).toBe('All Logs - my-mcp-server (2 entries)');

    await userEvent.click(screen.getByRole('button', { name: 'Clear Logs' }));
    expect(title()).toBe('All Logs - my-mcp-server (0 entries)');
    expect(panel()).toHaveTextContent('No logs yet for this server');
    expect(
      store()
        .logs.toArray()
        .map((entry) => entry.serverId),
    ).toEqual(['other']);
  });

  it('filters by text and level, counting what it shows, while the title counts everything', async () => {
    logAs('my-mcp-server', 'Disk full', { level: 'error' });
    logAs('my-mcp-server', 'disk checked');
    logAs('my-mcp-server', 'idle');
    render(<LogViewerModal instance={instance} onClose={() => {}} />);
    expect(screen.queryByText(/^showing/)).toBeNull();

    await userEvent.type(screen.getByRole('searchbox', { name: 'Filter logs' }), 'DISK');
    expect(screen.getByText('showing 2 of 3')).toBeInTheDocument();
    expect(rowTexts()).toHaveLength(2);

    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Level' }), 'error');
    expect(screen.getByText('showing 1 of 3')).toBeInTheDocument();
    expect(rowTexts()[0]).toContain('Disk full');
    expect(title()).toBe('All Logs - my-mcp-server (3 entries)');
  });

  it('closes on Escape and on a press outside the box, not inside it', async () => {
    const onClose = vi.fn();
    render(<LogViewerModal instance={instance} onClose={onClose} />);
    await userEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole('dialog').parentElement!);
    expect(onClose).toHaveBeenCalledTimes(2);
    await userEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('stays open when a press inside the box is released outside it (selecting text)', async () => {
    const onClose = vi.fn();
    render(<LogViewerModal instance={instance} onClose={onClose} />);
    const inside = screen.getByRole('heading');
    const overlay = screen.getByRole('dialog').parentElement!;
    await userEvent.pointer([
      { keys: '[MouseLeft>]', target: inside },
      { target: overlay },
      { keys: '[/MouseLeft]', target: overlay },
    ]);
    expect(onClose).not.toHaveBeenCalled();

    await userEvent.pointer([
      { keys: '[MouseLeft>]', target: overlay },
      { keys: '[/MouseLeft]', target: overlay },
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('download', () => {
  let blobs: Blob[];
  let names: string[];

  beforeEach(() => {
    blobs = [];
    names = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return `blob:orbitdesk://localhost/${blobs.length}`;
    });
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      names.push(this.download);
    });
  });

  it('hands every entry to the browser, whatever the filter shows', async () => {
    logAs('my-mcp-server', 'kept');
    logAs('my-mcp-server', 'hidden by the filter');
    render(<LogViewerModal instance={{ ...instance, serverId: 'gmail' }} onClose={() => {}} />);
    await userEvent.type(screen.getByRole('searchbox'), 'kept');

    await userEvent.click(screen.getByRole('button', { name: 'Download Logs' }));
    expect(names).toEqual(['mcp-gmail-logs.txt']);
    expect(blobs[0].type).toBe('text/plain');
    const text = await readBlob(blobs[0]);
    expect(text.split('\n---').length - 1).toBe(2);
    expect(text).toMatch(
      /^\d{4}-\d\d-\d\dT[\d:.]+Z \[LOG-INFO\] mcp\.my-mcp-server\nMessage: hidden/,
    );
  });

  it.each([
    [
      'where the desktop shell saved it',
      () =>
        Promise.resolve({
          path: '/home/u/Downloads/mcp-gmail-logs.txt',
          shown: '~/Downloads/mcp-gmail-logs.txt',
        }),
      'Saved to ~/Downloads/mcp-gmail-logs.txt',
    ],
    [
      'why the desktop shell could not save it',
      () => Promise.reject(new Error('No space left on device')),
      'Could not save mcp-gmail-logs.txt: No space left on device',
    ],
  ])('tells %s', async (_, outcome, notice) => {
    const asked: string[] = [];
    window.__ORBITDESK__ = {
      downloads: {
        outcome: (url: string) => {
          asked.push(url);
          return outcome();
        },
      },
    } as unknown as InjectedShell;
    render(<LogViewerModal instance={{ serverId: 'gmail', id: 'g' }} onClose={() => {}} />);
    await userEvent.click(screen.getByRole('button', { name: 'Download Logs' }));
    expect(await screen.findByText(notice)).toBeInTheDocument();
    expect(asked).toEqual(['blob:orbitdesk://localhost/1']);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:orbitdesk://localhost/1');
    expect(within(panel()).getByText('No logs yet for this server')).toBeInTheDocument();
  });
});
