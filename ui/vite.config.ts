/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The shell embeds every file of dist; no source maps, no inlined fonts.
    sourcemap: false,
    assetsInlineLimit: 0,
    // WebKitGTK supports module preloads natively.
    modulePreload: { polyfill: false },
    target: "es2022",
    rolldownOptions: {
      output: {
        // Named shared chunks; the small windows load these and their own view only.
        codeSplitting: {
          includeDependenciesRecursively: false,
          groups: [
            {
              name: "client",
              test: /[\\/]src[\\/]ipc[\\/](bridge|core|define|commands|constants|shell|useListener)\.ts$/,
            },
            {
              name: "recording-mirror",
              test: /[\\/]src[\\/](meeting[\\/]recordingMirror|ipc[\\/]meetingPreps)\.ts$/,
            },
            { name: "shared", test: /[\\/]src[\\/]lib[\\/](cn|format)\.ts$/ },
            { name: "icons", test: /[\\/]node_modules[\\/]lucide-react[\\/]/ },
          ],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Rendering the main application the first time compiles all of it.
    testTimeout: 20_000,
  },
});
