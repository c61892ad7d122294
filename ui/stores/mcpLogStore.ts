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
import { EMPTY_ENTRIES, indexByServer, type ServerIndex } from './serverIndex';

export { isToolCallEntry } from './activityEntries';
export type { ActivityLogEntry, McpLogEntry, ToolCallLogEntry } from './activityEntries';

const MESSAGE_PREVIEW_LENGTH = 100;

export interface McpLogStore {
  /** Every entry in order of arrival, oldest first; replaced (never changed) on each update. */
  logs: ActivityLogEntry[];

  addToolCallLog(payload: ToolCallPayload): void;
  addMCPLog(payload: McpLogPayload): void;
  addLog(payload: ToolCallPayload | McpLogPayload): void;
  clearLogs(serverId?: string): void;
  /** One server's entries in arrival order; the same list until that server's entries change. */
  getLogsForServer(serverId: string): readonly ActivityLogEntry[];
  getLogsByType(serverId: string, type: string): ActivityLogEntry[];
  initialize(): void;
  cleanup(): void;
}

let removeListeners: (() => void) | null = null;
let serverIndex: ServerIndex | null = null;

export const useMcpLogStore = create<McpLogStore>()((set, get) => {
  // Entries of one frame reach subscribers as one new list.
  const arrivals = createFrameBatcher<ActivityLogEntry>((batch) =>
    set((state) => ({ logs: state.logs.concat(batch) })),
  );

  // Lookups read the index by server, brought up to date with the list they see.
  const entriesOf = (serverId: string): readonly ActivityLogEntry[] => {
    arrivals.flush();
    serverIndex = indexByServer(serverIndex, get().logs);
    return serverIndex.byServer.get(serverId) ?? EMPTY_ENTRIES;
  };

  return {
    logs: [],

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
      const { logs } = get();
      set({
        logs: serverId === undefined ? [] : logs.filter((entry) => entry.serverId !== serverId),
      });
    },

    getLogsForServer(serverId) {
      const found = entriesOf(serverId);
      writeConsoleLine('log', `Getting logs for server ${serverId}: found ${found.length} logs`);
      return found;
    },

    getLogsByType(serverId, type) {
      return entriesOf(serverId).filter((entry) => entry.type === type);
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
