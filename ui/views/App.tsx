import { useEffect } from 'react';
import '../style/global.css';
import { useAuthStore } from '../stores/authStore';
import { useMcpLogStore } from '../stores/mcpLogStore';
import { IntegrationsScreen } from './IntegrationsScreen';
import { LoginForm } from './LoginForm';
import { ScreenBoundary } from './ScreenBoundary';

export function App() {
  const signedIn = useAuthStore((s) => s.user?.isAuthenticated === true);

  // Activity is collected from page load on, before sign-in too.
  useEffect(() => {
    useMcpLogStore.getState().initialize();
    return () => useMcpLogStore.getState().cleanup();
  }, []);

  return (
    <ScreenBoundary resetKeys={[signedIn]}>
      {signedIn ? <IntegrationsScreen /> : <LoginForm />}
    </ScreenBoundary>
  );
}
