import { useState } from 'react';
import { motion } from 'motion/react';
import { Sparkles, X } from 'lucide-react';
import { installUpdate } from '../api/native';
import type { UpdateInfo } from '../api/types';

export function UpdateToast({ info, onDismiss }: { info: UpdateInfo; onDismiss: () => void }) {
  const [installing, setInstalling] = useState(false);
  const notes = typeof info.notes === 'string' ? info.notes.trim() : '';
  const install = async () => {
    setInstalling(true);
    try {
      await installUpdate();
    } catch {
      /* the offer stays; the user may try again */
    } finally {
      setInstalling(false);
    }
  };
  return (
    <motion.div
      className="update-toast glass-panel"
      role="status"
      initial={{ y: 80, opacity: 0 }}
      animate={{ y: 0, opacity: 1 }}
      exit={{ y: 80, opacity: 0 }}
      transition={{ type: 'spring', stiffness: 340, damping: 28 }}
    >
      <span className="update-icon"><Sparkles size={16} /></span>
      <div className="update-text">
        <div className="update-title">Доступно обновление {info.version}</div>
        <div className="update-notes">{notes || 'Новая версия Tesmir готова к установке.'}</div>
      </div>
      <button type="button" className="btn btn-accent btn-sm" disabled={installing} onClick={install}>
        {installing ? 'Обновляю…' : 'Обновить'}
      </button>
      <button type="button" className="icon-btn" title="Позже" aria-label="Позже" disabled={installing} onClick={onDismiss}>
        <X size={14} />
      </button>
    </motion.div>
  );
}
