import { act, render } from '@testing-library/react';
import { App } from './App';

/**
 * Renders the whole interface. The main screen's code is fetched on demand after sign-in; this
 * waits for it the way the page would, so a test sees the screen its stores describe.
 */
export async function renderApp() {
  const view = render(<App />);
  await act(async () => {
    await import('./IntegrationsScreen');
    // The lazy boundary takes the loaded module in a few promise steps later.
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return view;
}
