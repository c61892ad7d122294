import type { ReactNode } from 'react';
import { ErrorBoundary, type FallbackProps } from 'react-error-boundary';
import styles from './ScreenBoundary.module.css';

export interface ScreenBoundaryProps {
  children: ReactNode;
  /** Changing any of these (for example the screen shown) clears a caught failure. */
  resetKeys?: unknown[];
  onReload?: () => void;
}

function reloadPage(): void {
  window.location.reload();
}

function logRenderFailure(error: unknown): void {
  console.error('A screen failed to render:', error);
}

/** A failure while drawing a screen shows a short notice with a way out, not an empty window. */
export function ScreenBoundary({
  children,
  resetKeys,
  onReload = reloadPage,
}: ScreenBoundaryProps) {
  const fallback = (_props: FallbackProps) => (
    <div className={styles.container} role="alert">
      <div className={styles.card}>
        <p className={styles.message}>Something went wrong while showing this screen.</p>
        <button type="button" className={`plain-button ${styles.reload}`} onClick={onReload}>
          Reload
        </button>
      </div>
    </div>
  );
  return (
    <ErrorBoundary fallbackRender={fallback} resetKeys={resetKeys} onError={logRenderFailure}>
      {children}
    </ErrorBoundary>
  );
}
