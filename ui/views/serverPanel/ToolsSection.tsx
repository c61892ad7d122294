import { useVirtualizer } from '@tanstack/react-virtual';
import { Play } from 'lucide-react';
import { memo, useMemo, useRef, useState } from 'react';
import type { McpInstance } from '../../stores/edgeConfigStore';
import { filterTools, type ToolView } from './featureLists';
import { saveDisabledTools } from './serverControl';
import { switchTools } from './serverEntryEdits';
import { TryTool } from './TryTool';
import { useValueAfterFrame } from '../useValueAfterFrame';
import styles from './ServerPanel.module.css';
import { Switch } from '../Switch';

const ESTIMATED_ROW_PX = 110;

export interface ToolsSectionProps {
  instance: McpInstance;
  tools: readonly ToolView[];
  /** Whether the agent takes calls from the panel (an older agent does not). */
  canCall: boolean;
}

/** The server's tools: a filter, switches for all shown and each one, and a way to try one. */
export function ToolsSection({ instance, tools, canCall }: ToolsSectionProps) {
  const [query, setQuery] = useState('');
  const [trying, setTrying] = useState<string | null>(null);
  // The field shows each keystroke at once; the list follows after that frame.
  const shownQuery = useValueAfterFrame(query);
  const shown = useMemo(() => filterTools(tools, shownQuery), [tools, shownQuery]);
  const disabled = useMemo(() => instance.disabledTools ?? [], [instance]);
  const disabledSet = useMemo(() => new Set(disabled), [disabled]);
  const serverId = instance.serverId;
  const tried = trying === null ? undefined : tools.find((tool) => tool.name === trying);

  if (tried) {
    return <TryTool serverId={serverId} tool={tried} onBack={() => setTrying(null)} />;
  }
  const switchShown = (on: boolean) =>
    void saveDisabledTools(
      serverId,
      switchTools(
        disabled,
        shown.map((tool) => tool.name),
        on,
      ),
    );
  const switchOne = (name: string, on: boolean) =>
    void saveDisabledTools(serverId, switchTools(disabled, [name], on));

  if (tools.length === 0) {
    return (
      <p className={styles.note}>
        {instance.status === 'RUNNING'
          ? 'This server offers no tools.'
          : 'Tools show while the server runs.'}
      </p>
    );
  }
  return (
    <div className={styles.toolsSection}>
      <div className={styles.toolbar}>
        <input
          type="search"
          className={styles.filter}
          placeholder="Filter tools"
          aria-label="Filter tools"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        <button type="button" className={styles.control} onClick={() => switchShown(true)}>
          All on
        </button>
        <button type="button" className={styles.control} onClick={() => switchShown(false)}>
          All off
        </button>
      </div>
      {shown.length === 0 ? (
        <p className={styles.note}>No tool matches “{shownQuery}”.</p>
      ) : (
        <VirtualToolList
          tools={shown}
          disabled={disabledSet}
          canCall={canCall}
          onSwitch={switchOne}
          onTry={setTrying}
        />
      )}
    </div>
  );
}

interface ToolListProps {
  tools: readonly ToolView[];
  disabled: ReadonlySet<string>;
  canCall: boolean;
  onSwitch: (name: string, on: boolean) => void;
  onTry: (name: string) => void;
}

// A server may list hundreds of tools: only the rows in view (and a few around them) are drawn.
function VirtualToolList({ tools, disabled, canCall, onSwitch, onTry }: ToolListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: tools.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    overscan: 4,
    // Rows are keyed by place: after a keystroke in the filter the drawn rows take the new tools'
    // texts instead of being built anew.
    initialRect: { width: 800, height: typeof window === 'undefined' ? 600 : window.innerHeight },
  });
  return (
    <div ref={scroller} className={styles.toolScroller}>
      <ul className={styles.toolList} style={{ height: rows.getTotalSize() }} aria-label="Tools">
        {rows.getVirtualItems().map((row) => {
          const tool = tools[row.index];
          return (
            <li
              key={row.key}
              ref={rows.measureElement}
              data-index={row.index}
              className={styles.toolRow}
              style={{ transform: `translateY(${row.start}px)` }}
            >
              <ToolRow
                tool={tool}
                on={!disabled.has(tool.name)}
                canCall={canCall}
                onSwitch={onSwitch}
                onTry={onTry}
              />
            </li>
          );
        })}
      </ul>
    </div>
  );
}

interface ToolRowProps {
  tool: ToolView;
  on: boolean;
  canCall: boolean;
  onSwitch: (name: string, on: boolean) => void;
  onTry: (name: string) => void;
}

const ToolRow = memo(function ToolRow({ tool, on, canCall, onSwitch, onTry }: ToolRowProps) {
  return (
    <article className={styles.tool} data-tool={tool.name} aria-label={tool.name}>
      <div className={styles.itemHead}>
        <Switch
          on={on}
          label={`Tool ${tool.name}`}
          title={on ? 'On: AI clients can call it' : 'Off: hidden from AI clients'}
          onChange={(next) => onSwitch(tool.name, next)}
        />
        <code className={styles.itemName}>{tool.name}</code>
        {tool.title && <span className={styles.itemTitle}>{tool.title}</span>}
        {tool.tags.map((tag) => (
          <span key={tag} className={tag === 'destructive' ? styles.tagDanger : styles.tag}>
            {tag}
          </span>
        ))}
        {canCall && (
          <button
            type="button"
            className={styles.tryButton}
            aria-label={`Try ${tool.name}`}
            onClick={() => onTry(tool.name)}
          >
            <Play size={14} />
            Try
          </button>
        )}
      </div>
      {tool.description && (
        <p className={styles.itemText} title={tool.description}>
          {tool.description}
        </p>
      )}
      {tool.parameters.length > 0 && (
        <ul className={styles.params}>
          {tool.parameters.map((param) => (
            <li key={param.name} className={styles.param} title={param.description}>
              <code>{param.name}</code>
              <span className={styles.muted}>: {param.type}</span>
              {param.required && <span className={styles.required}>required</span>}
              {param.description && <span className={styles.muted}> — {param.description}</span>}
            </li>
          ))}
        </ul>
      )}
    </article>
  );
});
