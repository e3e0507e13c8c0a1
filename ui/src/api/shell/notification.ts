import { invoke } from './core';

export const sendNotification = (title: string, body: string) =>
  invoke<void>('shell:notification.send', { title, body });
