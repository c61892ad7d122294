import { create } from 'zustand';
import type { McpLogPayload, ToolCallPayload } from '../services/protocol';
import { writeConsoleLine } from '../services/logger';
import { PythonService } from '../services/pythonService';
import {
  mcpLogEntry,
  toolCallEntry,
  type ActivityLogEntry,
  type McpLogEntry,
  type ToolCallLogEntry,
} from './activityEntries';
import { createFrameBatcher } from './frameBatcher';
import { LogList } from './logList';
import { EMPTY_ENTRIES, EMPTY_INDEX, appendToIndex, indexEntries } from './serverIndex';

export { isToolCallEntry } from './activityEntries';
export type { ActivityLogEntry, McpLogEntry, ToolCallLogEntry } from './activityEntries';
export { LogList } from './logList';

const MESSAGE_PREVIEW_LENGTH = 100;

/** The most entries held: servers are untrusted and may log without end; the oldest go first. */
export const MAX_LOG_ENTRIES = 100_000;

/** The most arrivals that wait for a frame: then they are stored anyway (hidden pages get none). */
export const MAX_WAITING_ARRIVALS = 5_000;

export interface McpLogStore {
  /** Every entry held, in order of arrival, oldest first; a new list (never changed) per update. */
  logs: LogList<ActivityLogEntry>;

  addToolCallLog(payload: ToolCallPayload): void;
  addMCPLog(payload: McpLogPayload): void;
  addLog(payload: ToolCallPayload | McpLogPayload): void;
  clearLogs(serverId?: string): void;
  /** One server's entries in arrival order; the same list until that server's entries change. */
  getLogsForServer(serverId: string): LogList<ActivityLogEntry>;
  getLogsByType(serverId: string, type: string): ActivityLogEntry[];
  initialize(): void;
  cleanup(): void;
}

let removeListeners: (() => void) | null = null;

export const useMcpLogStore = create<McpLogStore>()((set, get) => {
  // The groups by server of the list in the state; built anew only when the list was replaced
  // from outside the store's own updates.
  let index = EMPTY_INDEX;
  const currentIndex = () => {
    const { logs } = get();
    if (index.logs !== logs) index = indexEntries(logs);
    return index;
  };

  // Entries of one frame reach subscribers as one new list.
  const arrivals = createFrameBatcher<ActivityLogEntry>((batch) => {
    index = appendToIndex(currentIndex(), batch, MAX_LOG_ENTRIES);
    set({ logs: index.logs });
  }, MAX_WAITING_ARRIVALS);

  const entriesOf = (serverId: string): LogList<ActivityLogEntry> => {
    arrivals.flush();
    return currentIndex().byServer.get(serverId) ?? EMPTY_ENTRIES;
  };

  return {
    logs: EMPTY_ENTRIES,

    addToolCallLog(payload) {
      const entry: ToolCallLogEntry = toolCallEntry(payload ?? {});
      writeConsoleLine('log', 'Adding MCP tool call log:', {
        serverId: entry.serverId,
        toolName: entry.toolName,
        success: entry.success,
      });
      arrivals.add(entry);
    },

    addMCPLog(payload) {
      const entry: McpLogEntry = mcpLogEntry(payload ?? {});
      writeConsoleLine('log', 'Adding MCP system log:', {
        serverId: entry.serverId,
        type: entry.type,
        level: entry.level,
        message: entry.message?.substring(0, MESSAGE_PREVIEW_LENGTH),
      });
      arrivals.add(entry);
    },

    addLog(payload) {
      if ((payload as ToolCallPayload | undefined)?.call_tool) get().addToolCallLog(payload);
      else get().addMCPLog(payload as McpLogPayload);
    },

    clearLogs(serverId) {
      arrivals.flush();
      const kept =
        serverId === undefined
          ? []
          : get()
              .logs.toArray()
              .filter((entry) => entry.serverId !== serverId);
      index = indexEntries(LogList.from(kept));
      set({ logs: index.logs });
    },

    getLogsForServer(serverId) {
      const found = entriesOf(serverId);
      writeConsoleLine('log', `Getting logs for server ${serverId}: found ${found.length} logs`);
      return found;
    },

    getLogsByType(serverId, type) {
      return entriesOf(serverId)
        .toArray()
        .filter((entry) => entry.type === type);
    },

    initialize() {
      if (removeListeners) return;
      const removeToolCalls = PythonService.addEventListener('mcp_tool_call', (event) =>
        get().addToolCallLog(event.payload),
      );
      const removeLogs = PythonService.addEventListener('mcp_log', (event) =>
        get().addMCPLog(event.payload),
      );
      removeListeners = () => {
        removeToolCalls();
        removeLogs();
      };
    },

    cleanup() {
      removeListeners?.();
      removeListeners = null;
    },
  };
});
