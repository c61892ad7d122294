import { lazy, Suspense, useEffect } from 'react';
import '../style/global.css';
import { useAuthStore } from '../stores/authStore';
import { useMcpLogStore } from '../stores/mcpLogStore';
import { LoginForm } from './LoginForm';
import { ScreenBoundary } from './ScreenBoundary';

// The main screen (grid, catalog, logos) is fetched once signed in, so the sign-in screen parses
// only what it needs.
const IntegrationsScreen = lazy(() =>
  import('./IntegrationsScreen').then((module) => ({ default: module.IntegrationsScreen })),
);

export function App() {
  const signedIn = useAuthStore((s) => s.user?.isAuthenticated === true);

  // Activity is collected from page load on, before sign-in too.
  useEffect(() => {
    useMcpLogStore.getState().initialize();
    return () => useMcpLogStore.getState().cleanup();
  }, []);

  return (
    <ScreenBoundary resetKeys={[signedIn]}>
      {signedIn ? (
        <Suspense fallback={null}>
          <IntegrationsScreen />
        </Suspense>
      ) : (
        <LoginForm />
      )}
    </ScreenBoundary>
  );
}
