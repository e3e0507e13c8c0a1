import { shellBridge } from '../bridge';

export function invoke<T>(cmd: string, args?: object): Promise<T> {
  return shellBridge().invoke(cmd, args) as Promise<T>;
}
