// The glyph tile of a server whose name gives no flag.
import { memo, useId, type ReactElement } from 'react';
import { KIND_LOOKS, type ServerKind } from '../lib/names';

const PATHS: Record<ServerKind, ReactElement> = {
  auto: <path d="M13.5 2 5 13.2h5.6L9.8 22 19 10.4h-5.7L13.5 2Z" />,
  turbo: (
    <>
      <path d="M4 16a8 8 0 1 1 16 0" fill="none" strokeWidth="2.4" strokeLinecap="round" />
      <path d="m12 16 4.2-5.4" fill="none" strokeWidth="2.4" strokeLinecap="round" />
      <circle cx="12" cy="16" r="1.9" />
    </>
  ),
  stream: (
    <>
      <rect x="2.5" y="4.5" width="19" height="13" rx="2.6" fill="none" strokeWidth="2.2" />
      <path d="M10 8.3v5.4l4.6-2.7L10 8.3Z" />
      <path d="M8 20.5h8" fill="none" strokeWidth="2.2" strokeLinecap="round" />
    </>
  ),
  games: (
    <>
      <path d="M7.2 7h9.6a4.6 4.6 0 0 1 4.5 5.6l-.9 4.2a2.6 2.6 0 0 1-4.5 1.2L14 16h-4l-1.9 2a2.6 2.6 0 0 1-4.5-1.2l-.9-4.2A4.6 4.6 0 0 1 7.2 7Z" />
      <path d="M7.6 10v3.2M6 11.6h3.2" stroke="#0b0c0f" strokeWidth="1.6" strokeLinecap="round" fill="none" />
      <circle cx="16.2" cy="10.6" r="1" fill="#0b0c0f" />
      <circle cx="17.6" cy="12.9" r="1" fill="#0b0c0f" />
    </>
  ),
  bypass: (
    <>
      <path d="M12 2.5 4.5 5.3v6.1c0 4.7 3.2 8.7 7.5 10.1 4.3-1.4 7.5-5.4 7.5-10.1V5.3L12 2.5Z" />
      <path d="m8.6 12 2.4 2.4 4.6-4.8" stroke="#0b0c0f" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" fill="none" />
    </>
  ),
  lte: (
    <>
      <rect x="3" y="15" width="3.2" height="5" rx="1" />
      <rect x="8" y="11.5" width="3.2" height="8.5" rx="1" />
      <rect x="13" y="8" width="3.2" height="12" rx="1" />
      <rect x="18" y="4" width="3.2" height="16" rx="1" />
    </>
  ),
  globe: (
    <>
      <circle cx="12" cy="12" r="9" fill="none" strokeWidth="2" />
      <path d="M3 12h18M12 3c2.6 2.6 3.8 5.6 3.8 9s-1.2 6.4-3.8 9c-2.6-2.6-3.8-5.6-3.8-9S9.4 5.6 12 3Z" fill="none" strokeWidth="1.8" />
    </>
  ),
};

/** Memoised: a row filled anew with a server of the same kind keeps its drawing. */
export const KindGlyph = memo(function KindGlyph({ kind, size = 22 }: { kind: ServerKind; size?: number }) {
  const look = KIND_LOOKS[kind];
  const gradient = `kind-${useId().replace(/:/g, '')}`;
  return (
    <span className={`kind-tile kind-tile--${look.tile}`} data-kind={kind}>
      <svg width={size} height={size} viewBox="0 0 24 24" fill={`url(#${gradient})`} stroke={`url(#${gradient})`} strokeWidth="0" aria-hidden="true">
        <defs>
          <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
            <stop offset="0" stopColor={look.from} />
            <stop offset="1" stopColor={look.to} />
          </linearGradient>
        </defs>
        {PATHS[kind]}
      </svg>
    </span>
  );
});
