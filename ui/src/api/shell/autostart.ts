import { invoke } from './core';

export const enable = () => invoke<void>('shell:autostart.enable');
export const disable = () => invoke<void>('shell:autostart.disable');
export const isEnabled = () => invoke<boolean>('shell:autostart.is_enabled');
