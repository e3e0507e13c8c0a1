import { shellBridge } from '../bridge';

export function listen<T>(event: string, cb: (payload: T) => void): Promise<() => void> {
  return shellBridge().listen(event, (p) => cb(p as T));
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return payload === undefined ? shellBridge().emit(event) : shellBridge().emit(event, payload);
}
