// Renders the service logos under public/logos/ from the simple-icons brand set: each brand's
// mark in its brand colour, centred on a neutral rounded tile. A brand the set lacks gets a
// monogram tile. The PNGs are committed, so builds and CI need neither the renderer nor fonts;
// run `npm run logos` after changing the table below or updating simple-icons.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Resvg } from '@resvg/resvg-js';
import * as simpleIcons from 'simple-icons';
import UPNG from 'upng-js';

const SIZE = 96;
const RADIUS = 20;
const MARK = 56;
const TILE = '#f4f4f5';
const TILE_EDGE = '#e4e4e7';
// Logos are few flat colours plus anti-aliasing: 64 palette entries keep edges smooth.
const PALETTE_COLOURS = 64;
const MONOGRAM_FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf';

const outDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../public/logos');

// file name -> a simple-icons export, or a monogram (letters and colour) for a missing brand.
const LOGOS = {
  gmail: { icon: 'siGmail' },
  mongodb: { icon: 'siMongodb' },
  playwright: { monogram: 'Pw', colour: '#2EAD33' },
  puppeteer: { icon: 'siPuppeteer' },
  spotify: { icon: 'siSpotify' },
  stripe: { icon: 'siStripe' },
  brave: { icon: 'siBrave' },
  weather: { monogram: 'W', colour: '#0EA5E9' },
  cloudflare: { icon: 'siCloudflare' },
  atlassian: { icon: 'siAtlassian' },
  fireflies: { monogram: 'Ff', colour: '#7C3AED' },
  'google-drive': { icon: 'siGoogledrive' },
  'google-calendar': { icon: 'siGooglecalendar' },
  canva: { monogram: 'C', colour: '#00A3C4' },
  invideo: { monogram: 'iV', colour: '#5B4CF5' },
  paypal: { icon: 'siPaypal' },
  sentry: { icon: 'siSentry' },
  netlify: { icon: 'siNetlify' },
  square: { icon: 'siSquare' },
  asana: { icon: 'siAsana' },
  vercel: { icon: 'siVercel' },
  'google-maps': { icon: 'siGooglemaps' },
  zapier: { icon: 'siZapier' },
  workato: { monogram: 'Wk', colour: '#0C7C84' },
  bluesky: { icon: 'siBluesky' },
  github: { icon: 'siGithub' },
  whatsapp: { icon: 'siWhatsapp' },
  slack: { monogram: 'S', colour: '#4A154B' },
};

const tile = (
  content,
) => `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 ${SIZE} ${SIZE}">
  <rect x="0.5" y="0.5" width="${SIZE - 1}" height="${SIZE - 1}" rx="${RADIUS}" fill="${TILE}" stroke="${TILE_EDGE}"/>
  ${content}
</svg>`;

function brandSvg(icon) {
  const offset = (SIZE - MARK) / 2;
  return tile(
    `<g transform="translate(${offset} ${offset}) scale(${MARK / 24})"><path fill="#${icon.hex}" d="${icon.path}"/></g>`,
  );
}

function monogramSvg(letters, colour) {
  const fontSize = letters.length > 1 ? 40 : 52;
  return tile(
    `<text x="${SIZE / 2}" y="${SIZE / 2}" dy="0.36em" text-anchor="middle" font-family="DejaVu Sans" font-weight="bold" font-size="${fontSize}" fill="${colour}">${letters}</text>`,
  );
}

function renderPng(svg) {
  const rendered = new Resvg(svg, {
    fitTo: { mode: 'width', value: SIZE },
    font: { fontFiles: [MONOGRAM_FONT], loadSystemFonts: false, defaultFontFamily: 'DejaVu Sans' },
  }).render();
  const rgba = rendered.pixels;
  const bytes = rgba.buffer.slice(rgba.byteOffset, rgba.byteOffset + rgba.byteLength);
  return Buffer.from(UPNG.encode([bytes], rendered.width, rendered.height, PALETTE_COLOURS));
}

let total = 0;
for (const [name, logo] of Object.entries(LOGOS)) {
  let svg;
  if (logo.icon) {
    const icon = simpleIcons[logo.icon];
    if (!icon) throw new Error(`simple-icons has no ${logo.icon} (for ${name})`);
    svg = brandSvg(icon);
  } else {
    svg = monogramSvg(logo.monogram, logo.colour);
  }
  const png = renderPng(svg);
  writeFileSync(path.join(outDir, `${name}.png`), png);
  total += png.length;
  console.log(`${name}.png ${png.length} bytes${logo.icon ? '' : ' (monogram)'}`);
}
console.log(`${Object.keys(LOGOS).length} logos, ${total} bytes`);
