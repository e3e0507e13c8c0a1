import { useState } from 'react';
import { X } from 'lucide-react';
import { DropdownSelect } from './DropdownSelect';
import { SourceIcon } from './SourceIcon';
import { INTERVAL_CHOICES, editResult, type SubscriptionEdit } from '../lib/servers';
import type { Subscription } from '../api/types';

export function SubscriptionEditDialog({ sub, onClose, onSave }: { sub: Subscription; onClose: () => void; onSave: (e: SubscriptionEdit) => void }) {
  const [title, setTitle] = useState(sub.title);
  const [interval, setInterval_] = useState(String(sub.updateInterval ?? 0));
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-sheet glass-panel" role="dialog" aria-label="Изменить подписку">
        <div className="modal-head">
          <h3>Изменить подписку</h3>
          <button type="button" className="icon-btn" aria-label="Закрыть" onClick={onClose}><X size={14} /></button>
        </div>
        <label className="field">
          <span className="field-label">Название бренда</span>
          <input className="text-input" value={title} placeholder="Название подписки" onChange={(e) => setTitle(e.target.value)} />
        </label>
        <div className="field field--row">
          <span className="field-label">Автообновление</span>
          <DropdownSelect value={interval} onChange={setInterval_} options={INTERVAL_CHOICES} minWidth={190} />
        </div>
        {sub.url && (
          <div className="field">
            <span className="field-label">Источник</span>
            <span className="source-line"><SourceIcon source={sub.source} size={13} /> <span className="source-url">{sub.url}</span></span>
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="btn btn-ghost" onClick={onClose}>Отмена</button>
          <button type="button" className="btn btn-accent" onClick={() => onSave(editResult(sub.title, title, interval))}>Сохранить</button>
        </div>
      </div>
    </div>
  );
}
