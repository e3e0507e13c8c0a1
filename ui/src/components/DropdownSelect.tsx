import { useEffect, useLayoutEffect, useRef, useState } from 'react';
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
  /** Opened above the button: there was no room for it below. */
  up: boolean;
}

/**
 * The list opens under the button, right-aligned to it, and stays inside the
 * window; a list that would not fit below opens above the button when there
 * is more room there.
 */
export function placeMenu(
  button: { top: number; bottom: number; right: number; width: number },
  minWidth: number,
  viewport: { width: number; height: number },
  menuHeight = 0,
): MenuPlacement {
  const width = Math.max(button.width, minWidth);
  const left = Math.max(8, Math.min(button.right - width, viewport.width - width - 8));
  const below = viewport.height - 8 - (button.bottom + 6);
  const above = button.top - 6 - 8;
  if (menuHeight > 0 && menuHeight > below && above > below) {
    return { top: Math.max(8, button.top - 6 - menuHeight), left, width, up: true };
  }
  return { top: Math.min(button.bottom + 6, viewport.height - 8), left, width, up: false };
}

const samePlace = (a: MenuPlacement, b: MenuPlacement) =>
  a.top === b.top && a.left === b.left && a.width === b.width && a.up === b.up;

export function DropdownSelect({ value, onChange, options, minWidth = 170 }: DropdownSelectProps) {
  const [open, setOpen] = useState(false);
  // Where the open list stands, and the element it is drawn into.
  const [place, setPlace] = useState<{ at: MenuPlacement; host: Element } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const current = options.find(([v]) => v === value);

  // Placed before it is painted: first under the button, then, once the
  // list is drawn (a new place) and its height known, wherever it fits.
  useLayoutEffect(() => {
    if (!open) {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the place is measured from the drawn button and list
      setPlace(null);
      return;
    }
    const button = buttonRef.current;
    if (!button) return;
    const at = placeMenu(button.getBoundingClientRect(), minWidth, { width: window.innerWidth, height: window.innerHeight }, menuRef.current?.offsetHeight ?? 0);
    // Inside the frame the list takes the theme and the accent.
    const host = button.closest('.app-frame') ?? document.body;
    setPlace((old) => (old && old.host === host && samePlace(old.at, at) ? old : { at, host }));
  }, [open, place, minWidth, options]);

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
            className={`dd-menu${place.at.up ? ' is-up' : ''}`}
            role="listbox"
            style={{ top: place.at.top, left: place.at.left, width: place.at.width }}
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
          place.host,
        )}
    </>
  );
}
