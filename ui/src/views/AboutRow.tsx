import { useState } from 'react';
import { Info, RefreshCw } from 'lucide-react';
import type { UpdateInfo } from '../api/types';

// Put in by the build from the program's own version.
declare const __TESMIR_VERSION__: string;
export const APP_VERSION = __TESMIR_VERSION__;

export function AboutRow({ checkUpdate }: { checkUpdate: () => Promise<UpdateInfo | null> }) {
  const [checking, setChecking] = useState(false);
  const [line, setLine] = useState(`Версия ${APP_VERSION}`);
  const run = async () => {
    setChecking(true);
    try {
      const info = await checkUpdate();
      setLine(info ? `Доступна версия ${info.version}` : 'Установлена актуальная версия');
    } catch {
      setLine('Не удалось проверить');
    } finally {
      setChecking(false);
    }
  };
  return (
    <div className="set-row">
      <span className="set-icon"><Info size={17} /></span>
      <div className="set-text">
        <div className="set-title">Tesmir</div>
        <div className="set-sub" data-testid="about-line">{line}</div>
      </div>
      <div className="set-control">
        <button type="button" className="btn btn-ghost" disabled={checking} onClick={run}>
          <RefreshCw size={14} className={checking ? 'spin' : undefined} />
          {checking ? 'Проверяю…' : 'Проверить обновления'}
        </button>
      </div>
    </div>
  );
}
