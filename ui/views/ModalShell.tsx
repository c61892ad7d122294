import { useEffect, useId, useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';
import styles from './ModalShell.module.css';

export interface ModalShellProps {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
}

/**
 * A small modal frame: overlay, box with a title and a close button, scrolling body. Escape
 * anywhere and a press on the overlay outside the box close it.
 */
export function ModalShell({ title, onClose, children }: ModalShellProps) {
  const titleId = useId();
  // A press that began inside the box (selecting text) and ended outside it is no press on the
  // overlay, although the browser reports the click there.
  const pressedOnOverlay = useRef(false);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [onClose]);

  return (
    <div
      className={styles.overlay}
      onMouseDown={(event) => {
        pressedOnOverlay.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        if (event.target === event.currentTarget && pressedOnOverlay.current) onClose();
        pressedOnOverlay.current = false;
      }}
    >
      <div className={styles.box} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className={styles.header}>
          <h2 id={titleId} className={styles.title}>
            {title}
          </h2>
          <button type="button" className={styles.close} onClick={onClose} aria-label="Close">
            <X size={20} />
          </button>
        </div>
        <div className={styles.body}>{children}</div>
      </div>
    </div>
  );
}
