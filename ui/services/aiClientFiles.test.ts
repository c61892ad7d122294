import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signedInUser } from '../views/testSupport';
import { FakeSidecar } from './testing/fakeSidecar';
import { loadFreshPage, type FreshPage } from './testing/freshModules';

const PIECE_BYTES = 4096;

/**
 * Plays the agent's side of a client's file in bytes, as the agent does: reads answer pieces of
 * at most PIECE_BYTES that end at a character's end, writes take staged pieces.
 */
class PiecedFile {
  bytes: Buffer | null = null;
  backup: Buffer | null = null;
  stages = new Map<string, Buffer>();
  nextStage = 1;
  /** Called after each piece is read, as another program that saves the file meanwhile. */
  afterPiece: (() => void) | null = null;

  static version = (bytes: Buffer | null) =>
    bytes === null ? 'missing' : createHash('sha1').update(bytes).digest('hex');

  attach(sidecar: FakeSidecar) {
    sidecar.on('read_ai_client_config', (request, reply) => {
      const { part, offset = 0, version } = request.params as Record<string, never>;
      const source = part === 'backup' ? this.backup : this.bytes;
      const bytes = source ?? Buffer.alloc(0);
      if (version !== undefined && version !== PiecedFile.version(source)) {
        reply({ error: { code: -32002, message: 'The file changed since it was read' } });
        return;
      }
      let end = Math.min(offset + PIECE_BYTES, bytes.length);
      while (end < bytes.length && (bytes[end] & 0xc0) === 0x80) end -= 1;
      reply({
        result: {
          exists: source !== null,
          version: PiecedFile.version(source),
          size: bytes.length,
          offset,
          end,
          text: bytes.subarray(offset, end).toString('utf8'),
          backup:
            this.backup === null
              ? null
              : { size: this.backup.length, version: PiecedFile.version(this.backup) },
        },
      });
      this.afterPiece?.();
    });
    sidecar.on('stage_ai_client_config', (request, reply) => {
      const { text, stageId } = request.params as { text: string; stageId?: string };
      const id = stageId ?? `stage-${this.nextStage++}`;
      const staged = Buffer.concat([this.stages.get(id) ?? Buffer.alloc(0), Buffer.from(text)]);
      this.stages.set(id, staged);
      reply({ result: { status: 'success', stageId: id, size: staged.length } });
    });
    sidecar.on('write_ai_client_config', (request, reply) => {
      const { text, version, stageId } = request.params as Record<string, string>;
      const staged = stageId === undefined ? Buffer.alloc(0) : this.stages.get(stageId);
      this.stages.delete(stageId);
      if (!staged) {
        reply({ error: { code: -32602, message: 'Invalid params', data: 'no stage' } });
      } else if (version !== PiecedFile.version(this.bytes)) {
        reply({ error: { code: -32002, message: 'The file changed since it was read' } });
      } else {
        if (this.bytes !== null && this.backup === null) this.backup = this.bytes;
        this.bytes = Buffer.concat([staged, Buffer.from(text)]);
        reply({ result: { status: 'success', version: PiecedFile.version(this.bytes) } });
      }
    });
  }
}

// Quotes, backslashes, a character of two and three bytes and one of four (a surrogate pair).
const LINE = '{"display": "fix the \\"parser\\" in C:\\\\src été ☕ 🚀"},\n';
const largeText = (units: number) => `[\n${LINE.repeat(Math.ceil(units / LINE.length))}{}]\n`;

