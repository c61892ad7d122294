import { useEffect, useRef, useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { createLogger } from '../services/logger';
import styles from './CopyButton.module.css';

const log = createLogger('CopyButton');
const COPIED_SIGN_MS = 1500;

/** A button that puts `text` on the clipboard and shows a tick for a moment when it did. */
export function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    navigator.clipboard.writeText(text).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_SIGN_MS);
      },
      (failure: unknown) => log.error('Copy failed:', failure),
    );
  };
  return (
    <button type="button" className={styles.iconButton} onClick={copy} aria-label={label}>
      {copied ? <Check size={16} /> : <Copy size={16} />}
    </button>
  );
}
