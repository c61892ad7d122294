import { lazy, Suspense, useMemo } from 'react';
import { useEdgeConfigStore, type EdgeConfig, type McpInstance } from '../stores/edgeConfigStore';
import { IntegrationsToolbar } from './IntegrationsToolbar';
import { ServerGrid } from './ServerGrid';
import { useInstanceFilter } from './useInstanceFilter';
import { useValueAfterFrame } from './useValueAfterFrame';
import styles from './IntegrationsPanels.module.css';

// The JSON view and its parser are fetched when first chosen.
const McpJsonEditor = lazy(() => import('./McpJsonEditor'));

export type ViewMode = 'visual' | 'json';

const NO_INSTANCES: McpInstance[] = [];

export interface IntegrationsPanelsProps {
  viewMode: ViewMode;
  onViewModeChange: (mode: ViewMode) => void;
  refreshing: boolean;
  onRefresh: () => Promise<void>;
  /** The screen's scrolling element, which the grid draws its visible rows for. */
  scrollArea: HTMLElement | null;
}

/** The area under the title block: the toolbar, then the server grid or the JSON editor. */
export function IntegrationsPanels({
  viewMode,
  onViewModeChange,
  refreshing,
  onRefresh,
  scrollArea,
}: IntegrationsPanelsProps) {
  const config = useEdgeConfigStore((s) => s.config);
  const getMCPInstances = useEdgeConfigStore((s) => s.getMCPInstances);
  // A push from the agent is handled in the message's own task; the servers follow in a render
  // of their own after the next frame, starting from none when the screen first shows.
  const shownConfig = useValueAfterFrame<EdgeConfig | null>(config, null);
  const instances = useMemo(
    () => (shownConfig ? getMCPInstances(shownConfig) : NO_INSTANCES),
    [getMCPInstances, shownConfig],
  );
  const filter = useInstanceFilter(instances);

  return (
    <>
      <div className={styles.toolbarBlock}>
        <IntegrationsToolbar
          searchTerm={filter.searchTerm}
          onSearchChange={filter.setSearchTerm}
          searchPlaceholder="Search MCP servers..."
          categories={filter.categories}
          selectedCategory={filter.selectedCategory}
          onCategoryChange={filter.setSelectedCategory}
          viewMode={viewMode}
          onViewModeChange={onViewModeChange}
          showViewPicker
          onRefresh={() => void onRefresh()}
          isRefreshing={refreshing}
        />
      </div>
      {viewMode === 'json' ? (
        <Suspense fallback={null}>
          <McpJsonEditor instances={filter.filteredInstances} />
        </Suspense>
      ) : (
        <ServerGrid
          instances={filter.filteredInstances}
          selectedCategory={filter.selectedCategory}
          scrollArea={scrollArea}
        />
      )}
    </>
  );
}
