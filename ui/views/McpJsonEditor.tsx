import { TriangleAlert } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type ChangeEvent } from 'react';
import { createLogger } from '../services/logger';
import { useEdgeConfigStore, type McpInstance } from '../stores/edgeConfigStore';
import { parseServerMap, SAVE_FAILED, serverMapText } from './mcpJsonText';
import { serverMapEdit } from './serverConfigEdits';
import styles from './McpJsonEditor.module.css';

const log = createLogger('mcpJsonEditor');
const MIN_HEIGHT = 600;

export interface McpJsonEditorProps {
  /** Handed over by the screen; the editor always shows the whole server map. */
  instances?: McpInstance[];
}

interface EditorError {
  message: string;
  position?: string;
  /** One line per server that cannot be saved, naming it and what is wrong. */
  problems?: string[];
}

/** The configuration's server map as JSON text, saved on every edit that yields an object. */
export default function McpJsonEditor(_props: McpJsonEditorProps) {
  const [text, setText] = useState(() => serverMapText(useEdgeConfigStore.getState().config));
  const [error, setError] = useState<EditorError | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = 'auto';
    element.style.height = `${Math.max(MIN_HEIGHT, element.scrollHeight)}px`;
  }, [text]);

  const onChange = (event: ChangeEvent<HTMLTextAreaElement>) => {
    const typed = event.target.value;
    const { config, saveConfigToBackend } = useEdgeConfigStore.getState();
    // An emptied field is filled again with the configuration as saved.
    setText(typed === '' ? serverMapText(config) : typed);
    setError(null);
    const parsed = parseServerMap(typed);
    if (parsed.kind === 'error') {
      setError({ message: parsed.message, position: parsed.position, problems: parsed.problems });
      return;
    }
    const servers = parsed.servers as Parameters<typeof serverMapEdit>[1];
    saveConfigToBackend(serverMapEdit(config, servers)).then(
      () => log.info('Updated mcp_json from JSON editor'),
      (failure: unknown) => {
        setError({ message: SAVE_FAILED });
        log.error('Failed to update mcp_json:', failure);
      },
    );
  };

  return (
    <div className={styles.editor}>
      {error && (
        <div className={styles.banner} role="alert">
          <TriangleAlert size={16} className={styles.bannerIcon} />
          <div>
            <div>{error.message}</div>
            {error.position && <div className={styles.position}>{error.position}</div>}
            {error.problems?.map((problem) => (
              <div key={problem} className={styles.position}>
                {problem}
              </div>
            ))}
          </div>
        </div>
      )}
      <div className={styles.frame}>
        <textarea
          ref={field}
          className={styles.field}
          value={text}
          onChange={onChange}
          placeholder="Enter JSON data..."
          aria-label="MCP servers as JSON"
          spellCheck="false"
        />
      </div>
    </div>
  );
}
