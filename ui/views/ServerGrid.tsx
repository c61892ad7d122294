import {
  defaultRangeExtractor,
  useVirtualizer,
  type Range,
  type Rect,
  type Virtualizer,
} from '@tanstack/react-virtual';
import {
  lazy,
  memo,
  Suspense,
  useCallback,
  useEffect,
  useRef,
  useState,
  type RefObject,
} from 'react';
import { createLogger } from '../services/logger';
import { useEdgeConfigStore, type McpInstance } from '../stores/edgeConfigStore';
import { BUILTIN_SERVER_ID } from '../stores/mcpInstances';
import { AddIntegrationTile } from './AddIntegrationTile';
import type { CatalogEntry } from './catalog/catalogTypes';
import { gridColumnCount, rowItems } from './gridColumns';
import { ALL_CATEGORIES } from './instanceFilter';
import { RemovalNotice } from './RemovalNotice';
import {
  removalEdit,
  removedServer,
  restoreEdit,
  saveEdit,
  type RemovedServer,
  type SavedServer,
} from './serverConfigEdits';
import { ServerCard } from './ServerCard';
import { isNewInstall, newInstallCopy, type WorkingCopy } from './serverWorkingCopy';
import { useValueAfterFrame } from './useValueAfterFrame';
import styles from './ServerGrid.module.css';

const log = createLogger('serverGrid');

// The dialogs are fetched when first opened: the grid shows without their code.
const CatalogBrowserDialog = lazy(() => import('./CatalogBrowserDialog'));
const LogViewerModal = lazy(() => import('./logViewer/LogViewerModal'));
const ServerSettingsDialog = lazy(() => import('./ServerSettingsDialog'));
const ServerPanel = lazy(() => import('./serverPanel/ServerPanel'));
const BuiltinSettingsDialog = lazy(() => import('./BuiltinSettingsDialog'));

export type GridColumnWidth = 300 | 400 | 500;

const GAP_PX = 20;
const ESTIMATED_ROW_PX = 190;
const OVERSCAN_ROWS = 2;
const FIRST_PASS_ROWS = 2;

const firstRows = (range: Range) => defaultRangeExtractor(range).slice(0, FIRST_PASS_ROWS);

export interface ServerGridProps {
  instances: McpInstance[];
  selectedCategory: string;
  /** The element the grid scrolls in (null until it is attached): only the rows in its view are drawn. */
  scrollArea: HTMLElement | null;
  /** Minimum column width; the main screen uses 400. */
  minColumnWidth?: GridColumnWidth;
}

/** The last cell of the grid, after the servers. */
const ADD_TILE = 'add-tile';
type GridItem = McpInstance | typeof ADD_TILE;

interface GridLayout {
  columns: number;
  /** Where the grid starts in the scroll area's content. */
  offset: number;
}

/**
 * Removes a server from the configuration the store holds at the time of the call; answers what
 * was removed (null when the agent did not take it).
 */
export async function removeServer(serverId: string): Promise<RemovedServer | null> {
  const store = useEdgeConfigStore.getState();
  const removed = removedServer(store.config, serverId);
  try {
    await store.saveConfigToBackend(removalEdit(store.config, serverId));
    log.info(`Removed MCP server: ${serverId}`);
    return removed;
  } catch (failure) {
    log.error('Failed to remove MCP server:', failure);
    return null;
  }
}

/** Puts a removed server back into the configuration the store holds now. */
async function restoreServer(removed: RemovedServer): Promise<void> {
  const store = useEdgeConfigStore.getState();
  try {
    await store.saveConfigToBackend(restoreEdit(store.config, removed));
    log.info(`Restored MCP server: ${removed.serverId}`);
  } catch (failure) {
    log.error('Failed to restore MCP server:', failure);
  }
}

/** Writes an installed or changed server into the configuration the store holds now. */
export async function saveServer(saved: SavedServer): Promise<void> {
  const store = useEdgeConfigStore.getState();
  const newInstall = isNewInstall(saved);
  try {
    await store.saveConfigToBackend(saveEdit(store.config, saved, newInstall));
    log.info(`${newInstall ? 'Installed new' : 'Updated'} MCP server: ${saved.serverId}`);
  } catch (failure) {
    log.error('Failed to save MCP server config:', failure);
  }
}

