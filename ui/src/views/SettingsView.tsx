import type { ReactNode } from 'react';
import { motion } from 'motion/react';
import {
  Activity, Archive, ArrowUpDown, Blend, Droplet, Feather, Fingerprint, Gauge, Globe, Languages,
  LayoutDashboard, Layers, Lock, MemoryStick, Minimize2, MonitorOff, Network, Palette, Plug, Power, Radar,
  RefreshCw, RotateCcw, Route, ScrollText, Scissors, ShieldCheck, Shuffle, SunMoon, Timer, Waves, Zap,
} from 'lucide-react';
import { DropdownSelect } from '../components/DropdownSelect';
import { Toggle } from '../components/Toggle';
import { ACCENT_SWATCHES, type SetSetting, type UiSettings } from '../lib/settings';
import type { UpdateInfo } from '../api/types';
import { AboutRow } from './AboutRow';

type Choices = readonly (readonly [string, string])[];

export interface SettingsViewProps {
  settings: UiSettings;
  setSetting: SetSetting;
  checkUpdate: () => Promise<UpdateInfo | null>;
}

function handleGlow(e: React.MouseEvent<HTMLElement>) {
  const r = e.currentTarget.getBoundingClientRect();
  e.currentTarget.style.setProperty('--mx', `${((e.clientX - r.left) / r.width) * 100}%`);
  e.currentTarget.style.setProperty('--my', `${((e.clientY - r.top) / r.height) * 100}%`);
}

function Row({ icon, title, sub, children }: { icon: ReactNode; title: string; sub?: string; children: ReactNode }) {
  return (
    <div className="set-row" onMouseMove={handleGlow}>
      <span className="set-icon">{icon}</span>
      <div className="set-text">
        <div className="set-title">{title}</div>
        {sub && <div className="set-sub">{sub}</div>}
      </div>
      <div className="set-control">{children}</div>
    </div>
  );
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <motion.section
      className="set-group glass-panel"
      aria-label={title}
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3, ease: [0.16, 1, 0.3, 1] }}
    >
      <h2 className="set-group-title">{title}</h2>
      <div className="set-rows">{children}</div>
    </motion.section>
  );
}

const THEMES: Choices = [['auto', 'Авто'], ['dark', 'Тёмная'], ['light', 'Светлая']];
const STYLES: Choices = [['classic', 'Классический'], ['compact', 'Компактный']];
const LANGUAGES: Choices = [['system', 'Как в системе'], ['ru', 'Русский'], ['en', 'English']];
const PROTOCOLS: Choices = [['auto', 'Авто'], ['vless', 'VLESS'], ['hysteria2', 'Hysteria2']];
const DNS_REMOTE: Choices = [['doh-cf', 'Cloudflare (DoH)'], ['doh-google', 'Google (DoH)'], ['dot-cf', 'Cloudflare (DoT)']];
const DNS_LOCAL: Choices = [['yandex', 'Яндекс (DoH)'], ['system', 'Системный']];
const FRAG_MODES: Choices = [['tlshello', 'TLS Hello'], ['1-3', 'Пакеты 1-3'], ['all', 'Все пакеты']];
const PING_METHODS: Choices = [['tcp', 'TCP (рекомендуется)'], ['icmp', 'ICMP (системный)'], ['url', 'URL (через тоннель)']];
const SORT_ORDERS: Choices = [['none', 'Авто'], ['ping', 'По пингу'], ['name', 'По имени']];
const UPDATE_INTERVALS: Choices = [['12', '12 часов'], ['24', '1 день'], ['72', '3 дня'], ['168', 'Неделя']];
const LOG_LEVELS: Choices = [['error', 'Ошибки'], ['warn', 'Предупреждения'], ['info', 'Инфо'], ['debug', 'Отладка']];

