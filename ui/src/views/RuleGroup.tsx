import { useState } from 'react';
import { Plus, X } from 'lucide-react';
import type { RouteMode } from '../lib/routing';

export interface RuleGroupProps {
  title: string;
  accent: RouteMode;
  entries: readonly string[];
  onAdd: (text: string) => void;
  onRemove: (entry: string) => void;
  placeholder: string;
}

export function RuleGroup({ title, accent, entries, onAdd, onRemove, placeholder }: RuleGroupProps) {
  const [text, setText] = useState('');
  const submit = () => {
    const t = text.trim();
    if (t === '' || entries.includes(t)) return;
    onAdd(t);
    setText('');
  };
  return (
    <div className={`rule-group rule-group--${accent}`} data-testid={`rules-${accent}`}>
      <div className="rule-head">
        <span className="rule-dot" />
        <span className="rule-title">{title}</span>
        <span className="rule-count">{entries.length}</span>
      </div>
      <div className="rule-chips">
        {entries.length === 0 && <span className="rule-empty">Пусто</span>}
        {entries.map((e) => (
          <span className="rule-chip" key={e}>
            <span className="rule-chip-text">{e}</span>
            <button type="button" className="rule-chip-x" aria-label="Удалить" title="Удалить" onClick={() => onRemove(e)}>
              <X size={12} />
            </button>
          </span>
        ))}
      </div>
      <div className="rule-input">
        <input
          value={text}
          placeholder={placeholder}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') submit();
          }}
        />
        <button type="button" className="icon-btn" aria-label="Добавить правило" onClick={submit}>
          <Plus size={15} />
        </button>
      </div>
    </div>
  );
}
