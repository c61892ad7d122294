import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
const [,, svgPath, pngPath, size = '256', bg = 'transparent'] = process.argv;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless','--no-sandbox','--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: +size, height: +size } });
const svg = readFileSync(svgPath, 'utf8');
await page.setContent(`<html><body style="margin:0;background:${bg}"><div style="width:${size}px;height:${size}px">${svg.replace(/width="\d+" height="\d+"/, `width="${size}" height="${size}"`)}</div></body></html>`);
await page.screenshot({ path: pngPath, omitBackground: bg === 'transparent', clip: { x: 0, y: 0, width: +size, height: +size } });
await browser.close();
