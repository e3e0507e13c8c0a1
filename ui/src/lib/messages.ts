// The main window's messages: the error line and the storage notices.
import { useCallback, useState } from 'react';

export interface Messages {
  errorBar: string | null;
  setErrorBar: (text: string | null) => void;
  /** Each text once, in the order they came. */
  notices: string[];
  addNotice: (text: string) => void;
  clearNotices: () => void;
}

export function useMessages(): Messages {
  const [errorBar, setErrorBar] = useState<string | null>(null);
  const [notices, setNotices] = useState<string[]>([]);
  const addNotice = useCallback((text: string) => setNotices((n) => (n.includes(text) ? n : [...n, text])), []);
  const clearNotices = useCallback(() => setNotices([]), []);
  return { errorBar, setErrorBar, notices, addNotice, clearNotices };
}
