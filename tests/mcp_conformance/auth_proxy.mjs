// A pass-through HTTP proxy for the MCP conformance suite, which sends no credentials: it adds
// "Authorization: Bearer <token>" and forwards everything else unchanged, Host and Origin included,
// so the endpoint's own checks still judge every request.
import http from 'node:http';

export function startAuthProxy({ targetPort, token }) {
  const server = http.createServer((request, response) => {
    const upstream = http.request({
      host: '127.0.0.1',
      port: targetPort,
      method: request.method,
      path: request.url,
      headers: { ...request.headers, authorization: `Bearer ${token}` },
    });
    upstream.on('response', (answer) => {
      response.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(response);
    });
    upstream.on('error', () => response.destroy());
    // A client that leaves an open stream ends the upstream one too.
    response.on('close', () => {
      if (!response.writableFinished) upstream.destroy();
    });
    request.pipe(upstream);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}
