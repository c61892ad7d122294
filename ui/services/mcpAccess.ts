import type { McpAccessResult } from './protocol';
import { PythonService } from './pythonService';

/** Where AI clients reach the agent's MCP endpoint and the token they must present there. */
export interface McpAccess {
  url: string;
  token: string;
}

function readAccess(answer: McpAccessResult | null | undefined): McpAccess {
  const url = answer?.url;
  const token = answer?.token;
  if (typeof url !== 'string' || url === '' || typeof token !== 'string' || token === '') {
    throw new Error('The agent gave no endpoint access token');
  }
  return { url, token };
}

/** The endpoint's current access token. */
export async function fetchMcpAccess(): Promise<McpAccess> {
  return readAccess(await PythonService.callPython('get_mcp_access', {}));
}

/** A new access token; the agent refuses the old one from now on. */
export async function regenerateMcpAccess(): Promise<McpAccess> {
  return readAccess(await PythonService.callPython('regenerate_mcp_access', {}));
}
