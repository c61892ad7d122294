import { useDeferredValue, useMemo, useState } from 'react';
import type { McpInstance } from '../stores/edgeConfigStore';
import { ALL_CATEGORIES, filterInstances, instanceCategories } from './instanceFilter';

/** The toolbar's search and category state, and the instances and categories they yield. */
export function useInstanceFilter(instances: readonly McpInstance[]) {
  const [searchTerm, setSearchTerm] = useState('');
  const [selectedCategory, setSelectedCategory] = useState(ALL_CATEGORIES);
  // The field shows each keystroke at once; the grid follows when the page has time.
  const deferredSearchTerm = useDeferredValue(searchTerm);
  const categories = useMemo(() => instanceCategories(instances), [instances]);
  const filteredInstances = useMemo(
    () => filterInstances(instances, selectedCategory, deferredSearchTerm),
    [instances, selectedCategory, deferredSearchTerm],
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
