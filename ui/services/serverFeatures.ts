import type { ServerFeaturesResult } from './protocol';
import { PythonService } from './pythonService';

/** What one server offers, each list as the server gave it (read with the panel's own guards). */
export interface ServerFeatures {
  serverStatus: string | null;
  tools: unknown[];
  prompts: unknown[];
  resources: unknown[];
  resourceTemplates: unknown[];
}

// A tool runs for at most the agent's own tool-call limit (120 s); the link waits a little longer
// so that the agent's time-out answer, not the page's, ends the call.
export const TOOL_CALL_WAIT_MS = 130_000;

const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

function readFeatures(answer: ServerFeaturesResult | null | undefined): ServerFeatures {
  return {
    serverStatus: typeof answer?.serverStatus === 'string' ? answer.serverStatus : null,
    tools: listOf(answer?.tools),
    prompts: listOf(answer?.prompts),
    resources: listOf(answer?.resources),
    resourceTemplates: listOf(answer?.resourceTemplates),
  };
}

export async function fetchServerFeatures(serverId: string): Promise<ServerFeatures> {
  return readFeatures(await PythonService.callPython('get_server_features', { serverId }));
}

/** A finished call: the server's CallToolResult (unchecked) and the time the agent measured. */
export interface ToolCallAnswer {
  result: unknown;
  durationMs: number | null;
}

export async function callServerTool(
  serverId: string,
  tool: string,
  args: Record<string, unknown>,
  callId: string,
): Promise<ToolCallAnswer> {
  const answer = await PythonService.callPython(
    'call_server_tool',
    { serverId, tool, arguments: args, callId },
    TOOL_CALL_WAIT_MS,
  );
  const durationMs = answer?.durationMs;
  return {
    result: answer?.result,
    durationMs: typeof durationMs === 'number' && Number.isFinite(durationMs) ? durationMs : null,
  };
}

export async function cancelServerToolCall(callId: string): Promise<void> {
  await PythonService.callPython('cancel_server_tool_call', { callId });
}

export async function restartServer(serverId: string): Promise<void> {
  await PythonService.callPython('restart_server', { serverId });
}
