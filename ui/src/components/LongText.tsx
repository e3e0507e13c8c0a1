// One line of text that, when it does not fit, opens to show itself whole,
// wrapped and selectable for copying.
import { useLayoutEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronUp } from 'lucide-react';

export function LongText({ text, className, testId }: { text: string; className?: string; testId?: string }) {
  const [open, setOpen] = useState(false);
  const [cut, setCut] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);
  // A new text comes closed.
  const [openedText, setOpenedText] = useState(text);
  if (openedText !== text) {
    setOpenedText(text);
    setOpen(false);
  }
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || open) return;
    const measure = () => setCut(el.scrollWidth > el.clientWidth + 1);
    measure();
    const watch = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    watch?.observe(el);
    return () => watch?.disconnect();
  }, [text, open]);
  return (
    <div className={`long-text${open ? ' is-open' : ''}${className ? ` ${className}` : ''}`} data-testid={testId} title={open ? undefined : text}>
      <span ref={ref} className="long-text-body">{text}</span>
      {(cut || open) && (
        <button
          type="button"
          className="long-text-toggle"
          aria-expanded={open}
          aria-label={open ? 'Свернуть' : 'Показать полностью'}
          title={open ? 'Свернуть' : 'Показать полностью'}
          onClick={() => setOpen((o) => !o)}
        >
          {open ? <ChevronUp size={14} /> : <ChevronDown size={14} />}
        </button>
      )}
    </div>
  );
}
