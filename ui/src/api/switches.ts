// Page address switches. The shell never adds any; they serve the preview and tests.

function query(): URLSearchParams {
  try {
    return new URLSearchParams(globalThis.location?.search ?? '');
  } catch {
    return new URLSearchParams();
  }
}

function queryText(): string {
  try {
    return globalThis.location?.search ?? '';
  } catch {
    return '';
  }
}

/** True when the raw query text contains the given "name=on" fragment. */
export function hasSwitch(fragment: string): boolean {
  return queryText().includes(fragment);
}

export function switchValue(name: string): string | null {
  return query().get(name);
}

export const TRAY_SWITCH = 'tray=on';
export const NATIVE_SWITCH = 'native=on';
export const EMPTY_SWITCH = 'empty=on';
export const PICK_SWITCH = 'pick=on';
/** Starts the preview as connected (main window and popup). */
export const CONNECTED_SWITCH = 'demo=connected';

export type MainView = 'connect' | 'servers' | 'settings' | 'routing';

export function initialView(): MainView {
  const v = switchValue('view');
  return v === 'servers' || v === 'settings' || v === 'routing' ? v : 'connect';
}
