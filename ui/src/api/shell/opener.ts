import { invoke } from './core';

export const openUrl = (url: string) => invoke<void>('shell:opener.open_url', { url });
