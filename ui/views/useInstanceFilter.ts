import { useMemo, useState } from 'react';
import type { McpInstance } from '../stores/edgeConfigStore';
import {
  ALL_CATEGORIES,
  candidateCategories,
  filterCandidates,
  searchableCandidates,
} from './instanceFilter';
import { useValueAfterFrame } from './useValueAfterFrame';

/** The toolbar's search and category state, and the instances and categories they yield. */
export function useInstanceFilter(instances: readonly McpInstance[]) {
  const [searchTerm, setSearchTerm] = useState('');
  const [selectedCategory, setSelectedCategory] = useState(ALL_CATEGORIES);
  // The field shows each keystroke at once; the grid follows after that frame.
  const shownSearchTerm = useValueAfterFrame(searchTerm);
  const candidates = useMemo(() => searchableCandidates(instances), [instances]);
  const categories = useMemo(() => candidateCategories(candidates), [candidates]);
  const filteredInstances = useMemo(
    () => filterCandidates(candidates, selectedCategory, shownSearchTerm),
    [candidates, selectedCategory, shownSearchTerm],
  );
  return {
    searchTerm,
    setSearchTerm,
    selectedCategory,
    setSelectedCategory,
    filteredInstances,
    categories,
  };
}
