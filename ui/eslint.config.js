// The page's lint: typescript-eslint's recommended rules and React's rules of
// hooks, each an error. `npm run lint` runs it; ctest runs it as ui.lint.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'tesmir-lint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'tools/lint/node_modules/', 'public/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}', 'tests/**/*.ts'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  // One way down: the views use lib/ and api/, lib/ uses api/, never back.
  {
    files: ['src/lib/**/*.{ts,tsx}', 'src/api/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': ['error', {
        patterns: [{ group: ['**/components/*', '**/views/*', '**/MainApp', '**/TrayPopup', '**/boot'], message: 'lib/ and api/ never import the views.' }],
      }],
    },
  },
  {
    files: ['src/api/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': ['error', {
        patterns: [{ group: ['**/components/*', '**/views/*', '**/MainApp', '**/TrayPopup', '**/boot', '**/lib/*'], message: 'api/ never imports lib/ or the views.' }],
      }],
    },
  },
  {
    files: ['*.{js,ts}', 'bench/**/*.mjs', 'e2e/**/*.mjs', 'tools/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
