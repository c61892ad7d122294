import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { PythonService } from '../services/pythonService';
import { useAuthStore } from '../stores/authStore';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { edgeStatusColor, shortEdgeId } from './edgeDisplay';
import { focusOnMount } from './focusOnMount';
import styles from './EdgeInfoBar.module.css';

const NAME_MAX_LENGTH = 50;
const COPIED_NOTICE_MS = 1500;

/** Enter and Space act on a focusable text as they would on a button. */
function onActivationKey(action: () => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    action();
  };
}

export function EdgeInfoBar() {
  const userApiUrl = useAuthStore((s) => s.user?.apiUrl);
  const storeApiUrl = useAuthStore((s) => s.apiUrl);
  const config = useEdgeConfigStore((s) => s.config);

  const edgeName = config.name || 'Unknown Zive';
  const status = config.status || 'OFFLINE';
  const edgeId = config.id ?? '';

  const [editing, setEditing] = useState(false);
  const [editedName, setEditedName] = useState('');
  const [copied, setCopied] = useState(false);
  // Enter and the blur that may follow it must commit only once, and a blur after
  // Escape must not commit at all.
  const editingActive = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // After Enter or Escape in the field the keyboard user continues from the name again.
  const refocusName = useRef(false);
  const nameRef = useRef<HTMLSpanElement>(null);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  // Before paint, so the keyboard user's next key already lands on the name.
  useLayoutEffect(() => {
    if (editing || !refocusName.current) return;
    refocusName.current = false;
    nameRef.current?.focus();
  }, [editing]);

  const startEditing = () => {
    editingActive.current = true;
    setEditedName(edgeName);
    setEditing(true);
  };

  const commit = async () => {
    if (!editingActive.current) return;
    editingActive.current = false;
    const newName = editedName.trim();
    if (newName === '' || newName === edgeName) {
      setEditing(false);
      return;
    }
    try {
      // Sent directly: the shown name changes only when the sidecar pushes the new record.
      await PythonService.callPython('update_edge_config', { name: newName });
      console.log('Zive renamed successfully');
    } catch (failure) {
      console.error('Failed to rename edge:', failure);
      setEditedName(edgeName);
    } finally {
      setEditing(false);
    }
  };

  const cancel = () => {
    editingActive.current = false;
    setEditing(false);
    setEditedName('');
  };

  const onNameKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      refocusName.current = true;
      void commit();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      refocusName.current = true;
      cancel();
    }
  };

  const copyId = async () => {
    try {
      await navigator.clipboard.writeText(edgeId);
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_NOTICE_MS);
    } catch (failure) {
      console.error('Failed to copy edge ID to clipboard:', failure);
    }
  };

  return (
    <div className={styles.bar}>
      <div className={styles.group}>
        <span className={styles.label}>API:</span>
        <span className={styles.value}>{userApiUrl || storeApiUrl || 'Unknown'}</span>
      </div>
      <div className={styles.divider} />
      <div className={styles.group}>
        <span className={styles.label}>Zive:</span>
        <span
          className={styles.statusDot}
          data-testid="edge-status-dot"
          title={`Status: ${status}`}
          style={{ backgroundColor: edgeStatusColor(status) }}
        />
        {editing ? (
          <input
            className={styles.nameInput}
            aria-label="Zive name"
            ref={focusOnMount}
            maxLength={NAME_MAX_LENGTH}
            value={editedName}
            onChange={(e) => setEditedName(e.target.value)}
            onKeyDown={onNameKeyDown}
            onBlur={() => void commit()}
          />
        ) : (
          <span
            ref={nameRef}
            className={`${styles.value} ${styles.name}`}
            title="Click to rename"
            role="button"
            tabIndex={0}
            onClick={startEditing}
            onKeyDown={onActivationKey(startEditing)}
          >
            {edgeName}
          </span>
        )}
      </div>
      <div className={styles.divider} />
      <div className={styles.group}>
        <span className={styles.label}>ID:</span>
        <span
          className={`${styles.value} ${styles.id} ${copied ? styles.copied : ''}`}
          title={copied ? 'Copied!' : 'Double-click to copy'}
          role="button"
          tabIndex={0}
          onDoubleClick={() => void copyId()}
          onKeyDown={onActivationKey(() => void copyId())}
        >
          {copied ? 'Copied!' : shortEdgeId(edgeId)}
        </span>
      </div>
    </div>
  );
}
