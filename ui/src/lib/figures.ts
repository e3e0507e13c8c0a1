// Usage and expiry figures as the page shows them.
import type { SubscriptionUsage } from '../api/types';

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function formatBytes(n: number): string {
  if (n >= GIB) return `${(n / GIB).toFixed(2)} ГБ`;
  if (n >= MIB) return `${(n / MIB).toFixed(1)} МБ`;
  if (n >= KIB) return `${Math.round(n / KIB)} КБ`;
  return `${n} Б`;
}

const withComma = (s: string) => s.replace('.', ',');

export function usageText(u: SubscriptionUsage): string {
  const total = u.total == null ? '∞' : withComma(formatBytes(u.total));
  return `${withComma(formatBytes(u.used))} / ${total}`;
}

export interface ExpiryLabel {
  label: string;
  warn: boolean;
}

const DAY_MS = 86_400_000;
const two = (n: number) => String(n).padStart(2, '0');

export function formatExpiry(expire: number | null | undefined, nowMs: number = Date.now()): ExpiryLabel | null {
  if (expire == null) return null;
  const leftMs = expire * 1000 - nowMs;
  // Tested on the time left, not on the day count: within the first day after
  // the moment the ceiling is -0, which is not below zero.
  if (leftMs < 0) return { label: 'подписка истекла', warn: true };
  const days = Math.ceil(leftMs / DAY_MS);
  const d = new Date(expire * 1000);
  const date = `${two(d.getDate())}.${two(d.getMonth() + 1)}.${two(d.getFullYear() % 100)}`;
  const left = days === 0 ? 'сегодня' : `${days} дн.`;
  return { label: `до ${date} · ${left}`, warn: days <= 3 };
}
