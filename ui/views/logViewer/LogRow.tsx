import { memo } from 'react';
import { CircleCheck, CircleX } from 'lucide-react';
import {
  isToolCallEntry,
  type ActivityLogEntry,
  type McpLogEntry,
  type ToolCallLogEntry,
} from '../../stores/mcpLogStore';
import { isErrorEntry } from './logEntries';
import { callArguments, failureText, outcomeText, prettyJson } from './logExport';
import styles from './LogViewerModal.module.css';

const TYPE_TAG_CLASS: Record<string, string | undefined> = {
  tool_call: styles.typeToolCall,
  log: styles.typeLog,
  stdout_error: styles.typeStdoutError,
  notification: styles.typeNotification,
  request: styles.typeRequest,
};

const LEVEL_TAG_CLASS: Record<string, string | undefined> = {
  debug: styles.levelDebug,
  info: styles.levelInfo,
  warning: styles.levelWarning,
  error: styles.levelError,
  critical: styles.levelCritical,
};

// The options toLocaleTimeString uses, in one formatter: making a formatter per row is what
// made drawing rows slow.
const timeOfDay = new Intl.DateTimeFormat(undefined, {
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
});

function classes(...names: (string | false | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}

function ToolCallCells({ entry, error }: { entry: ToolCallLogEntry; error: boolean }) {
  return (
    <>
      <div className={styles.status}>
        {error ? <CircleX size={14} /> : <CircleCheck size={14} />}
        {error ? 'ERROR' : 'SUCCESS'}
      </div>
      <div className={styles.body}>
        <div className={styles.firstLine}>
          <span className={classes(styles.typeTag, styles.typeToolCall)}>TOOL</span>
          {entry.toolName ?? ''}
        </div>
        <div className={styles.greyLine}>Args: {prettyJson(callArguments(entry.arguments), 0)}</div>
        <div className={styles.resultLine}>
          {error ? `Error: ${failureText(entry, 0)}` : `Result: ${outcomeText(entry.result, 0)}`}
        </div>
      </div>
    </>
  );
}

function LogLineCells({ entry }: { entry: McpLogEntry }) {
  const level = entry.level;
  return (
    <>
      <div className={styles.status}>
        <span className={classes(styles.typeTag, TYPE_TAG_CLASS[entry.type])}>{entry.type}</span>
        {level && (
          <span className={classes(styles.levelTag, LEVEL_TAG_CLASS[level.toLowerCase()])}>
            {level}
          </span>
        )}
      </div>
      <div className={styles.body}>
        <div className={styles.firstLine}>{entry.logger ?? ''}</div>
        <div className={styles.resultLine}>{entry.message ?? ''}</div>
        {entry.extra !== undefined && entry.extra !== null && (
          <div className={styles.greyLine}>Extra: {prettyJson(entry.extra, 0)}</div>
        )}
      </div>
    </>
  );
}

/** One entry of the panel: time, status column, then the entry's lines. Entries never change. */
export const LogRow = memo(function LogRow({ entry }: { entry: ActivityLogEntry }) {
  const error = isErrorEntry(entry);
  return (
    <div className={classes(styles.row, error && styles.errorRow)} data-error={error}>
      <div className={styles.time}>{timeOfDay.format(entry.timestamp)}</div>
      {isToolCallEntry(entry) ? (
        <ToolCallCells entry={entry} error={error} />
      ) : (
        <LogLineCells entry={entry} />
      )}
    </div>
  );
});
