// typescript-eslint, installed beside the TypeScript it parses with.
export { default } from 'typescript-eslint';
