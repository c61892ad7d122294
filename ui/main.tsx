import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// Services and stores first: the edge configuration store starts listening at load.
import './services/shellBridge';
import './services/pythonService';
import './stores/authStore';
import './stores/mcpLogStore';
import './stores/edgeConfigStore';
import { processDeepLinks } from './services/deepLinks';
import { App } from './views/App';

async function bootstrap(): Promise<void> {
  // The key of a launch link must be in place before the sign-in screen first draws.
  await processDeepLinks();
  const rootElement = document.getElementById('root');
  if (!rootElement) throw new Error('The page has no #root element');
  createRoot(rootElement).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

void bootstrap();
