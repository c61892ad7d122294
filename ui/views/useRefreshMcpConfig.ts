import { useCallback, useRef, useState } from 'react';
import { PythonService } from '../services/pythonService';

/**
 * The main screen's refresh action. The reloaded configuration arrives with the sidecar's
 * next push, so the answer is only logged.
 */
export function useRefreshMcpConfig() {
  const [refreshing, setRefreshing] = useState(false);
  // The flag in state lags one render behind; the ref stops a second press in the same tick.
  const inFlight = useRef(false);

  const refresh = useCallback(async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setRefreshing(true);
    try {
      const result = await PythonService.refreshMCPConfig();
      console.log('MCP config refresh result:', result);
    } catch (failure) {
      console.error('Failed to refresh MCP config:', failure);
    } finally {
      inFlight.current = false;
      setRefreshing(false);
    }
  }, []);

  return { refreshing, refresh };
}
