/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// Three pages built into one folder that the build packs into the program. Modules are named
// after their role (main, spoc, App for the shared chunk) with a content hash.
export default defineConfig({
  // Scripts are loaded from the application's own origin, at its root.
  base: '/',
  // Build caches go where the caller says (the CMake build folder), so builds never share one.
  cacheDir: process.env.QUELTO_UI_CACHE_DIR || 'node_modules/.vite',
  esbuild: { jsx: 'automatic', jsxImportSource: 'react' },
  build: {
    target: 'es2022',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      input: { main: 'index.html', spoc: 'spoc.html' },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // Everything both pages share (the component library, the bridge, shared views) is one chunk.
        manualChunks(id) {
          if (id.includes('/node_modules/') || id.includes('/src/app/')) return 'App';
          return undefined;
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
