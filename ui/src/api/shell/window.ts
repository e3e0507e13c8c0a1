import { invoke } from './core';

export const minimize = () => invoke<void>('shell:window.minimize');
export const toggleMaximize = () => invoke<void>('shell:window.toggle_maximize');
export const close = () => invoke<void>('shell:window.close');
export const startDragging = () => invoke<void>('shell:window.start_dragging');
