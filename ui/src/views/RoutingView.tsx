import { useMemo, useState } from 'react';
import { motion } from 'motion/react';
import { Globe2, Plus, Sparkles, Trash2, MapPin } from 'lucide-react';
import { hasSwitch, PICK_SWITCH } from '../api/switches';
import {
  addApp, addRule, avatarClass, INITIAL_APPS, INITIAL_RULES, monogram, removeRule,
  type RouteMode, type RoutingApp,
} from '../lib/routing';
import { AppPickerDialog } from './AppPickerDialog';
import { RuleGroup } from './RuleGroup';

type Mode = 'global' | 'smart' | 'ru-direct';

const MODES: { value: Mode; title: string; line: string; icon: typeof Globe2 }[] = [
  { value: 'global', title: 'Глобальный', line: 'Весь трафик через VPN', icon: Globe2 },
  { value: 'smart', title: 'Умный', line: 'По правилам и приложениям', icon: Sparkles },
  { value: 'ru-direct', title: 'РФ напрямую', line: 'Российские ресурсы в обход', icon: MapPin },
];

const ROUTES: [RouteMode, string][] = [['vpn', 'VPN'], ['direct', 'Прямую'], ['block', 'Блок']];

export function RoutingView() {
  const [mode, setMode] = useState<Mode>('smart');
  const [apps, setApps] = useState<RoutingApp[]>(() => INITIAL_APPS.map((a) => ({ ...a })));
  const [picking, setPicking] = useState(() => hasSwitch(PICK_SWITCH));
  const [vpnRules, setVpnRules] = useState<string[]>(() => [...INITIAL_RULES.vpn]);
  const [directRules, setDirectRules] = useState<string[]>(() => [...INITIAL_RULES.direct]);
  const [blockRules, setBlockRules] = useState<string[]>(() => [...INITIAL_RULES.block]);
  const taken = useMemo(() => new Set(apps.map((a) => a.name.toLowerCase())), [apps]);
  const smart = mode === 'smart';

  return (
    <div className="view routing-view">
      <header className="view-head">
        <h1>Маршрутизация</h1>
        <p>Куда направлять трафик: VPN, напрямую или блокировать</p>
      </header>

      <section className="glass-panel route-section" aria-label="Режим">
        <h2 className="set-group-title">Режим</h2>
        <div className="mode-segments" role="radiogroup" aria-label="Режим">
          {MODES.map(({ value, title, line, icon: Icon }) => (
            <button
              type="button"
              key={value}
              role="radio"
              aria-checked={mode === value}
              className={`mode-seg${mode === value ? ' is-on' : ''}`}
              onClick={() => setMode(value)}
            >
              {mode === value && <motion.span layoutId="mode-seg-glow" className="mode-seg-glow" transition={{ type: 'spring', stiffness: 520, damping: 34, mass: 0.8 }} />}
              <Icon size={18} strokeWidth={1.8} className="mode-seg-icon" />
              <span className="mode-seg-title">{title}</span>
              <span className="mode-seg-line">{line}</span>
            </button>
          ))}
        </div>
      </section>

      <section className="glass-panel route-section" aria-label="Приложения — пер-процессная маршрутизация">
        <div className="section-head">
          <h2 className="set-group-title">Приложения — пер-процессная маршрутизация</h2>
          <button type="button" className="btn btn-ghost btn-sm" disabled={!smart} onClick={() => setPicking(true)}>
            <Plus size={14} /> Добавить
          </button>
        </div>
        {!smart && <p className="route-note">Пер-процессные правила работают в режиме «Умный».</p>}
        <div className={`app-rows${smart ? '' : ' is-dimmed'}`} data-testid="app-rows">
          {apps.map((a) => (
            <div className="app-row" key={a.id} data-testid="app-row">
              <span className={`av ${avatarClass(a.name)}`}>{monogram(a.name)}</span>
              <div className="app-text">
                <div className="app-name">{a.name}</div>
                {a.path && <div className="app-path">{a.path}</div>}
              </div>
              <div className="route-choice" role="radiogroup" aria-label={a.name}>
                {ROUTES.map(([value, label]) => (
                  <button
                    type="button"
                    key={value}
                    role="radio"
                    aria-checked={a.mode === value}
                    className={`route-opt route-opt--${value}${a.mode === value ? ' is-on' : ''}`}
                    onClick={() => setApps((list) => list.map((x) => (x.id === a.id ? { ...x, mode: value } : x)))}
                  >
                    {label}
                  </button>
                ))}
              </div>
              <button
                type="button"
                className="icon-btn icon-btn--danger"
                title="Убрать"
                aria-label="Убрать"
                onClick={() => setApps((list) => list.filter((x) => x.id !== a.id))}
              >
                <Trash2 size={15} />
              </button>
            </div>
          ))}
        </div>
        <button type="button" className="app-add-row" onClick={() => setPicking(true)}>
          <span className="app-add-plus"><Plus size={16} /></span>
          Добавить приложение или процесс
        </button>
      </section>

      <section className="glass-panel route-section" aria-label="Правила по доменам и гео">
        <h2 className="set-group-title">Правила по доменам и гео</h2>
        <div className="rule-groups">
          <RuleGroup title="Через VPN" accent="vpn" entries={vpnRules} placeholder="домен или geosite:..."
            onAdd={(t) => setVpnRules((l) => addRule(l, t))} onRemove={(e) => setVpnRules((l) => removeRule(l, e))} />
          <RuleGroup title="Напрямую" accent="direct" entries={directRules} placeholder="домен или geoip:ru"
            onAdd={(t) => setDirectRules((l) => addRule(l, t))} onRemove={(e) => setDirectRules((l) => removeRule(l, e))} />
          <RuleGroup title="Блокировать" accent="block" entries={blockRules} placeholder="реклама, трекеры..."
            onAdd={(t) => setBlockRules((l) => addRule(l, t))} onRemove={(e) => setBlockRules((l) => removeRule(l, e))} />
        </div>
      </section>

      {picking && (
        <AppPickerDialog
          taken={taken}
          onClose={() => setPicking(false)}
          onPick={(name, path) => {
            setApps((list) => addApp(list, name, path));
            setPicking(false);
          }}
        />
      )}
    </div>
  );
}