/**
 * A row's height from the resize observer, which reports it after the page's own layout. A row
 * just attached keeps its known or estimated height: reading it there would force a layout in
 * the middle of the render's commit.
 */
function measureRow(
  row: Element,
  entry: ResizeObserverEntry | undefined,
  rows: Virtualizer<HTMLElement, Element>,
): number {
  const box = entry?.borderBoxSize?.[0];
  if (box) return Math.round(box.blockSize);
  return rows.measurementsCache[rows.indexFromElement(row)]?.size ?? ESTIMATED_ROW_PX;
}

/** Until the rows know their scroll area, the window's size stands in for its size. */
function windowRect(): Rect {
  return typeof window === 'undefined'
    ? { width: 0, height: 0 }
    : { width: window.innerWidth, height: window.innerHeight };
}

/**
 * The column count and the grid's place in its scroll area. Measured when the grid or what
 * holds it changes size, from the resize observer, which runs after the page's layout: reading
 * sizes in a render would force a layout in the middle of it. Until the first measure there are
 * no columns and no cards: a pass with a guessed count would have its cards replaced at once.
 * (Without an observer, as in a test's document, nothing is laid out: one column holds.)
 */
function useGridLayout(
  grid: RefObject<HTMLElement | null>,
  scroller: HTMLElement | null,
  minColumnWidth: number,
): GridLayout {
  const [layout, setLayout] = useState<GridLayout>(() => ({
    columns: typeof ResizeObserver === 'function' ? 0 : 1,
    offset: 0,
  }));
  useEffect(() => {
    const gridElement = grid.current;
    if (!gridElement || !scroller || typeof ResizeObserver !== 'function') return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      const columns = gridColumnCount(gridElement.clientWidth, minColumnWidth, GAP_PX);
      const offset = Math.round(
        gridElement.getBoundingClientRect().top -
          scroller.getBoundingClientRect().top +
          scroller.scrollTop,
      );
      // The cards follow in a task of their own, not inside this frame's layout and paint.
      clearTimeout(timer);
      timer = setTimeout(() =>
        setLayout((now) =>
          now.columns === columns && now.offset === offset ? now : { columns, offset },
        ),
      );
    });
    observer.observe(gridElement);
    if (gridElement.parentElement) observer.observe(gridElement.parentElement);
    return () => {
      observer.disconnect();
      clearTimeout(timer);
    };
  }, [grid, scroller, minColumnWidth]);
  return layout;
}

