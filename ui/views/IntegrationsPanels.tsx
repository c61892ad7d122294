import styles from './IntegrationsPanels.module.css';

export type ViewMode = 'visual' | 'json';

export interface IntegrationsPanelsProps {
  viewMode: ViewMode;
  onViewModeChange: (mode: ViewMode) => void;
  refreshing: boolean;
  onRefresh: () => Promise<void>;
}

/**
 * The area under the title block: the toolbar block, then the server grid ("visual") or the
 * JSON editor ("json"). The toolbar, grid and editor are not part of the interface yet, so
 * both blocks are drawn empty and only mark the chosen view.
 */
export function IntegrationsPanels({ viewMode }: IntegrationsPanelsProps) {
  return (
    <>
      <div className={styles.toolbarBlock} />
      <section data-view-mode={viewMode} aria-label="Servers" />
    </>
  );
}
