import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The program embeds exactly four files: index.html, one module script, one stylesheet and
// logo-shield.svg. Everything else is inlined into the single script chunk.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  // The contract with the core lives beside ui/, in contract/.
  server: { fs: { allow: ['.', '../contract'] } },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsInlineLimit: 100000000,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.js'],
  },
})
