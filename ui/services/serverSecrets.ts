import { PythonService } from './pythonService';

/** The value of a server's stored secret, read from the keyring by the agent for this link. */
export async function fetchServerSecret(serverId: string, name: string): Promise<string> {
  const answer = await PythonService.callPython('get_server_secret', { serverId, name });
  const secret = answer?.secret;
  if (typeof secret !== 'string') throw new Error('The agent gave no value for this secret');
  return secret;
}
