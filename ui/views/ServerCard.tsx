import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import {
  EllipsisVertical,
  Info,
  Play,
  RotateCw,
  Settings,
  ShieldCheck,
  Square,
  Terminal,
  Trash2,
} from 'lucide-react';
import { memo } from 'react';
import type { McpInstance } from '../stores/edgeConfigStore';
import { CopyButton } from './CopyButton';
import {
  lastErrorDetails,
  serverDisplay,
  shownLastError,
  toolsCountLabel,
  type LastError,
} from './serverDisplay';
import { StatusBadge } from './StatusBadge';
import { restartServerNow, setServerEnabled } from './serverPanel/serverControl';
import { isStoppedEntry } from './serverPanel/serverEntryEdits';
import styles from './ServerCard.module.css';

export interface ServerCardProps {
  instance: McpInstance;
  onUninstall: (serverId: string) => void;
  onViewLogs: (instance: McpInstance) => void;
  onOpenSettings: (instance: McpInstance) => void;
  onOpenDetails: (serverId: string) => void;
  showCategory?: boolean;
}

// A keystroke in the search redraws the grid; a card whose server did not change stays as it is.
export const ServerCard = memo(function ServerCard({
  instance,
  onUninstall,
  onViewLogs,
  onOpenSettings,
  onOpenDetails,
  showCategory = true,
}: ServerCardProps) {
  const display = serverDisplay(instance);
  const toolsCount = toolsCountLabel(instance);
  const lastError = shownLastError(instance);
  const stopped = isStoppedEntry(instance);

  // Items that open a dialog keep the menu open; the actions close it.
  const keepOpen = (action: () => void) => (event: Event) => {
    event.preventDefault();
    action();
  };

  return (
    <article className={styles.card} data-server-id={instance.serverId}>
      <div className={styles.header}>
        <div className={styles.iconBox}>
          <img className={styles.icon} src={display.icon} alt={display.title} />
        </div>
        <div className={styles.heading}>
          <div className={styles.titleLine}>
            <h3 className={styles.title}>{display.title}</h3>
            {showCategory && <span className={styles.category}>{display.category}</span>}
            <StatusBadge status={instance.status} />
          </div>
          <div className={styles.idLine}>
            <span className={styles.serverId}>{instance.serverId}</span>
            {display.version && (
              <span className={styles.version}>v{display.version.replace(/^v/i, '')}</span>
            )}
            {toolsCount && (
              <button
                type="button"
                className={styles.tools}
                aria-label={`${toolsCount} of ${instance.serverId}: details`}
                onClick={() => onOpenDetails(instance.serverId)}
              >
                {toolsCount}
              </button>
            )}
          </div>
        </div>
        <div className={styles.actions}>
          <button
            type="button"
            className={styles.action}
            title="View Logs"
            aria-label="View Logs"
            onClick={() => onViewLogs(instance)}
          >
            <Terminal size={20} />
          </button>
          <button
            type="button"
            className={styles.action}
            title="Settings"
            aria-label="Settings"
            onClick={() => onOpenSettings(instance)}
          >
            <Settings size={20} />
          </button>
          <DropdownMenu.Root modal={false}>
            <DropdownMenu.Trigger asChild>
              <button
                type="button"
                className={styles.action}
                title="More options"
                aria-label="More options"
              >
                <EllipsisVertical size={20} />
              </button>
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className={styles.menu} align="end" sideOffset={4}>
                <DropdownMenu.Item
                  className={styles.menuItem}
                  onSelect={keepOpen(() => onOpenSettings(instance))}
                >
                  <Settings size={18} />
                  Configure
                </DropdownMenu.Item>
                <DropdownMenu.Item
                  className={styles.menuItem}
                  onSelect={keepOpen(() => onViewLogs(instance))}
                >
                  <Terminal size={18} />
                  View Logs
                </DropdownMenu.Item>
                <DropdownMenu.Item
                  className={styles.menuItem}
                  onSelect={keepOpen(() => onOpenDetails(instance.serverId))}
                >
                  <Info size={18} />
                  Details
                </DropdownMenu.Item>
                {!display.isBuiltin && (
                  <DropdownMenu.Item
                    className={styles.menuItem}
                    onSelect={() => void setServerEnabled(instance.serverId, stopped)}
                  >
                    {stopped ? <Play size={18} /> : <Square size={18} />}
                    {stopped ? 'Start' : 'Stop'}
                  </DropdownMenu.Item>
                )}
                {!display.isBuiltin && !stopped && (
                  <DropdownMenu.Item
                    className={styles.menuItem}
                    onSelect={() => void restartServerNow(instance.serverId)}
                  >
                    <RotateCw size={18} />
                    Restart
                  </DropdownMenu.Item>
                )}
                {display.isBuiltin ? (
                  <DropdownMenu.Item className={styles.menuItemBuiltin} disabled>
                    <ShieldCheck size={18} />
                    Built-in
                  </DropdownMenu.Item>
                ) : (
                  <DropdownMenu.Item
                    className={styles.menuItemDanger}
                    onSelect={() => onUninstall(instance.serverId)}
                  >
                    <Trash2 size={18} />
                    Remove
                  </DropdownMenu.Item>
                )}
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </div>
      </div>
      <p className={styles.description}>{display.description}</p>
      {display.website && <p className={styles.website}>{display.website}</p>}
      {lastError && <LastErrorLine error={lastError} />}
    </article>
  );
});

/**
 * The failure message in one line; opened, the whole message, the exit details and the stderr
 * tail, with a button that copies all of it.
 */
function LastErrorLine({ error }: { error: LastError }) {
  const details = lastErrorDetails(error);
  const stderr = error.stderrTail ?? [];
  const whole = [error.message, ...details, ...stderr].join('\n');
  return (
    <details className={styles.lastErrorDetails}>
      <summary className={styles.lastError} title={whole} role="status">
        {error.message}
      </summary>
      <div className={styles.lastErrorBody}>
        <div className={styles.lastErrorHead}>
          <p className={styles.lastErrorMessage}>{error.message}</p>
          <CopyButton text={whole} label="Copy error" />
        </div>
        {details.length > 0 && <p className={styles.lastErrorMeta}>{details.join(' · ')}</p>}
        {stderr.length > 0 && <pre className={styles.stderr}>{stderr.join('\n')}</pre>}
      </div>
    </details>
  );
}
