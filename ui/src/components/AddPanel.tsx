import { useRef, useState } from 'react';
import { ClipboardPaste, QrCode } from 'lucide-react';
import { errorText } from '../api/bridge';
import { readClipboardText } from '../api/native';
import { decodeQrImage } from '../lib/qr';

export function AddPanel({ onAdd, autoFocus }: { onAdd: (text: string, source: string) => Promise<void>; autoFocus?: boolean }) {
  const [text, setText] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busy = useRef(false);
  const fileRef = useRef<HTMLInputElement>(null);

  const submit = async (value: string, source: string) => {
    const t = value.trim();
    if (t === '' || busy.current) return;
    busy.current = true;
    setWorking(true);
    setError(null);
    try {
      await onAdd(t, source);
      setText('');
    } catch (e) {
      setError(errorText(e));
    } finally {
      busy.current = false;
      setWorking(false);
    }
  };

  return (
    <div className="add-panel">
      <textarea
        className="add-field"
        rows={2}
        autoFocus={autoFocus}
        value={text}
        placeholder="Вставьте ссылку подписки, vless:// или JSON"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) void submit(text, 'manual');
        }}
      />
      <div className="add-actions">
        <button
          type="button"
          className="chip-btn"
          onClick={async () => {
            const clip = (await readClipboardText()).trim();
            if (!clip) return setError('Буфер обмена пуст');
            setText(clip);
            await submit(clip, 'clipboard');
          }}
        >
          <ClipboardPaste size={14} /> Из буфера
        </button>
        <button type="button" className="chip-btn" onClick={() => fileRef.current?.click()}>
          <QrCode size={14} /> QR-код
        </button>
        <input
          ref={fileRef}
          type="file"
          accept="image/*"
          hidden
          onChange={async (e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (!file) return;
            setError(null);
            const found = await decodeQrImage(file).catch(() => undefined);
            if (found === undefined) return;
            if (!found) return setError('QR-код не распознан');
            setText(found);
            await submit(found, 'qr');
          }}
        />
        <span className="add-spacer" />
        <button type="button" className="btn btn-accent" disabled={working || text.trim() === ''} onClick={() => submit(text, 'manual')}>
          {working ? 'Добавляю…' : 'Добавить'}
        </button>
      </div>
      {error && <div className="add-error" role="alert">{error}</div>}
    </div>
  );
}
