import '@testing-library/jest-dom/vitest';
import { afterAll } from 'vitest';

// Preact runs effects after the next frame, or 100 ms later when no frame comes. A timer of that
// kind still pending when a file's window is torn down calls cancelAnimationFrame on a window that
// is gone, an error Vitest pins on whichever file runs then. Let those timers run out first.
afterAll(() => new Promise((resolve) => setTimeout(resolve, 150)));