export function SettingsView({ settings: s, setSetting, checkUpdate }: SettingsViewProps) {
  const sw = (key: { [K in keyof UiSettings]: UiSettings[K] extends boolean ? K : never }[keyof UiSettings], title: string) => (
    <Toggle checked={Boolean(s[key])} onChange={(on) => setSetting(key, on)} label={title} />
  );
  const dd = <K extends keyof UiSettings>(key: K, choices: Choices) => (
    <DropdownSelect value={String(s[key])} options={choices} onChange={(v) => setSetting(key, v as UiSettings[K])} />
  );
  const ic = (Icon: typeof Palette) => <Icon size={17} strokeWidth={1.8} />;

  return (
    <div className="view settings-view">
      <header className="view-head">
        <h1>Настройки</h1>
        <p>Внешний вид, подключение, DNS, обход блокировок и безопасность</p>
      </header>
      <div className="set-groups">
        <Group title="Оформление">
          <Row icon={ic(SunMoon)} title="Тема">{dd('theme', THEMES)}</Row>
          <Row icon={ic(LayoutDashboard)} title="Стиль подключения">{dd('connectionStyle', STYLES)}</Row>
          <Row icon={ic(Languages)} title="Язык">{dd('language', LANGUAGES)}</Row>
          <Row icon={ic(Palette)} title="Акцент" sub="Цвет интерфейса под бренд">
            <div className="swatches" role="radiogroup" aria-label="Акцент">
              {ACCENT_SWATCHES.map(([value, label]) => (
                <button
                  type="button"
                  key={label}
                  role="radio"
                  aria-checked={s.accent === value}
                  aria-label={label}
                  title={label}
                  className={`swatch${s.accent === value ? ' is-current' : ''}`}
                  style={{ background: value || 'linear-gradient(135deg, #fbfbfc, #d7dade)' }}
                  onClick={() => setSetting('accent', value)}
                />
              ))}
            </div>
          </Row>
          <Row icon={ic(Droplet)} title="Прозрачность окна" sub="Полупрозрачный фон (acrylic)">{sw('transparency', 'Прозрачность окна')}</Row>
          <Row icon={ic(Minimize2)} title="Запускать свёрнутым в трей">{sw('startMinimized', 'Запускать свёрнутым в трей')}</Row>
        </Group>

        <Group title="Подключение">
          <Row icon={ic(Power)} title="Автозапуск с системой">{sw('autostart', 'Автозапуск с системой')}</Row>
          <Row icon={ic(Plug)} title="Автоподключение при старте">{sw('autoconnect', 'Автоподключение при старте')}</Row>
          <Row icon={ic(RefreshCw)} title="Переподключение при сбое">{sw('reconnect', 'Переподключение при сбое')}</Row>
          <Row icon={ic(ShieldCheck)} title="Kill-switch" sub="Блокировать трафик при разрыве туннеля">{sw('killswitch', 'Kill-switch')}</Row>
          <Row icon={ic(Network)} title="Режим TUN" sub="Системный туннель для всех приложений">{sw('tunMode', 'Режим TUN')}</Row>
          <Row icon={ic(Layers)} title="Протокол по умолчанию">{dd('protocol', PROTOCOLS)}</Row>
        </Group>

        <Group title="DNS">
          <Row icon={ic(Globe)} title="Удалённый DNS" sub="Через туннель">{dd('dnsRemote', DNS_REMOTE)}</Row>
          <Row icon={ic(Route)} title="Локальный DNS" sub="Прямой, для РФ-ресурсов">{dd('dnsDomestic', DNS_LOCAL)}</Row>
          <Row icon={ic(Blend)} title="FakeDNS" sub="Виртуальные IP для полного перехвата">{sw('fakeDns', 'FakeDNS')}</Row>
        </Group>

        <Group title="Обход блокировок (DPI)">
          <Row icon={ic(Scissors)} title="Фрагментация TLS" sub="Резать ClientHello против DPI">{sw('fragment', 'Фрагментация TLS')}</Row>
          {s.fragment && <Row icon={ic(Shuffle)} title="Режим фрагментации">{dd('fragMode', FRAG_MODES)}</Row>}
          <Row icon={ic(Waves)} title="Шумовые пакеты (noises)" sub="Случайные UDP перед handshake">{sw('noises', 'Шумовые пакеты (noises)')}</Row>
          <Row icon={ic(Radar)} title="DoH-резолв адреса сервера" sub="Обход подмены DNS провайдером">{sw('dohResolve', 'DoH-резолв адреса сервера')}</Row>
          <Row icon={ic(Zap)} title="Мультиплексирование (mux)">{sw('mux', 'Мультиплексирование (mux)')}</Row>
        </Group>

        <Group title="Серверы и пинг">
          <Row icon={ic(Gauge)} title="Метод пинга" sub="Как замеряется задержка">{dd('pingMethod', PING_METHODS)}</Row>
          <Row icon={ic(ArrowUpDown)} title="Сортировка серверов">{dd('sortOrder', SORT_ORDERS)}</Row>
          <Row icon={ic(Activity)} title="Пинг при обновлении">{sw('pingOnUpdate', 'Пинг при обновлении')}</Row>
          <Row icon={ic(Timer)} title="Автообновление подписки">{dd('updateInterval', UPDATE_INTERVALS)}</Row>
        </Group>

        <Group title="Производительность">
          <Row icon={ic(Feather)} title="Лёгкий режим" sub="Меньше памяти в фоне">{sw('lightweight', 'Лёгкий режим')}</Row>
          <Row icon={ic(MonitorOff)} title="Разрыв при блокировке экрана">{sw('disconnectOnLock', 'Разрыв при блокировке экрана')}</Row>
          <Row icon={ic(MemoryStick)} title="Мониторинг памяти на главном">{sw('memMonitor', 'Мониторинг памяти на главном')}</Row>
          <Row icon={ic(ScrollText)} title="Уровень логов">{dd('logLevel', LOG_LEVELS)}</Row>
        </Group>

        <Group title="Безопасность и данные">
          <Row icon={ic(Fingerprint)} title="Привязка к устройству (HWID)" sub="Защита от шеринга подписки">{sw('hwid', 'Привязка к устройству (HWID)')}</Row>
          <Row icon={ic(Lock)} title="Шифровать конфиги на диске">{sw('encryptConfig', 'Шифровать конфиги на диске')}</Row>
          <Row icon={ic(Archive)} title="Резервная копия" sub="Экспорт/импорт настроек и подписок">
            <button type="button" className="btn btn-ghost">Сделать бэкап</button>
          </Row>
          <Row icon={ic(RotateCcw)} title="Сбросить настройки">
            <button type="button" className="btn btn-danger">Сбросить</button>
          </Row>
        </Group>

        <Group title="О приложении">
          <AboutRow checkUpdate={checkUpdate} />
        </Group>
      </div>
    </div>
  );
}
