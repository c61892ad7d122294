import { useEffect, type ReactNode } from 'react';
import styles from './Notice.module.css';

/** How long a notice shows, and so how long a removal can be taken back. */
export const NOTICE_MS = 8000;

export interface NoticeProps {
  text: string;
  /** "alert" for an action that was refused, read out at once. */
  role?: 'status' | 'alert';
  /** The one button of the notice ("Undo", "Dismiss"). */
  actionLabel: string;
  onAction: () => void;
  /** Called once the notice's time has passed. */
  onDismiss: () => void;
}

/** A short line at the foot of the window about what just happened, for a few seconds. */
export function Notice({ text, role = 'status', actionLabel, onAction, onDismiss }: NoticeProps) {
  useEffect(() => {
    const timer = setTimeout(onDismiss, NOTICE_MS);
    return () => clearTimeout(timer);
    // The time starts once per notice; a new one mounts anew.
  }, []);
  return (
    <div className={role === 'alert' ? styles.refusal : styles.notice} role={role}>
      <span className={styles.text} title={text}>
        {text}
      </span>
      <button type="button" className={styles.action} onClick={onAction}>
        {actionLabel}
      </button>
    </div>
  );
}

/** Where the notices stack, newest last, so that one never hides another. */
export function NoticeStack({ children }: { children: ReactNode }) {
  return <div className={styles.stack}>{children}</div>;
}
