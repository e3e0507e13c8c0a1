// The start-up splash: the word mark typed out, the logo, then a fade; once
// it has run, the shell is told the main page is ready.
import { useEffect, useState } from 'react';
import { motion } from 'motion/react';
import { tellShellPageReady } from '../api/shell/page';

const WORD = 'Tesmir';
const LETTER_MS = 80;

export function SplashScreen({ onDone }: { onDone: () => void }) {
  const [typed, setTyped] = useState(0);
  const [logo, setLogo] = useState(false);
  const [fading, setFading] = useState(false);
  useEffect(() => {
    const timers = [
      ...Array.from(WORD, (_, i) => setTimeout(() => setTyped(i + 1), LETTER_MS * (i + 1))),
      setTimeout(() => setLogo(true), LETTER_MS * WORD.length + 200),
      setTimeout(() => setFading(true), 1200),
      setTimeout(() => {
        // The popup's page loads once the splash has run.
        tellShellPageReady();
        onDone();
      }, 1700),
    ];
    return () => timers.forEach(clearTimeout);
  }, [onDone]);
  return (
    <div className={`splash${fading ? ' is-fading' : ''}`} data-testid="splash" aria-hidden="true">
      <div className="splash-inner">
        <motion.div className="splash-logo" initial={{ opacity: 0, y: 14 }} animate={logo ? { opacity: 1, y: 0 } : undefined} transition={{ duration: 0.45, ease: [0.16, 1, 0.3, 1] }}>
          <svg viewBox="0 0 48 48" width="56" height="56">
            <defs>
              <linearGradient id="splash-grad" x1="0" y1="0" x2="1" y2="1">
                <stop offset="0" stopColor="#a9abff" />
                <stop offset="0.46" stopColor="#8b8eff" />
                <stop offset="1" stopColor="#5c60d8" />
              </linearGradient>
            </defs>
            <path d="M24 4 8 10v12c0 10 6.8 18.6 16 22 9.2-3.4 16-12 16-22V10L24 4Z" fill="url(#splash-grad)" />
            <path d="m16.5 24 5.2 5.2L32 18.8" fill="none" stroke="#0a0b0d" strokeWidth="3.4" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
        </motion.div>
        <div className="splash-word">
          {Array.from(WORD).map((ch, i) => (
            <motion.span key={i} initial={{ opacity: 0, y: 8 }} animate={{ opacity: i < typed ? 1 : 0, y: i < typed ? 0 : 8 }} transition={{ delay: 0.08 * i, duration: 0.2 }}>
              {ch}
            </motion.span>
          ))}
        </div>
      </div>
    </div>
  );
}
