#!/usr/bin/env node
// An MCP server over stdio offering what the conformance suite's server scenarios call: the
// test_* tools, static and templated resources, prompts, completions, log messages, progress,
// and sampling and elicitation requests to its client. The agent runs it; the suite reaches it
// through the agent's /mcp/<serverId> endpoint.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sdk = path.resolve(here, '../../ui/node_modules/@modelcontextprotocol/sdk/dist/esm');
const { Server } = await import(path.join(sdk, 'server/index.js'));
const { StdioServerTransport } = await import(path.join(sdk, 'server/stdio.js'));
const types = await import(path.join(sdk, 'types.js'));

// A 1x1 red PNG and a silent 8 kHz WAV of one sample.
const PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const WAV = 'UklGRiYAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YQIAAACAgA==';

const emptySchema = { type: 'object', properties: {} };
const text = (value) => ({ content: [{ type: 'text', text: value }] });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const server = new Server(
  { name: 'orbitdesk-conformance-fixture', version: '1.0.0' },
  {
    capabilities: {
      tools: { listChanged: true },
      resources: { subscribe: true, listChanged: true },
      prompts: { listChanged: true },
      completions: {},
      logging: {},
    },
    instructions: 'A fixture server for the MCP conformance scenarios.',
  },
);

const tools = {
  test_simple_text: { run: async () => text('This is a simple text response for testing.') },
  test_image_content: {
    run: async () => ({ content: [{ type: 'image', data: PNG, mimeType: 'image/png' }] }),
  },
  test_audio_content: {
    run: async () => ({ content: [{ type: 'audio', data: WAV, mimeType: 'audio/wav' }] }),
  },
  test_embedded_resource: {
    run: async () => ({
      content: [
        {
          type: 'resource',
          resource: {
            uri: 'test://embedded-resource',
            mimeType: 'text/plain',
            text: 'This is an embedded resource content.',
          },
        },
      ],
    }),
  },
  test_multiple_content_types: {
    run: async () => ({
      content: [
        { type: 'text', text: 'Multiple content types test:' },
        { type: 'image', data: PNG, mimeType: 'image/png' },
        {
          type: 'resource',
          resource: {
            uri: 'test://mixed-content-resource',
            mimeType: 'application/json',
            text: JSON.stringify({ test: 'data', value: 123 }),
          },
        },
      ],
    }),
  },
  test_tool_with_logging: {
    run: async () => {
      for (const [i, data] of [
        'Tool execution started',
        'Tool processing data',
        'Tool execution completed',
      ].entries()) {
        if (i > 0) await pause(50);
        await server.sendLoggingMessage({ level: 'info', logger: 'conformance', data });
      }
      return text('Tool with logging executed successfully');
    },
  },
  test_error_handling: {
    run: async () => ({
      isError: true,
      content: [{ type: 'text', text: 'This tool intentionally returns an error for testing' }],
    }),
  },
  test_tool_with_progress: {
    run: async (_args, extra) => {
      const token = extra._meta?.progressToken;
      for (const progress of [0, 50, 100]) {
        if (token !== undefined) {
          await extra.sendNotification({
            method: 'notifications/progress',
            params: { progressToken: token, progress, total: 100 },
          });
        }
        if (progress < 100) await pause(50);
      }
      return text(`Progress tool completed${token === undefined ? ' (no progress token)' : ''}`);
    },
  },
  test_sampling: {
    inputSchema: {
      type: 'object',
      properties: { prompt: { type: 'string' } },
      required: ['prompt'],
    },
    run: async (args) => {
      const answer = await server.createMessage({
        messages: [{ role: 'user', content: { type: 'text', text: String(args.prompt ?? '') } }],
        maxTokens: 100,
      });
      return text(`LLM response: ${answer.content?.text ?? JSON.stringify(answer.content)}`);
    },
  },
  test_elicitation: {
    inputSchema: {
      type: 'object',
      properties: { message: { type: 'string' } },
      required: ['message'],
    },
    run: async (args) => {
      const answer = await server.elicitInput({
        message: String(args.message ?? ''),
        requestedSchema: {
          type: 'object',
          properties: {
            username: { type: 'string', description: "User's response" },
            email: { type: 'string', description: "User's email address" },
          },
          required: ['username', 'email'],
        },
      });
      return text(
        `User response: action=${answer.action}, content=${JSON.stringify(answer.content ?? {})}`,
      );
    },
  },
  test_elicitation_sep1034_defaults: {
    run: async () => {
      const answer = await server.elicitInput({
        message: 'Please review your details',
        requestedSchema: {
          type: 'object',
          properties: {
            name: { type: 'string', default: 'John Doe' },
            age: { type: 'integer', default: 30 },
            score: { type: 'number', default: 95.5 },
            status: { type: 'string', enum: ['active', 'inactive', 'pending'], default: 'active' },
            verified: { type: 'boolean', default: true },
          },
        },
      });
      return text(
        `Elicitation completed: action=${answer.action}, content=${JSON.stringify(answer.content ?? {})}`,
      );
    },
  },
  test_elicitation_sep1330_enums: {
    run: async () => {
      const answer = await server.elicitInput({
        message: 'Please choose',
        requestedSchema: {
          type: 'object',
          properties: {
            untitledSingle: { type: 'string', enum: ['option1', 'option2', 'option3'] },
            titledSingle: {
              type: 'string',
              oneOf: [
                { const: 'value1', title: 'First Option' },
                { const: 'value2', title: 'Second Option' },
                { const: 'value3', title: 'Third Option' },
              ],
            },
            legacyEnum: {
              type: 'string',
              enum: ['opt1', 'opt2', 'opt3'],
              enumNames: ['Option One', 'Option Two', 'Option Three'],
            },
            untitledMulti: {
              type: 'array',
              items: { type: 'string', enum: ['option1', 'option2', 'option3'] },
            },
            titledMulti: {
              type: 'array',
              items: {
                anyOf: [
                  { const: 'value1', title: 'First Choice' },
                  { const: 'value2', title: 'Second Choice' },
                  { const: 'value3', title: 'Third Choice' },
                ],
              },
            },
          },
        },
      });
      return text(
        `Elicitation completed: action=${answer.action}, content=${JSON.stringify(answer.content ?? {})}`,
      );
    },
  },
  json_schema_2020_12_tool: {
    description: 'Tool with JSON Schema 2020-12 features',
    inputSchema: {
      $schema: 'https://json-schema.org/draft/2020-12/schema',
      type: 'object',
      $defs: {
        address: {
          $anchor: 'addressDef',
          type: 'object',
          properties: { street: { type: 'string' }, city: { type: 'string' } },
        },
      },
      properties: {
        name: { type: 'string' },
        address: { $ref: '#/$defs/address' },
        contactMethod: { type: 'string', enum: ['phone', 'email'] },
        phone: { type: 'string' },
        email: { type: 'string' },
      },
      allOf: [{ anyOf: [{ required: ['phone'] }, { required: ['email'] }] }],
      if: { properties: { contactMethod: { const: 'phone' } }, required: ['contactMethod'] },
      then: { required: ['phone'] },
      else: { required: ['email'] },
      additionalProperties: false,
    },
    run: async (args) => text(JSON.stringify(args)),
  },
};

