/**
 * Ref callback that focuses a field as it appears. The `autofocus` attribute alone only works while
 * a page loads, not for a field the interface inserts later.
 */
export function focusOnMount(element: HTMLElement | null): void {
  element?.focus();
}
