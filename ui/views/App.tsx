import { lazy, Suspense, useEffect } from 'react';
import '../style/global.css';
import { whenIdle } from '../services/whenIdle';
import { useAuthStore } from '../stores/authStore';
import { useMcpLogStore } from '../stores/mcpLogStore';
import { LoginForm } from './LoginForm';
import { ScreenBoundary } from './ScreenBoundary';

// The main screen (grid, catalog, logos) is a chunk of its own, so the sign-in screen parses only
// what it needs; it is fetched once that screen has been drawn and the page is idle, so signing
// in switches to it without loading it then.
const loadIntegrationsScreen = () => import('./IntegrationsScreen');
const IntegrationsScreen = lazy(() =>
  loadIntegrationsScreen().then((module) => ({ default: module.IntegrationsScreen })),
);

// A prefetch that fails is left to the load the screen itself makes when needed, which reports it.
const prefetchIntegrationsScreen = () => void loadIntegrationsScreen().catch(() => {});

export function App() {
  const signedIn = useAuthStore((s) => s.user?.isAuthenticated === true);

  // Activity is collected from page load on, before sign-in too.
  useEffect(() => {
    useMcpLogStore.getState().initialize();
    return () => useMcpLogStore.getState().cleanup();
  }, []);

  useEffect(() => (signedIn ? undefined : whenIdle(prefetchIntegrationsScreen)), [signedIn]);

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
