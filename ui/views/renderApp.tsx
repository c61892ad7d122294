import { act, render } from '@testing-library/react';
import { App } from './App';

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));

// Renders that wait for a frame come a frame or two apart: a document left alone for this many
// frames has taken all of them.
const QUIET_FRAMES = 4;
const MAX_FRAMES = 120;

/** Until the page's renders that follow frames are done: the document stays the same for a while. */
export async function framesDrawn(): Promise<void> {
  let quiet = 0;
  const observer = new MutationObserver(() => {
    quiet = 0;
  });
  observer.observe(document.body, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
  try {
    // One frame per act(): effects a render schedules run as each act() ends.
    for (let frames = 0; quiet < QUIET_FRAMES && frames < MAX_FRAMES; frames += 1) {
      quiet += 1;
      await act(nextFrame);
    }
  } finally {
    observer.disconnect();
  }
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
  });
  await framesDrawn();
  return view;
}
