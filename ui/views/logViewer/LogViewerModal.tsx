import { useCallback, useMemo, useRef, useState } from 'react';
import { Download, Trash2 } from 'lucide-react';
import type { McpInstance } from '../../stores/mcpInstances';
import { useMcpLogStore } from '../../stores/mcpLogStore';
import { downloadTextFile } from '../../services/textDownload';
import { ModalShell } from '../ModalShell';
import {
  LEVEL_CHOICES,
  NO_FILTER,
  candidateServerIds,
  displayServerId,
  filterRows,
  isFilterActive,
  type FilteredRows,
  type LogFilter,
} from './logEntries';
import { downloadFileName, downloadText } from './logExport';
import { LogRow } from './LogRow';
import { useAnchoredRows } from './useAnchoredRows';
import { useServerEntries } from './useServerEntries';
import styles from './LogViewerModal.module.css';

export interface LogViewerModalProps {
  instance: Pick<McpInstance, 'serverId' | 'id' | 'registryId'>;
  onClose: () => void;
}

const ROW_GAP_PX = 12;
const ESTIMATED_ROW_PX = 84;
const OVERSCAN_ROWS = 8;

interface Notice {
  text: string;
  failed: boolean;
}

/** The activity of one server, newest first, with clearing and a text export. */
export function LogViewerModal({ instance, onClose }: LogViewerModalProps) {
  const candidates = useMemo(
    () => candidateServerIds(instance),
    [instance.serverId, instance.id, instance.registryId],
  );
  const entries = useServerEntries(candidates);
  const [filter, setFilter] = useState<LogFilter>(NO_FILTER);
  // Brought up to date from the last filtering: arrivals cost only their own test.
  const filtered = useRef<FilteredRows | null>(null);
  const shown = useMemo(() => {
    filtered.current = filterRows(filtered.current, entries, filter);
    return filtered.current.rows;
  }, [entries, filter]);
  const [notice, setNotice] = useState<Notice | null>(null);

  const panel = useRef<HTMLDivElement>(null);
  const rows = useAnchoredRows(shown, panel, {
    estimatedRowPx: ESTIMATED_ROW_PX,
    gapPx: ROW_GAP_PX,
    overscanRows: OVERSCAN_ROWS,
  });

  const clear = useCallback(() => {
    const { clearLogs } = useMcpLogStore.getState();
    for (const id of candidates) clearLogs(id);
  }, [candidates]);

  const download = useCallback(async () => {
    const fileName = downloadFileName(instance);
    setNotice(null);
    const result = await downloadTextFile(downloadText(entries.toArray().reverse()), fileName);
    if (result.kind === 'saved') setNotice({ text: `Saved to ${result.shownPath}`, failed: false });
    else if (result.kind === 'failed')
      setNotice({ text: `Could not save ${fileName}: ${result.reason}`, failed: true });
  }, [entries, instance]);

  const title = `All Logs - ${displayServerId(instance)} (${entries.length} entries)`;

  return (
    <ModalShell title={title} onClose={onClose}>
      <div className={styles.toolbar}>
        <input
          type="search"
          className={styles.filterText}
          placeholder="Filter by logger, message or tool"
          aria-label="Filter logs"
          value={filter.text}
          onChange={(event) => setFilter({ ...filter, text: event.target.value })}
        />
        <select
          className={styles.levelChoice}
          aria-label="Level"
          value={filter.level}
          onChange={(event) => setFilter({ ...filter, level: event.target.value })}
        >
          {LEVEL_CHOICES.map((level) => (
            <option key={level} value={level}>
              {level === '' ? 'All levels' : level}
            </option>
          ))}
        </select>
        <div className={styles.tools}>
          <button
            type="button"
            className={styles.tool}
            onClick={download}
            title="Download Logs"
            aria-label="Download Logs"
          >
            <Download size={16} />
          </button>
          <button
            type="button"
            className={styles.tool}
            onClick={clear}
            title="Clear Logs"
            aria-label="Clear Logs"
          >
            <Trash2 size={16} />
          </button>
        </div>
      </div>
      {isFilterActive(filter) && (
        <p className={styles.filterCount} role="status">
          showing {shown.length} of {entries.length}
        </p>
      )}
      {notice && (
        <p className={notice.failed ? styles.noticeFailed : styles.notice} role="status">
          {notice.text}
        </p>
      )}
      <div className={styles.panel} ref={panel} onScroll={rows.onScroll} data-testid="log-panel">
        {entries.length === 0 ? (
          <div className={styles.empty}>
            No logs yet for this server
            <div className={styles.emptyIds}>
              Looking for logs with server IDs: {candidates.join(', ')}
            </div>
          </div>
        ) : (
          <div className={styles.rows} style={{ height: rows.totalHeight }}>
            {rows.drawn.map((row) => (
              <div
                key={row.key}
                data-index={row.index}
                data-seq={row.seq}
                ref={rows.measure}
                className={styles.slot}
                style={{ transform: `translateY(${row.top}px)` }}
              >
                <LogRow entry={row.item} />
              </div>
            ))}
          </div>
        )}
      </div>
    </ModalShell>
  );
}

export default LogViewerModal;
