import type { McpInstance } from '../stores/edgeConfigStore';

export interface LogViewerSlotProps {
  instance: McpInstance;
  onClose: () => void;
}

/**
 * Where the grid shows the log viewer of the server whose "View Logs" was pressed. The viewer
 * itself is not part of the interface yet, so the slot stays empty while a server is chosen.
 */
export function LogViewerSlot(_props: LogViewerSlotProps) {
  return null;
}
