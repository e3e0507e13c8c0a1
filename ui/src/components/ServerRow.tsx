import { memo, useCallback, useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import { LoaderCircle } from 'lucide-react';
import { KindGlyph } from './KindGlyph';
import { flagAssetPath, serverCountryCode, serverKindFromName, stripLeadingEmoji, transportLabel, type ServerKind } from '../lib/names';
import { latencyQuality, pingKey, type PingStore } from '../lib/ping';
import type { Profile } from '../api/types';

// Made once: rows filled anew by a search keep their spinners as they are.
const MEASURING_ICON = <LoaderCircle size={13} className="spin" aria-label="measuring" />;

export interface ServerRowProps {
  subId: string;
  profile: Profile;
  /** The row reads and follows its own latency entry: a figure redraws this row alone. */
  pings: PingStore;
  selected: boolean;
  active: boolean;
  onSelect: (subId: string, profile: Profile) => void;
  onPing: (subId: string, name: string) => void;
}

function glow(e: React.MouseEvent<HTMLElement>) {
  const r = e.currentTarget.getBoundingClientRect();
  e.currentTarget.style.setProperty('--mx', `${((e.clientX - r.left) / r.width) * 100}%`);
  e.currentTarget.style.setProperty('--my', `${((e.clientY - r.top) / r.height) * 100}%`);
}

/** What a row shows of its server, worked out from the name and outbound. */
interface RowLook {
  flag: string | null;
  kind: ServerKind;
  name: string;
  protocol: string;
  transport: string;
  address: string;
}

// Worked out once per server: a search fills the same rows with servers seen
// before, and a row of thousands is drawn again at every scroll.
const looks = new WeakMap<Profile, RowLook>();

function rowLook(profile: Profile): RowLook {
  let look = looks.get(profile);
  if (!look) {
    const o = profile.outbound;
    look = {
      flag: flagAssetPath(serverCountryCode(profile.name)),
      kind: serverKindFromName(profile.name),
      name: stripLeadingEmoji(profile.name),
      protocol: o?.kind === 'hysteria2' ? 'Hysteria2' : 'VLESS',
      transport: o ? transportLabel(profile) : '',
      address: o ? `${o.server}:${o.port}` : '',
    };
    looks.set(profile, look);
  }
  return look;
}

export const ServerRow = memo(function ServerRow({ subId, profile, pings, selected, active, onSelect, onPing }: ServerRowProps) {
  const key = pingKey(subId, profile.name);
  const follow = useCallback((changed: () => void) => pings.subscribeRow(key, changed), [pings, key]);
  const entry = useSyncExternalStore(follow, () => pings.get(subId, profile.name));
  const look = rowLook(profile);
  const quality = entry?.state === 'done' ? latencyQuality(entry.ms) : null;
  const row = useRef<HTMLDivElement>(null);
  const marks = useRef({ profile, selected, active });
  useLayoutEffect(() => {
    const was = marks.current;
    marks.current = { profile, selected, active };
    const el = row.current;
    if (!el || was.profile === profile || (was.selected === selected && was.active === active)) return;
    // The row now shows another server (a search filled it anew): that one's
    // marks are there at once. Only a change of the same server's marks fades;
    // a fade here would also repaint the row for its whole length.
    el.style.transition = 'none';
    void getComputedStyle(el).transitionProperty;
    el.style.transition = '';
  });
  return (
    <div
      ref={row}
      className={`server-row${selected ? ' is-selected' : ''}${active ? ' is-active' : ''}`}
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      data-testid="server-row"
      onClick={() => onSelect(subId, profile)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
        e.preventDefault();
        onSelect(subId, profile);
      }}
      onMouseMove={glow}
    >
      <span className="server-tile">
        {look.flag ? <img className="server-flag" src={look.flag} alt="" width={28} height={21} loading="lazy" /> : <KindGlyph kind={look.kind} size={18} />}
      </span>
      <span className="server-main">
        <span className="server-name-line">
          <span className="server-name">{look.name}</span>
          <span className="badge">{look.protocol}</span>
          <span className="badge badge--dim">JSON</span>
        </span>
        <span className="server-meta">
          <span className="server-transport">{look.transport}</span>
          <span className="server-addr">{look.address}</span>
        </span>
      </span>
      <button
        type="button"
        className="latency"
        data-quality={quality ?? undefined}
        title="Проверить пинг"
        data-testid="latency"
        onClick={(e) => {
          e.stopPropagation();
          onPing(subId, profile.name);
        }}
      >
        {entry?.state === 'measuring' ? (
          MEASURING_ICON
        ) : entry?.state === 'done' && entry.ms != null ? (
          <>{entry.ms}<small>ms</small></>
        ) : (
          '—'
        )}
      </button>
    </div>
  );
});