server.setRequestHandler(types.ListToolsRequestSchema, async () => ({
  tools: Object.entries(tools).map(([name, tool]) => ({
    name,
    description: tool.description ?? `The ${name} conformance tool`,
    inputSchema: tool.inputSchema ?? emptySchema,
  })),
}));

server.setRequestHandler(types.CallToolRequestSchema, async (request, extra) => {
  const tool = tools[request.params.name];
  if (!tool)
    throw new types.McpError(types.ErrorCode.InvalidParams, `Unknown tool: ${request.params.name}`);
  return tool.run(request.params.arguments ?? {}, { ...extra, _meta: request.params._meta });
});

const resources = {
  'test://static-text': {
    name: 'static-text',
    mimeType: 'text/plain',
    text: 'This is the content of the static text resource.',
  },
  'test://static-binary': { name: 'static-binary', mimeType: 'image/png', blob: PNG },
  'test://watched-resource': {
    name: 'watched-resource',
    mimeType: 'text/plain',
    text: 'A resource to subscribe to.',
  },
  'test://example-resource': {
    name: 'example-resource',
    mimeType: 'text/plain',
    text: 'An example resource.',
  },
};
const subscriptions = new Set();

server.setRequestHandler(types.ListResourcesRequestSchema, async () => ({
  resources: Object.entries(resources).map(([uri, { name, mimeType }]) => ({
    uri,
    name,
    description: `The ${name} conformance resource`,
    mimeType,
  })),
}));

