// Lint for the web interface: the recommended JavaScript and TypeScript rules and React's
// recommended hooks rules, the compiler's checks included (refs, effects, purity, immutability).
// Formatting is prettier's business, so no rule here is about layout.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  { files: ["scripts/**/*.mjs"], languageOptions: { globals: globals.node } },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // The preset only warns about a missing dependency; here it is a fault like the others.
      "react-hooks/exhaustive-deps": "error",
      // A leading underscore names a value left out on purpose, as the compiler's own check allows.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
      // A function longer than this splits into hooks and components (tests into describes), so
      // that each reads at once.
      "max-lines-per-function": ["error", { max: 141 }],
      // Text from outside is checked and stripped for control characters on purpose.
      "no-control-regex": "off",
      // Reply types come from the backend's reply shapes: a double cast would hide a disagreement.
      "no-restricted-syntax": [
        "error",
        {
          selector: "TSAsExpression > TSAsExpression.expression > TSUnknownKeyword.typeAnnotation",
          message:
            "No `as unknown as`: give the value its real type (reply types are in ipc/replies).",
        },
      ],
    },
  },
);
