import { useCallback, useEffect, useState } from 'react';
import { fetchMcpAccess, regenerateMcpAccess, type McpAccess } from '../services/mcpAccess';
import { createLogger } from '../services/logger';
import { isMethodNotFound } from '../services/sidecarErrors';

const log = createLogger('mcpAccess');

export interface McpAccessState {
  access: McpAccess | null;
  /** Why there is no token to show, in words for the user. */
  problem: string | null;
  regenerating: boolean;
  regenerate(): void;
}

function problemText(failure: unknown): string {
  if (isMethodNotFound(failure)) {
    return 'This agent issues no access tokens for AI clients: update the app.';
  }
  const message =
    failure instanceof Error
      ? failure.message
      : String((failure as { message?: unknown } | null)?.message ?? failure);
  return `Could not get the access token: ${message}`;
}

/** The endpoint's access token, asked of the agent while `active`, and its renewal. */
export function useMcpAccess(active: boolean): McpAccessState {
  const [access, setAccess] = useState<McpAccess | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [regenerating, setRegenerating] = useState(false);

  useEffect(() => {
    if (!active) return;
    let current = true;
    setProblem(null);
    fetchMcpAccess().then(
      (answer) => current && setAccess(answer),
      (failure: unknown) => {
        log.error('Failed to get the endpoint access token:', failure);
        if (current) setProblem(problemText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [active]);

  const regenerate = useCallback(() => {
    setRegenerating(true);
    regenerateMcpAccess()
      .then(
        (answer) => {
          setAccess(answer);
          setProblem(null);
        },
        (failure: unknown) => {
          log.error('Failed to regenerate the endpoint access token:', failure);
          setProblem(problemText(failure));
        },
      )
      .finally(() => setRegenerating(false));
  }, []);

  return { access, problem, regenerating, regenerate };
}
