/**
 * mcp-remote bridges a stdio-only MCP client to a hosted endpoint. Pinned, so that what runs is
 * the version these configurations were written and checked for.
 */
export const MCP_REMOTE_PACKAGE = 'mcp-remote@0.15.1';
