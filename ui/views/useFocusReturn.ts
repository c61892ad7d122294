import { useRef } from 'react';

/**
 * A dialog's `onCloseAutoFocus` handler that gives focus back to what had it when the dialog
 * opened. The dialog primitive returns focus to its trigger, and these dialogs have none: the
 * grid opens them from its own state, so without this focus would fall to the page's body.
 */
export function useFocusReturn(): (event: Event) => void {
  // Read in the first render, while the element that opened the dialog still has focus.
  const opener = useRef(document.activeElement);
  return (event) => {
    const element = opener.current;
    if (!(element instanceof HTMLElement) || !element.isConnected) return;
    event.preventDefault();
    element.focus();
  };
}
