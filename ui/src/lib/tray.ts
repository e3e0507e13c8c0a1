// The popup's view of the connection, rebuilt from status answers and tray events only.
import { countryFromName, flagAssetPath, serverCountryCode, stripLeadingEmoji } from './names';
import type { CoreState } from '../api/types';

export type PopupState = CoreState;

export function stateFromTrayCode(code: unknown): PopupState {
  switch (code) {
    case 1: return 'connecting';
    case 2: return 'connected';
    case 3: return 'error';
    default: return 'disconnected';
  }
}

export function popupStateOf(state: unknown): PopupState {
  return state === 'connected' || state === 'connecting' || state === 'error' ? state : 'disconnected';
}

export const POPUP_TEXTS: Record<PopupState, { status: string; button: string }> = {
  disconnected: { status: 'Отключено', button: 'Подключить' },
  connecting: { status: 'Подключение…', button: 'Отключить' },
  connected: { status: 'Защищено', button: 'Отключить' },
  error: { status: 'Ошибка подключения', button: 'Подключить' },
};

export interface ShownServer {
  text: string;
  flag: string | null;
  code: string;
}

export function shownServer(state: PopupState, profileName: string | null, remembered: string | null): ShownServer {
  const live = state === 'connected' || state === 'connecting';
  const n = live && profileName ? profileName : remembered ? remembered : 'Выберите сервер';
  return { text: stripLeadingEmoji(n), flag: flagAssetPath(serverCountryCode(n)), code: countryFromName(n) };
}
