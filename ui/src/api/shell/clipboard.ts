import { invoke } from './core';

export const readText = () => invoke<string | null>('shell:clipboard.read_text');
