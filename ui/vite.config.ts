/// <reference types="vitest/config" />
import { defaultServerConditions, defaultServerMainFields, defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The interface renders with Preact through its React compatibility layer: the same components
// and libraries at a fraction of React DOM's size in the packed executable.
const preactForReact = [
  { find: /^react-dom\/test-utils$/, replacement: 'preact/test-utils' },
  { find: /^react-dom\/client$/, replacement: 'preact/compat/client' },
  { find: /^react-dom$/, replacement: 'preact/compat' },
  { find: /^react\/jsx-runtime$/, replacement: 'preact/jsx-runtime' },
  { find: /^react\/jsx-dev-runtime$/, replacement: 'preact/jsx-runtime' },
  { find: /^react$/, replacement: 'preact/compat' },
];

// Vitest loads libraries through their CommonJS entry points, whose require() calls no alias
// reaches: tests take their ES module builds as a Vite server would.
const moduleEntryPoints = {
  conditions: [...defaultServerConditions],
  mainFields: [...defaultServerMainFields],
};

export default defineConfig(({ mode }) => ({
  plugins: [react()],
  resolve: { alias: preactForReact, ...(mode === 'test' ? moduleEntryPoints : {}) },
  // The table of AI clients lives beside the agent's sources, which read it too.
  server: { port: 1440, strictPort: true, fs: { allow: ['.', '../config'] } },
  build: { outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'jsdom',
    setupFiles: ['./test-setup.ts'],
    // Typing into jsdom one key at a time takes seconds on a busy two-core machine.
    testTimeout: 20_000,
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
    // Libraries that import `react` themselves run through the alias too, not straight in Node.
    server: {
      deps: {
        inline: [
          /@testing-library\/react/,
          /@radix-ui\//,
          /@floating-ui\/react-dom/,
          /@tanstack\/react-virtual/,
          /lucide-react/,
          /react-error-boundary/,
          /react-remove-scroll/,
          /react-style-singleton/,
          /use-callback-ref/,
          /use-sidecar/,
          /zustand/,
        ],
      },
    },
  },
}));
