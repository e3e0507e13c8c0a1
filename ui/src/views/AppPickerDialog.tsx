import { useState } from 'react';
import { motion } from 'motion/react';
import { Activity, FolderOpen, Search, X } from 'lucide-react';
import { appNameFromPath, avatarClass, monogram, pickablePrograms } from '../lib/routing';

export interface AppPickerDialogProps {
  taken: ReadonlySet<string>;
  onClose: () => void;
  onPick: (name: string, path: string) => void;
}

export function AppPickerDialog({ taken, onClose, onPick }: AppPickerDialogProps) {
  const [tab, setTab] = useState<'running' | 'path'>('running');
  const [search, setSearch] = useState('');
  const [path, setPath] = useState('');
  const programs = pickablePrograms(taken, search);
  const addPath = () => {
    const p = path.trim();
    if (p === '') return;
    onPick(appNameFromPath(p), p);
  };
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <motion.div
        className="modal-sheet glass-panel picker"
        role="dialog"
        aria-modal="true"
        aria-label="Добавить приложение"
        initial={{ opacity: 0, y: 14, scale: 0.98 }}
        animate={{ opacity: 1, y: 0, scale: 1 }}
        transition={{ duration: 0.28, ease: [0.16, 1, 0.3, 1] }}
      >
        <div className="modal-head">
          <h3>Добавить приложение</h3>
          <button type="button" className="icon-btn" aria-label="Закрыть" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="seg seg--tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'running'} className={tab === 'running' ? 'is-on' : ''} onClick={() => setTab('running')}>
            <Activity size={14} /> Запущенные
          </button>
          <button type="button" role="tab" aria-selected={tab === 'path'} className={tab === 'path' ? 'is-on' : ''} onClick={() => setTab('path')}>
            <FolderOpen size={14} /> Указать путь
          </button>
        </div>
        {tab === 'running' ? (
          <div className="picker-body">
            <label className="search-field">
              <Search size={15} />
              <input autoFocus value={search} placeholder="Поиск процесса…" onChange={(e) => setSearch(e.target.value)} />
            </label>
            <div className="picker-list">
              {programs.length === 0 && <div className="picker-empty">Все процессы уже добавлены</div>}
              {programs.map((p) => (
                <button type="button" key={p.name} className="picker-item" onClick={() => onPick(p.name, p.path)}>
                  <span className={`av ${avatarClass(p.name)}`}>{monogram(p.name)}</span>
                  <span className="picker-item-text">
                    <span className="picker-item-name">{p.name}</span>
                    <span className="picker-item-path">{p.path}</span>
                  </span>
                </button>
              ))}
            </div>
          </div>
        ) : (
          <div className="picker-body">
            <label className="field-label" htmlFor="picker-path">Путь к .exe</label>
            <div className="path-row">
              <input
                id="picker-path"
                autoFocus
                value={path}
                placeholder="C:\Program Files\App\app.exe"
                onChange={(e) => setPath(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') addPath();
                }}
              />
              <button type="button" className="btn btn-ghost" title="Обзор (в приложении)">
                <FolderOpen size={14} /> Обзор
              </button>
            </div>
            <p className="hint">
              Выберите исполняемый файл приложения. В установленном приложении откроется системный выбор файла; здесь можно вставить путь вручную.
            </p>
            <div className="modal-actions">
              <button type="button" className="btn btn-ghost" onClick={onClose}>Отмена</button>
              <button type="button" className="btn btn-accent" disabled={path.trim() === ''} onClick={addPath}>Добавить</button>
            </div>
          </div>
        )}
      </motion.div>
    </div>
  );
}
