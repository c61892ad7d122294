import { useState } from 'react';
import { useEdgeConfigStore } from '../stores/edgeConfigStore';
import { AppHeader } from './AppHeader';
import { IntegrationsPanels, type ViewMode } from './IntegrationsPanels';
import { useRefreshMcpConfig } from './useRefreshMcpConfig';
import styles from './IntegrationsScreen.module.css';

export function IntegrationsScreen() {
  const configPath = useEdgeConfigStore((s) => s.config.mcp_config_path);
  const [viewMode, setViewMode] = useState<ViewMode>('visual');
  const { refreshing, refresh } = useRefreshMcpConfig();
  // Held as state: the grid needs it once attached, and a parent's ref is set after its
  // children's layout effects have run.
  const [scrollArea, setScrollArea] = useState<HTMLDivElement | null>(null);

  return (
    <div className={styles.screen}>
      <AppHeader />
      <div className={styles.scrollArea} ref={setScrollArea}>
        <div className={styles.content}>
          <div className={styles.titleBlock}>
            <h1 className={styles.title}>AI Integrations</h1>
            <p className={styles.subtitle}>
              Extend agent capabilities with integrations along the internet and your PC. Discover
              and install!
            </p>
            {configPath && <p className={styles.configPath}>Config: {configPath}</p>}
          </div>
          <IntegrationsPanels
            viewMode={viewMode}
            onViewModeChange={setViewMode}
            refreshing={refreshing}
            onRefresh={refresh}
            scrollArea={scrollArea}
          />
        </div>
      </div>
    </div>
  );
}
