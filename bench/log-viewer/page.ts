// The benchmark page: the real log viewer and activity store, driven from run.mjs through
// window.bench. The interface's modules are imported by absolute paths into ui/ (see run.mjs);
// 'react' is the interface's own renderer through its build's aliases.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '__UI__/style/global.css';
import { PythonService } from '__UI__/services/pythonService';
import { mcpLogEntry, toolCallEntry } from '__UI__/stores/activityEntries';
import { LogList, useMcpLogStore, type ActivityLogEntry } from '__UI__/stores/mcpLogStore';
import LogViewerModal from '__UI__/views/logViewer/LogViewerModal';
import { mergeServerEntries } from '__UI__/views/logViewer/logEntries';
import { downloadText } from '__UI__/views/logViewer/logExport';

const SERVER = 'gmail';
const instance = { serverId: SERVER, id: SERVER };

// The store prints a console line per event and per lookup; the page's console is not what is measured.
for (const method of ['debug', 'info', 'warn', 'error', 'log'] as const) console[method] = () => {};

const afterPaint = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

function entry(i: number, at: number): ActivityLogEntry {
  const made =
    i % 5 === 0
      ? toolCallEntry({
          server_id: SERVER,
          call_tool: 'search_messages',
          arguments: { query: `from:someone-${i}`, limit: 20 },
          result: i % 10 === 0 ? undefined : `found ${i % 17} messages`,
          error: i % 10 === 0 ? 'quota exceeded' : undefined,
          success: i % 10 !== 0,
        })
      : mcpLogEntry({
          server_id: SERVER,
          logger: 'mcp.gmail',
          level: ['debug', 'info', 'warning', 'error'][i % 4],
          message: `line ${i}: ${'synchronised labels and threads '.repeat(1 + (i % 3))}`,
          extra: i % 3 === 0 ? { thread: i, labels: ['INBOX', 'UNREAD'] } : undefined,
        });
  return { ...made, timestamp: new Date(at) };
}

let root: ReturnType<typeof createRoot> | null = null;

const bench = {
  prefill(count: number): void {
    const start = Date.now() - count;
    useMcpLogStore.setState({
      logs: LogList.from(Array.from({ length: count }, (_, i) => entry(i, start + i))),
    });
    // In the app arrivals keep the store's groups by server current; a list set whole is grouped
    // at the first lookup, done here so that opening measures the viewer alone.
    useMcpLogStore.getState().getLogsForServer(SERVER);
  },

  /** Milliseconds from asking for the viewer to the first frame painted with it. */
  async open(): Promise<number> {
    const host = document.getElementById('root')!;
    const start = performance.now();
    root = createRoot(host);
    flushSync(() => root!.render(createElement(LogViewerModal, { instance, onClose: () => {} })));
    await afterPaint();
    const rows = document.querySelectorAll('[data-index]').length;
    if (rows === 0) throw new Error('the viewer drew no rows');
    return performance.now() - start;
  },

  /** Pushes `perSecond` "mcp_log" events a second for `seconds`, as the agent's messages arrive. */
  async stream(
    seconds: number,
    perSecond: number,
  ): Promise<{ sent: number; held: number; shown: string }> {
    const tickMs = 10;
    const perTick = (perSecond * tickMs) / 1000;
    let sent = 0;
    await new Promise<void>((resolve) => {
      const timer = setInterval(() => {
        for (let i = 0; i < perTick; i += 1) {
          PythonService.handlePythonEvent({
            type: 'mcp_log',
            payload: {
              server_id: SERVER,
              logger: 'mcp.gmail',
              level: 'info',
              message: `live ${sent++}`,
            },
          });
        }
        if (sent >= seconds * perSecond) {
          clearInterval(timer);
          resolve();
        }
      }, tickMs);
    });
    // The viewer takes arrivals in a few times a second: wait for the last one to be shown.
    const newest = `live ${sent - 1}`;
    const title = () => document.querySelector('h2')?.textContent ?? '';
    const top = () => document.querySelector('[data-index="0"]')?.textContent ?? '';
    const deadline = performance.now() + 2000;
    while (!top().includes(newest) && performance.now() < deadline) await afterPaint();
    return { sent, held: useMcpLogStore.getState().logs.length, shown: title() };
  },

  /** Milliseconds to build the export text of every entry of the server, and its length. */
  downloadText(): { ms: number; chars: number; entries: number } {
    const entries = mergeServerEntries([
      useMcpLogStore.getState().getLogsForServer(SERVER).toArray(),
    ]);
    const start = performance.now();
    const text = downloadText(entries);
    return {
      ms: performance.now() - start,
      chars: text.length,
      entries: entries.length,
    };
  },
};

useMcpLogStore.getState().initialize();
(window as unknown as { bench: typeof bench }).bench = bench;
