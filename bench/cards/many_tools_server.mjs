// An MCP server over stdio that offers many tools (argv[2], default 300), each with a description,
// a few parameters and hints: the server panel's benchmark opens it. Answers initialize,
// tools/list (one page), empty prompt and resource lists and ping; nothing else.
import { createInterface } from 'node:readline';

const COUNT = Number(process.argv[2] ?? 300);
const tools = Array.from({ length: COUNT }, (_, i) => ({
  name: `tool-${i}`,
  title: `Tool number ${i}`,
  description: `Does task ${i}: ${'reads the input, transforms it and writes the output. '.repeat(1 + (i % 3))}`,
  inputSchema: {
    type: 'object',
    properties: {
      query: { type: 'string', description: `What tool ${i} looks for` },
      limit: { type: 'integer', default: 10 },
      mode: { enum: ['fast', 'thorough'] },
      ...(i % 2 ? { tags: { type: 'array', items: { type: 'string' } } } : {}),
    },
    required: ['query'],
  },
  annotations: {
    readOnlyHint: i % 2 === 0,
    destructiveHint: i % 5 === 0,
    idempotentHint: i % 3 === 0,
  },
}));

const send = (message) =>
  process.stdout.write(`${JSON.stringify({ jsonrpc: '2.0', ...message })}\n`);
const results = {
  initialize: () => ({
    protocolVersion: '2025-11-25',
    capabilities: { tools: {}, prompts: {}, resources: {} },
    serverInfo: { name: 'many-tools', version: '1.0.0' },
  }),
  'tools/list': () => ({ tools }),
  'prompts/list': () => ({ prompts: [] }),
  'resources/list': () => ({ resources: [] }),
  'resources/templates/list': () => ({ resourceTemplates: [] }),
  ping: () => ({}),
};

createInterface({ input: process.stdin }).on('line', (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  if (message.id === undefined) return;
  const answer = results[message.method];
  if (answer) send({ id: message.id, result: answer(message.params) });
  else send({ id: message.id, error: { code: -32601, message: 'Method not found' } });
});
