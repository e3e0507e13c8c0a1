import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Check, ChevronDown } from 'lucide-react';

export interface DropdownSelectProps {
  value: string;
  onChange: (value: string) => void;
  options: readonly (readonly [string, string])[];
  minWidth?: number;
}

export interface MenuPlacement {
  top: number;
  left: number;
  width: number;
}

/** The list opens under the button, right-aligned to it, and stays inside the window. */
export function placeMenu(
  button: { bottom: number; right: number; width: number },
  minWidth: number,
  viewport: { width: number; height: number },
): MenuPlacement {
  const width = Math.max(button.width, minWidth);
  const top = Math.min(button.bottom + 6, viewport.height - 8);
  const left = Math.max(8, Math.min(button.right - width, viewport.width - width - 8));
  return { top, left, width };
}

export function DropdownSelect({ value, onChange, options, minWidth = 170 }: DropdownSelectProps) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<MenuPlacement | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const current = options.find(([v]) => v === value);

  const measure = useCallback(() => {
    const r = buttonRef.current?.getBoundingClientRect();
    if (r) setPlace(placeMenu(r, minWidth, { width: window.innerWidth, height: window.innerHeight }));
  }, [minWidth]);

  useLayoutEffect(() => {
    if (open) measure();
  }, [open, measure]);

  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (buttonRef.current?.contains(t) || menuRef.current?.contains(t)) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    window.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
    };
  }, [open]);

  return (
    <>
      <button
        type="button"
        ref={buttonRef}
        className={`dd-button${open ? ' is-open' : ''}`}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="dd-label">{current ? current[1] : ''}</span>
        <ChevronDown size={15} className="dd-chevron" />
      </button>
      {open && place &&
        createPortal(
          <div
            ref={menuRef}
            className="dd-menu"
            role="listbox"
            style={{ top: place.top, left: place.left, width: place.width }}
          >
            {options.map(([v, label]) => (
              <button
                type="button"
                role="option"
                aria-selected={v === value}
                key={v}
                className={`dd-option${v === value ? ' is-current' : ''}`}
                onClick={() => {
                  onChange(v);
                  setOpen(false);
                }}
              >
                <span>{label}</span>
                {v === value && <Check size={15} />}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