server.setRequestHandler(types.ListResourceTemplatesRequestSchema, async () => ({
  resourceTemplates: [
    {
      uriTemplate: 'test://template/{id}/data',
      name: 'template-data',
      description: 'Data for one id',
      mimeType: 'application/json',
    },
  ],
}));

server.setRequestHandler(types.ReadResourceRequestSchema, async (request) => {
  const { uri } = request.params;
  const templated = /^test:\/\/template\/([^/]+)\/data$/.exec(uri);
  if (templated) {
    const id = templated[1];
    return {
      contents: [
        {
          uri,
          mimeType: 'application/json',
          text: JSON.stringify({ id, templateTest: true, data: `Data for ID: ${id}` }),
        },
      ],
    };
  }
  const resource = resources[uri];
  if (!resource) throw new types.McpError(-32002, `Resource not found: ${uri}`, { uri });
  const { name: _name, ...content } = resource;
  return { contents: [{ uri, ...content }] };
});

server.setRequestHandler(types.SubscribeRequestSchema, async (request) => {
  subscriptions.add(request.params.uri);
  return {};
});

server.setRequestHandler(types.UnsubscribeRequestSchema, async (request) => {
  subscriptions.delete(request.params.uri);
  return {};
});

const prompts = {
  test_simple_prompt: {
    arguments: [],
    get: () => [
      { role: 'user', content: { type: 'text', text: 'This is a simple prompt for testing.' } },
    ],
  },
  test_prompt_with_arguments: {
    arguments: [
      { name: 'arg1', description: 'First test argument', required: true },
      { name: 'arg2', description: 'Second test argument', required: true },
    ],
    get: (args) => [
      {
        role: 'user',
        content: {
          type: 'text',
          text: `Prompt with arguments: arg1='${args.arg1}', arg2='${args.arg2}'`,
        },
      },
    ],
  },
  test_prompt_with_embedded_resource: {
    arguments: [
      { name: 'resourceUri', description: 'URI of the resource to embed', required: true },
    ],
    get: (args) => [
      {
        role: 'user',
        content: {
          type: 'resource',
          resource: {
            uri: args.resourceUri,
            mimeType: 'text/plain',
            text: 'Embedded resource content for testing.',
          },
        },
      },
      {
        role: 'user',
        content: { type: 'text', text: 'Please process the embedded resource above.' },
      },
    ],
  },
  test_prompt_with_image: {
    arguments: [],
    get: () => [
      { role: 'user', content: { type: 'image', data: PNG, mimeType: 'image/png' } },
      { role: 'user', content: { type: 'text', text: 'Please analyze the image above.' } },
    ],
  },
};

server.setRequestHandler(types.ListPromptsRequestSchema, async () => ({
  prompts: Object.entries(prompts).map(([name, prompt]) => ({
    name,
    description: `The ${name} conformance prompt`,
    arguments: prompt.arguments,
  })),
}));

server.setRequestHandler(types.GetPromptRequestSchema, async (request) => {
  const prompt = prompts[request.params.name];
  if (!prompt)
    throw new types.McpError(
      types.ErrorCode.InvalidParams,
      `Unknown prompt: ${request.params.name}`,
    );
  return { messages: prompt.get(request.params.arguments ?? {}) };
});

const SUGGESTIONS = ['paris', 'park', 'party', 'test', 'testing', 'tested'];
server.setRequestHandler(types.CompleteRequestSchema, async (request) => {
  const values = SUGGESTIONS.filter((value) => value.startsWith(request.params.argument.value));
  return { completion: { values, total: values.length, hasMore: false } };
});

await server.connect(new StdioServerTransport());
