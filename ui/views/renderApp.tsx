import { act, render } from '@testing-library/react';
import { App } from './App';

/** Until the page has drawn `count` frames and run the tasks they set off. */
export async function framesDrawn(count = 2): Promise<void> {
  await act(async () => {
    for (let frame = 0; frame < count; frame += 1) {
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    }
  });
}

/**
 * Renders the whole interface. The main screen's code is fetched on demand after sign-in; this
 * waits for it the way the page would, and for the renders that follow its first frames, so a
 * test sees the screen its stores describe.
 */
export async function renderApp() {
  const view = render(<App />);
  await act(async () => {
    await import('./IntegrationsScreen');
    // The lazy boundary takes the loaded module in a few promise steps later.
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  await framesDrawn();
  return view;
}
