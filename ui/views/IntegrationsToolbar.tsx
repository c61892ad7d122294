import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Braces, Eye, Funnel, RefreshCw, Search, X } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { focusOnMount } from './focusOnMount';
import type { ViewMode } from './IntegrationsPanels';
import { ALL_CATEGORIES } from './instanceFilter';
import styles from './IntegrationsToolbar.module.css';

export interface IntegrationsToolbarProps {
  searchTerm: string;
  onSearchChange: (text: string) => void;
  searchPlaceholder?: string;
  selectedCategory: string;
  categories: string[];
  onCategoryChange: (category: string) => void;
  viewMode?: ViewMode;
  onViewModeChange?: (mode: ViewMode) => void;
  showViewPicker?: boolean;
  onRefresh?: () => void;
  isRefreshing?: boolean;
}

/**
 * Whether the expanded search box has finished growing (its width is animated). Things drawn at
 * its right edge move until then, so a press aimed at them could land on the field instead.
 */
function useFinishedGrowing(box: RefObject<HTMLElement | null>, expanded: boolean): boolean {
  const [grown, setGrown] = useState(false);
  useLayoutEffect(() => {
    const element = box.current;
    if (!expanded || !element) {
      setGrown(false);
      return undefined;
    }
    // Reading the animations brings the style up to date, which starts the growth.
    const growing = typeof element.getAnimations === 'function' ? element.getAnimations() : [];
    if (growing.length === 0) {
      setGrown(true);
      return undefined;
    }
    let current = true;
    // A cancelled growth (the box collapsed or restyled) ends it as well.
    void Promise.allSettled(growing.map((animation) => animation.finished)).then(() => {
      if (current) setGrown(true);
    });
    return () => {
      current = false;
    };
  }, [box, expanded]);
  return grown;
}

export function IntegrationsToolbar({
  searchTerm,
  onSearchChange,
  searchPlaceholder = 'Search...',
  selectedCategory,
  categories,
  onCategoryChange,
  viewMode,
  onViewModeChange,
  showViewPicker = false,
  onRefresh,
  isRefreshing = false,
}: IntegrationsToolbarProps) {
  const [searchExpanded, setSearchExpanded] = useState(false);
  const [categoryMenuOpen, setCategoryMenuOpen] = useState(false);
  const searchBox = useRef<HTMLDivElement>(null);
  const searchGrown = useFinishedGrowing(searchBox, searchExpanded);
  const filtered = selectedCategory !== ALL_CATEGORIES;

  const clearSearch = () => {
    onSearchChange('');
    setSearchExpanded(false);
  };

  return (
    <div className={styles.toolbar}>
      <div
        ref={searchBox}
        className={searchExpanded ? styles.searchExpanded : styles.searchCollapsed}
      >
        {searchExpanded ? (
          <>
            <Search size={20} className={styles.searchIcon} aria-hidden="true" />
            <input
              type="text"
              className={styles.searchField}
              value={searchTerm}
              placeholder={searchPlaceholder}
              aria-label={searchPlaceholder}
              ref={focusOnMount}
              onChange={(event) => onSearchChange(event.target.value)}
              onBlur={(event) => {
                if (event.target.value === '') setSearchExpanded(false);
              }}
            />
            {/* Shown once the box stands still, so that it does not move under the pointer. */}
            {searchTerm !== '' && searchGrown && (
              <button
                type="button"
                className={styles.clearButton}
                aria-label="Clear search"
                // Keeps the field's blur from collapsing the box before the click lands.
                onMouseDown={(event) => event.preventDefault()}
                onClick={clearSearch}
              >
                <X size={16} />
              </button>
            )}
          </>
        ) : (
          <button
            type="button"
            className={styles.toolButton}
            aria-label="Search"
            title="Search"
            onClick={() => setSearchExpanded(true)}
          >
            <Search size={20} />
          </button>
        )}
      </div>

      <DropdownMenu.Root open={categoryMenuOpen} onOpenChange={setCategoryMenuOpen} modal={false}>
        <DropdownMenu.Trigger asChild>
          <button
            type="button"
            className={filtered ? styles.categoryButtonActive : styles.categoryButton}
            aria-label="Filter by category"
            title="Filter by category"
          >
            <Funnel size={20} />
            {filtered && <span className={styles.categoryChip}>{selectedCategory}</span>}
          </button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content
            className={styles.categoryMenu}
            align="start"
            sideOffset={4}
            aria-label="Categories"
          >
            {categories.map((category) => (
              <DropdownMenu.Item
                key={category}
                className={styles.categoryItem}
                data-active={category === selectedCategory ? '' : undefined}
                onSelect={() => onCategoryChange(category)}
              >
                {category}
              </DropdownMenu.Item>
            ))}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>

      {onRefresh && (
        <button
          type="button"
          className={styles.toolButton}
          title="Refresh MCP Configuration"
          aria-label="Refresh MCP Configuration"
          disabled={isRefreshing}
          onClick={onRefresh}
        >
          <RefreshCw size={20} className={isRefreshing ? 'spin' : undefined} />
        </button>
      )}

      {showViewPicker && viewMode && onViewModeChange && (
        <div className={styles.viewPicker} role="group" aria-label="View">
          <button
            type="button"
            className={viewMode === 'visual' ? styles.viewButtonActive : styles.viewButton}
            title="Visual View"
            aria-label="Visual View"
            aria-pressed={viewMode === 'visual'}
            onClick={() => onViewModeChange('visual')}
          >
            <Eye size={24} />
          </button>
          <button
            type="button"
            className={viewMode === 'json' ? styles.viewButtonActive : styles.viewButton}
            title="JSON View"
            aria-label="JSON View"
            aria-pressed={viewMode === 'json'}
            onClick={() => onViewModeChange('json')}
          >
            <Braces size={24} />
          </button>
        </div>
      )}
    </div>
  );
}
