// The linter for the page script (assets/) and the browser tests and their helpers
// (tests/, bench/): the recommended rules, with the globals each side runs with.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/**', 'build*/**'] },
  js.configs.recommended,
  {
    files: ['assets/**/*.js'],
    // morphdom is the library the page loads before its own script.
    languageOptions: { sourceType: 'script', globals: { ...globals.browser, morphdom: 'readonly' } },
  },
  {
    files: ['tests/**/*.mjs', 'tests/**/*.js', 'bench/**/*.mjs', 'scripts/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['tests/**/*.cjs'],
    languageOptions: { sourceType: 'commonjs', globals: { ...globals.node } },
  },
  {
    rules: {
      // A name starting with "_" is kept on purpose (a callback's unused argument).
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
];