describe('the AI client files service', { timeout: 60_000 }, () => {
  let sidecar: FakeSidecar;
  let page: FreshPage;
  let file: PiecedFile;
  let service: typeof import('./aiClientFiles');

  beforeEach(async () => {
    sidecar = await FakeSidecar.start();
    file = new PiecedFile();
    file.attach(sidecar);
    page = await loadFreshPage(sidecar.url);
    page.useAuthStore.setState({ user: signedInUser() });
    await page.PythonService.initialize();
    service = await import('./aiClientFiles');
  });

  afterEach(async () => {
    page.PythonService.socket.disconnect();
    vi.restoreAllMocks();
    await sidecar.stop();
  });

  it('puts a file read in pieces back together, backup included', async () => {
    const original = largeText(50_000);
    file.backup = Buffer.from(original);
    file.bytes = Buffer.from(original.replace('{}]', '{"orbitdesk": 1}]'));

    const read = await service.readAiClientConfig('claude-code');

    expect(read.text).toBe(file.bytes.toString('utf8'));
    expect(read.version).toBe(PiecedFile.version(file.bytes));
    expect(read.backup).toBe(original);
    const reads = sidecar.requestsFor('read_ai_client_config');
    expect(reads.length).toBeGreaterThan((2 * file.bytes.length) / PIECE_BYTES);
    // Every piece after a file's first names the version that first piece had.
    for (const { params } of reads) {
      const { offset, version, part } = params as Record<string, unknown>;
      if (offset !== 0)
        expect(version).toBe(PiecedFile.version(part === 'backup' ? file.backup : file.bytes));
    }
  });

  it('reads a file again from the start when it changes between pieces', async () => {
    file.bytes = Buffer.from(largeText(20_000));
    let pieces = 0;
    file.afterPiece = () => {
      pieces += 1;
      if (pieces === 2) file.bytes = Buffer.from(largeText(30_000));
    };

    const read = await service.readAiClientConfig('claude-code');

    expect(read.text).toBe(largeText(30_000));
    expect(read.version).toBe(PiecedFile.version(file.bytes));
  });

  it('gives up on a file that changes under every read', async () => {
    file.bytes = Buffer.from(largeText(20_000));
    file.afterPiece = () => {
      file.bytes = Buffer.concat([file.bytes!, Buffer.from(' ')]);
    };
    await expect(service.readAiClientConfig('claude-code')).rejects.toMatchObject({ code: -32002 });
  });

  it('writes a large text as staged pieces that never split a character', async () => {
    file.bytes = Buffer.from('[]');
    // Pieces end right after a high surrogate unless the cut steps back.
    const text = largeText(3 * service.WRITE_PIECE_UNITS);
    const cut = text.lastIndexOf('🚀', service.WRITE_PIECE_UNITS - 2);
    const awkward =
      text.slice(0, cut) + 'x'.repeat(service.WRITE_PIECE_UNITS - 1 - cut) + text.slice(cut);
    expect(awkward.charCodeAt(service.WRITE_PIECE_UNITS - 1)).toBe(0xd83d);

    const written = await service.editAiClientConfig('claude-code', () => awkward);

    expect(written).toBe(awkward);
    expect(file.bytes.toString('utf8')).toBe(awkward);
    expect(file.backup?.toString('utf8')).toBe('[]');
    const stages = sidecar.requestsFor('stage_ai_client_config');
    const [write] = sidecar.requestsFor('write_ai_client_config');
    expect(stages).toHaveLength(3);
    const pieces = [...stages, write].map(({ params }) => (params as { text: string }).text);
    for (const piece of pieces) {
      expect(piece.length).toBeLessThanOrEqual(service.WRITE_PIECE_UNITS);
      expect(piece).not.toMatch(/\p{Cs}/u); // no half of a surrogate pair
    }
    expect(pieces.join('')).toBe(awkward);
    const firstStage = (stages[0].params as { stageId?: string }).stageId;
    expect(firstStage).toBeUndefined();
    for (const { params } of [...stages.slice(1), write])
      expect((params as { stageId?: string }).stageId).toBe('stage-1');
  });

  it('writes a text that fits one piece without staging', async () => {
    file.bytes = null;
    await service.editAiClientConfig('cursor', () => '{"mcpServers": {}}\n');
    expect(sidecar.requestsFor('stage_ai_client_config')).toHaveLength(0);
    expect(sidecar.requestsFor('write_ai_client_config')[0].params).toEqual({
      clientId: 'cursor',
      text: '{"mcpServers": {}}\n',
      version: 'missing',
    });
    expect(String(file.bytes as Buffer | null)).toBe('{"mcpServers": {}}\n');
  });
});
