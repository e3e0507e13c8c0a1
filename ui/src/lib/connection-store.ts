// The main window's connection, kept outside its views: the status, the
// commands under way and the time connected, with what follows a change of
// status (the tray's line, a notification, the poll while connected) done
// here where the status changes. Views read it with `useSyncExternalStore`.
import { useSyncExternalStore } from 'react';
import { getApi } from '../api/api';
import { errorText, isInShell } from '../api/bridge';
import { sendNotification, updateTray } from '../api/native';
import type { CoreStatus, Profile, ServerSelection } from '../api/types';
import { isLive, notificationFor, sameStatus, trayLabel } from './connection';

export interface ConnectionState {
  status: CoreStatus;
  /** A connect or disconnect is under way. */
  busy: boolean;
  /** When the status last became connected; null while it is not. */
  connectedSince: number | null;
}

export interface ConnectionShell {
  connect(profile: Profile): Promise<CoreStatus>;
  disconnect(): Promise<CoreStatus>;
  status(): Promise<CoreStatus>;
  updateTray(state: CoreStatus['state'], label: string): Promise<void>;
  /** Absent outside the shell, where the page sends no notifications. */
  notify?: (body: string) => void;
  /** The error line of a failed command, or null to clear it when a command starts. */
  showError(text: string | null): void;
  errorText(e: unknown): string;
  now?: () => number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export const POLL_MS = 2500;

export class ConnectionStore {
  private state: ConnectionState = { status: { state: 'disconnected' }, busy: false, connectedSince: null };
  private listeners = new Set<() => void>();
  private busyCount = 0;
  private profile: Profile | null = null;
  private selection: ServerSelection | null = null;
  private trayShown: string | null = null;
  private notified: string | null = null;
  private poll: unknown = null;
  /** Answers to status questions asked before the last `stop` are dropped… */
  private generation = 0;
  /** …and a poll's answers once the connection it was started for is over. */
  private polls = 0;
  private running = false;
  private readonly now: () => number;
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;

  constructor(private readonly shell: ConnectionShell) {
    this.now = shell.now ?? Date.now;
    this.setTimer = shell.setTimer ?? ((run, ms) => setInterval(run, ms));
    this.clearTimer = shell.clearTimer ?? ((t) => clearInterval(t as ReturnType<typeof setInterval>));
  }

  getState = (): ConnectionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Tells the tray the status, asks native code for the real one, and polls while connected. Gives the stop. */
  start(): () => void {
    this.running = true;
    const generation = ++this.generation;
    this.followStatus();
    this.pollWhileConnected();
    this.shell
      .status()
      .then((s) => generation === this.generation && this.take(s))
      .catch(() => {});
    return () => this.stop();
  }

  private stop() {
    this.running = false;
    this.generation += 1;
    this.stopPoll();
  }

  /** The server a connect uses and notifications name. */
  select(selection: ServerSelection | null, profile: Profile | null): void {
    this.selection = selection;
    this.profile = profile;
    this.notifyIfNew();
  }

  /** A status answer equal to the shown one keeps it: a poll that changes nothing redraws nothing. */
  take(status: CoreStatus): void {
    if (!sameStatus(this.state.status, status)) this.setStatus(status);
  }

  /** Connects to the selected server, or disconnects a connection live or on its way. */
  toggle = async (): Promise<void> => {
    this.shell.showError(null);
    this.setBusy(+1);
    try {
      if (isLive(this.state.status.state)) {
        this.setStatus(await this.shell.disconnect());
      } else {
        const profile = this.profile;
        if (profile) {
          // Commands run one after another in the shell: sent after the
          // connect, the tray would learn of it only once it is over.
          const told = this.reportTray('connecting');
          this.setStatus({ state: 'connecting' });
          await told;
          this.setStatus(await this.shell.connect(profile));
        }
      }
    } catch (e) {
      const text = this.shell.errorText(e);
      this.shell.showError(text);
      this.setStatus({ ...this.state.status, state: 'error', message: text });
    } finally {
      this.setBusy(-1);
    }
  };

  /** The tray's connect: only when not connected already. */
  connectFromTray = (): void => {
    if (!isLive(this.state.status.state)) void this.toggle();
  };

  /** The tray's disconnect: only when connected or connecting. */
  disconnectFromTray = (): void => {
    if (isLive(this.state.status.state)) void this.toggle();
  };

  private setBusy(step: number) {
    const was = this.busyCount > 0;
    this.busyCount += step;
    if (was !== this.busyCount > 0) this.publish({ ...this.state, busy: this.busyCount > 0 });
  }

  private setStatus(status: CoreStatus) {
    const old = this.state;
    const entered = status.state !== old.status.state;
    const connectedSince = entered ? (status.state === 'connected' ? this.now() : null) : old.connectedSince;
    this.publish({ ...old, status, connectedSince });
    this.followStatus();
    if (entered) this.pollWhileConnected();
  }

  private publish(next: ConnectionState) {
    this.state = next;
    this.listeners.forEach((l) => l());
  }

  /** What the tray and the notifications say follows the status. */
  private followStatus() {
    const { status } = this.state;
    void this.reportTray(status.state, status.profile_name).catch(() => {});
    this.notifyIfNew();
  }

  // The tray hears of each state once; a connect reports "connecting" itself,
  // before the command that holds the shell while it runs.
  private reportTray(state: CoreStatus['state'], profileName?: string | null): Promise<void> {
    const label = trayLabel(state, profileName);
    const key = `${state}\n${label}`;
    if (this.trayShown === key) return Promise.resolve();
    this.trayShown = key;
    return this.shell.updateTray(state, label);
  }

  /** One notification for each state, message and selected server the page goes through. */
  private notifyIfNew() {
    const { status } = this.state;
    const key = JSON.stringify([status.state, status.message, this.profile?.name ?? null, this.selection?.subId ?? null]);
    if (this.notified === key) return;
    this.notified = key;
    const body = notificationFor(status, this.profile);
    if (body && this.shell.notify) this.shell.notify(body);
  }

  private pollWhileConnected() {
    this.stopPoll();
    if (!this.running || this.state.status.state !== 'connected') return;
    const poll = this.polls;
    this.poll = this.setTimer(() => {
      this.shell
        .status()
        .then((s) => poll === this.polls && this.take(s))
        .catch(() => {});
    }, POLL_MS);
  }

  private stopPoll() {
    this.polls += 1;
    if (this.poll != null) this.clearTimer(this.poll);
    this.poll = null;
  }
}

/** The store as the page uses it: native code's commands, the tray and notifications of the shell. */
export function connectionInShell(showError: (text: string | null) => void): ConnectionShell {
  return {
    connect: (profile) => getApi().connect(profile),
    disconnect: () => getApi().disconnect(),
    status: () => getApi().status(),
    updateTray,
    notify: isInShell() ? (body) => void sendNotification('Tesmir', body).catch(() => {}) : undefined,
    showError,
    errorText,
  };
}

export function useConnection(store: ConnectionStore): ConnectionState {
  return useSyncExternalStore(store.subscribe, store.getState);
}
