const STATUS_COLORS: Record<string, string> = {
  ONLINE: '#4CAF50',
  OFFLINE: '#9E9E9E',
  CONNECTING: '#FF9800',
};
const UNKNOWN_STATUS_COLOR = '#9E9E9E';

/** Dot colour for an edge status; the sidecar's casing is not relied on. */
export function edgeStatusColor(status: string): string {
  return STATUS_COLORS[status.toUpperCase()] ?? UNKNOWN_STATUS_COLOR;
}

const SHOWN_ID_LENGTH = 8;

/** The header shows only the start of the edge id; the copy action uses the whole id. */
export function shortEdgeId(id: string): string {
  return id.length > SHOWN_ID_LENGTH ? `${id.slice(0, SHOWN_ID_LENGTH)}...` : id;
}
