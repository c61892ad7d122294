// Interface size: builds ui/ into a temporary folder and prints what the shell packs, compressed
// the way tools/assetgen compresses it (Brotli, best quality, default window, generic mode).
// Prints the whole asset table, all of the interface's JavaScript (lazy chunks included) and,
// from the build's source maps, how much minified code each package brings.
// Targets: asset table at or under 350 KB, JavaScript at or under 100 KB.
//
//   node bench/bundle-size/run.mjs [top]     (needs ui/node_modules; builds the interface itself)
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../../ui');
const top = Number(process.argv[2] ?? 15);

const { build } = await import(path.join(uiDir, 'node_modules/vite/dist/node/index.js'));
const { decode } = await import(
  path.join(uiDir, 'node_modules/@jridgewell/sourcemap-codec/dist/sourcemap-codec.mjs')
);

const kb = (bytes) => `${(bytes / 1000).toFixed(1)} KB`;

function brotliSize(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_LGWIN]: constants.BROTLI_DEFAULT_WINDOW,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_GENERIC,
    },
  }).length;
}

async function filesUnder(dir) {
  const entries = await readdir(dir, { recursive: true, withFileTypes: true });
  return entries.filter((e) => e.isFile()).map((e) => path.join(e.parentPath, e.name));
}

// node_modules/@scope/name/... -> @scope/name; our own files -> their folder under ui/.
function ownerOf(source) {
  const parts = source.split(/[\\/]/);
  const at = parts.lastIndexOf('node_modules');
  if (at >= 0) {
    const name = parts[at + 1];
    return name.startsWith('@') ? `${name}/${parts[at + 2]}` : name;
  }
  const inUi = parts.lastIndexOf('ui');
  const rest = inUi >= 0 ? parts.slice(inUi + 1) : parts.filter((p) => p !== '..');
  return `ui/${rest.length > 1 ? rest.slice(0, -1).join('/') : rest[0]}`;
}

// Minified bytes of one chunk per owner: each mapping segment covers its line up to the next one.
function bytesByOwner(code, map) {
  const owners = map.sources.map(ownerOf);
  const lines = code.split('\n');
  const totals = new Map();
  const add = (owner, n) => totals.set(owner, (totals.get(owner) ?? 0) + n);
  decode(map.mappings).forEach((segments, index) => {
    const line = lines[index] ?? '';
    let mapped = 0;
    segments.forEach((segment, i) => {
      const end = i + 1 < segments.length ? segments[i + 1][0] : line.length;
      const length = Math.max(0, end - segment[0]);
      add(segment.length > 1 ? owners[segment[1]] : '(generated)', length);
      mapped += length;
    });
    add('(generated)', line.length - mapped + 1);
  });
  return totals;
}

const outDir = await mkdtemp(path.join(tmpdir(), 'orbitdesk-bench-bundle-'));
try {
  await build({
    root: uiDir,
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, sourcemap: 'hidden' },
  });
  const files = (await filesUnder(outDir)).filter((f) => !f.endsWith('.map'));
  let tableBrotli = 0;
  let tableRaw = 0;
  const chunks = [];
  const packages = new Map();
  for (const file of files) {
    const bytes = await readFile(file);
    const compressed = brotliSize(bytes);
    tableBrotli += compressed;
    tableRaw += bytes.length;
    if (!file.endsWith('.js')) continue;
    const code = bytes.toString('utf8');
    const owners = bytesByOwner(code, JSON.parse(await readFile(`${file}.map`, 'utf8')));
    chunks.push({ name: path.relative(outDir, file), raw: bytes.length, compressed });
    // A package's share of the chunk's compressed size follows its share of the minified code.
    for (const [owner, raw] of owners) {
      const entry = packages.get(owner) ?? { raw: 0, compressed: 0 };
      entry.raw += raw;
      entry.compressed += (compressed * raw) / bytes.length;
      packages.set(owner, entry);
    }
  }
  const jsBrotli = chunks.reduce((sum, c) => sum + c.compressed, 0);
  const jsRaw = chunks.reduce((sum, c) => sum + c.raw, 0);

  console.log(
    `asset table: ${files.length} files, ${kb(tableRaw)} raw, ${kb(tableBrotli)} Brotli (target <= 350 KB)`,
  );
  console.log(
    `JavaScript:  ${chunks.length} chunks, ${kb(jsRaw)} minified, ${kb(jsBrotli)} Brotli (target <= 100 KB)`,
  );
  console.log('\nchunks (minified, Brotli):');
  for (const c of chunks.sort((a, b) => b.compressed - a.compressed)) {
    console.log(
      `  ${c.name.padEnd(44)} ${kb(c.raw).padStart(10)} ${kb(c.compressed).padStart(10)}`,
    );
  }
  console.log(`\ntop ${top} contributors (minified, share of Brotli):`);
  const ranked = [...packages].sort((a, b) => b[1].compressed - a[1].compressed);
  for (const [owner, size] of ranked.slice(0, top)) {
    console.log(
      `  ${owner.padEnd(44)} ${kb(size.raw).padStart(10)} ${kb(size.compressed).padStart(10)}`,
    );
  }
  const rest = ranked.slice(top).reduce((sum, [, s]) => sum + s.compressed, 0);
  if (ranked.length > top)
    console.log(
      `  ${`(${ranked.length - top} more)`.padEnd(44)} ${''.padStart(10)} ${kb(rest).padStart(10)}`,
    );
} finally {
  await rm(outDir, { recursive: true, force: true });
}