// A push from the agent redraws the screen around the grid; the grid itself waits for its own
// props to change.
export const ServerGrid = memo(function ServerGrid({
  instances,
  selectedCategory,
  scrollArea,
  minColumnWidth = 400,
}: ServerGridProps) {
  // The grid owns its dialogs: at most one of each is open.
  const [settingsInstance, setSettingsInstance] = useState<WorkingCopy | null>(null);
  const [logInstance, setLogInstance] = useState<McpInstance | null>(null);
  const [detailsServerId, setDetailsServerId] = useState<string | null>(null);
  const [catalogOpen, setCatalogOpen] = useState(false);
  const [removed, setRemoved] = useState<RemovedServer | null>(null);
  // One function for every card, so that a card whose server did not change is not redrawn.
  const uninstall = useCallback((serverId: string) => {
    void removeServer(serverId).then((done) => done && setRemoved(done));
  }, []);

  const install = (entry: Partial<CatalogEntry>) =>
    setSettingsInstance(newInstallCopy(entry, Date.now()));

  // Hundreds of servers make thousands of elements: only the rows in view (and a few around
  // them) are drawn, each row a grid of the columns the full grid would have.
  const gridRef = useRef<HTMLDivElement>(null);
  // The rows take their scroll area once the page has drawn a frame with it: reading its size and
  // scroll position earlier would force the new screen's first layout into the render. Until
  // then the rows start from the top.
  const rowsScrollArea = useValueAfterFrame(scrollArea, null);
  const { columns, offset } = useGridLayout(gridRef, scrollArea, minColumnWidth);
  const items: GridItem[] = [...instances, ADD_TILE];
  // Servers arriving in a grid that showed only a few come in two renders: the first rows at
  // once, the rest of the view and the rows around it a frame later, so that neither render is
  // a long task (the agent's first push of hundreds of servers, a search that had found none).
  const countBefore = useValueAfterFrame(instances.length, 0);
  const allRows =
    instances.length <= countBefore || countBefore > FIRST_PASS_ROWS * Math.max(columns, 1);
  const rows = useVirtualizer({
    count: columns ? Math.ceil(items.length / columns) : 0,
    getScrollElement: () => rowsScrollArea,
    estimateSize: () => ESTIMATED_ROW_PX,
    overscan: allRows ? OVERSCAN_ROWS : 0,
    rangeExtractor: allRows ? defaultRangeExtractor : firstRows,
    gap: GAP_PX,
    scrollMargin: offset,
    measureElement: measureRow,
    initialRect: windowRect(),
  });
  const showCategory = selectedCategory !== ALL_CATEGORIES;

  return (
    <>
      <div
        ref={gridRef}
        className={styles.grid}
        style={{ height: rows.getTotalSize() }}
        aria-label="Servers"
        role="list"
      >
        {rows.getVirtualItems().map((row) => (
          <div
            key={row.key}
            ref={rows.measureElement}
            data-index={row.index}
            role="none"
            className={styles.row}
            style={{
              gridTemplateColumns: `repeat(${columns}, minmax(${minColumnWidth}px, 1fr))`,
              transform: `translateY(${row.start - offset}px)`,
            }}
          >
            {rowItems(items, columns, row.index).map((item, column) => (
              <div
                role="listitem"
                key={item === ADD_TILE ? ADD_TILE : item.serverId}
                aria-setsize={items.length}
                aria-posinset={row.index * columns + column + 1}
                className={styles.cell}
              >
                {item === ADD_TILE ? (
                  <AddIntegrationTile onClick={() => setCatalogOpen(true)} />
                ) : (
                  <ServerCard
                    instance={item}
                    showCategory={showCategory}
                    onUninstall={uninstall}
                    onViewLogs={setLogInstance}
                    onOpenSettings={setSettingsInstance}
                    onOpenDetails={setDetailsServerId}
                  />
                )}
              </div>
            ))}
          </div>
        ))}
      </div>
      {removed && (
        <RemovalNotice
          // A new removal starts its own time.
          key={`${removed.serverId}-${removed.launchIndex}-${removed.installedIndex}`}
          serverId={removed.serverId}
          onUndo={() => {
            setRemoved(null);
            void restoreServer(removed);
          }}
          onDismiss={() => setRemoved(null)}
        />
      )}
      {/* One boundary each: a dialog being fetched never hides another that is open. */}
      {settingsInstance?.serverId === BUILTIN_SERVER_ID && (
        <Suspense fallback={null}>
          <BuiltinSettingsDialog onClose={() => setSettingsInstance(null)} />
        </Suspense>
      )}
      {settingsInstance && settingsInstance.serverId !== BUILTIN_SERVER_ID && (
        <Suspense fallback={null}>
          <ServerSettingsDialog
            // A new dialog, with a fresh working copy, for every server it is opened on.
            key={settingsInstance.id}
            instance={settingsInstance}
            isOpen
            onClose={() => setSettingsInstance(null)}
            onSave={(saved) => void saveServer(saved)}
          />
        </Suspense>
      )}
      {catalogOpen && (
        <Suspense fallback={null}>
          <CatalogBrowserDialog onClose={() => setCatalogOpen(false)} onInstall={install} />
        </Suspense>
      )}
      {logInstance && (
        <Suspense fallback={null}>
          <LogViewerModal instance={logInstance} onClose={() => setLogInstance(null)} />
        </Suspense>
      )}
      {detailsServerId && (
        <Suspense fallback={null}>
          <ServerPanel serverId={detailsServerId} onClose={() => setDetailsServerId(null)} />
        </Suspense>
      )}
    </>
  );
});
