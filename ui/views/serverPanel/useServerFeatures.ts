import { useEffect, useMemo, useState } from 'react';
import { createLogger } from '../../services/logger';
import { PythonService } from '../../services/pythonService';
import { fetchServerFeatures, type ServerFeatures } from '../../services/serverFeatures';
import { isMethodNotFound } from '../../services/sidecarErrors';
import { useEdgeConfigStore, type McpInstance } from '../../stores/edgeConfigStore';
import { gridCandidates } from '../instanceFilter';

const log = createLogger('serverPanel');

/** The server as the grid shows it, following the agent's pushes; null once it is removed. */
export function useLiveInstance(serverId: string): McpInstance | null {
  const config = useEdgeConfigStore((state) => state.config);
  const getMCPInstances = useEdgeConfigStore((state) => state.getMCPInstances);
  return useMemo(
    () => gridCandidates(getMCPInstances(config)).find((i) => i.serverId === serverId) ?? null,
    [config, getMCPInstances, serverId],
  );
}

export interface FeaturesState {
  features: ServerFeatures;
  /**
   * "agent" once the agent answered, "asking" until then, "record" when it cannot answer (the
   * lists are then what the record carries).
   */
  source: 'agent' | 'asking' | 'record';
  problem: string | null;
}

function fromRecord(instance: McpInstance | null): ServerFeatures {
  return {
    serverStatus: typeof instance?.status === 'string' ? instance.status : null,
    // Only a running server's tools can be called; the record may still list a stopped one's.
    tools: instance?.status === 'RUNNING' && Array.isArray(instance.tools) ? instance.tools : [],
    prompts: [],
    resources: [],
    resourceTemplates: [],
  };
}

/**
 * What the server offers, asked of the agent when the panel opens, when the server's status
 * changes and whenever the agent says one of its lists changed. An agent without the request
 * leaves the panel with the tools the record carries.
 */
export function useServerFeatures(instance: McpInstance | null, serverId: string): FeaturesState {
  const status = instance?.status;
  const [asked, setAsked] = useState<{ features: ServerFeatures; problem: string | null } | null>(
    null,
  );
  const [olderAgent, setOlderAgent] = useState(false);
  const [generation, setGeneration] = useState(0);

  useEffect(
    () =>
      PythonService.addEventListener('mcp_server_features', (event) => {
        if (event.payload?.serverId === serverId) setGeneration((n) => n + 1);
      }),
    [serverId],
  );

  useEffect(() => {
    if (olderAgent) return;
    let current = true;
    fetchServerFeatures(serverId).then(
      (features) => current && setAsked({ features, problem: null }),
      (failure: unknown) => {
        if (!current) return;
        if (isMethodNotFound(failure)) {
          log.info('The agent has no "get_server_features"; showing the record');
          setOlderAgent(true);
          return;
        }
        log.error('Failed to get the server features:', failure);
        const message = (failure as { message?: unknown } | null)?.message;
        setAsked({
          features: fromRecord(null),
          problem: `Could not ask the agent what the server offers: ${String(message ?? failure)}`,
        });
      },
    );
    return () => {
      current = false;
    };
  }, [serverId, status, generation, olderAgent]);

  return useMemo(() => {
    if (asked && !olderAgent && asked.problem === null) {
      return { features: asked.features, source: 'agent', problem: null };
    }
    const source = olderAgent || asked ? 'record' : 'asking';
    return { features: fromRecord(instance), source, problem: asked?.problem ?? null };
  }, [asked, olderAgent, instance]);
}
