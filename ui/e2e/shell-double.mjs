// A stand-in for the desktop shell's `window.__shell__`: it records every command and
// event, answers like native code would, and lets a test raise native events.
// `installShell(context, options)` runs it in every page of the context before the page's script.
export function installShell(context, options = {}) {
  return context.addInitScript((opts) => {
    const calls = [];
    const listeners = new Map();
    const answers = { label: 'main', ...opts };
    let current = answers.initialStatus ?? { state: 'disconnected' };
    const pending = [];
    const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
    const raise = (event, payload) => {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    };
    const answer = async (cmd, args) => {
      if (cmd === 'shell:window.label') return answers.label;
      const spec = answers[cmd];
      if (spec && typeof spec === 'object' && 'reject' in spec) throw spec.reject;
      if (cmd === 'connect') {
        if (answers.holdConnect) await new Promise((resolve) => pending.push(resolve));
        current = spec ?? { state: 'connected', engine: 'sing-box', profile_name: args.profile.name, pid: 4321, message: null };
        return current;
      }
      if (cmd === 'disconnect') {
        current = { state: 'disconnected', engine: null, profile_name: null, pid: null, message: null };
        return current;
      }
      if (cmd === 'status') return answers.status ?? current;
      if (cmd === 'parse_sub') return spec ?? { servers: [], userinfo: null };
      if (cmd === 'shell:clipboard.read_text') return answers.clipboard ?? null;
      if (cmd === 'shell:http.get') return spec ?? { status: 200, headers: [], body: '' };
      return spec ?? null;
    };
    window.__shellCalls__ = calls;
    window.__shellDouble__ = {
      raise,
      set(key, value) {
        answers[key] = value;
      },
      releaseConnect() {
        pending.splice(0).forEach((r) => r());
      },
      listening: (event) => (listeners.get(event)?.size ?? 0),
    };
    window.__shell__ = {
      invoke(cmd, args) {
        calls.push({ cmd, args: clone(args) });
        return answer(cmd, args);
      },
      async listen(event, cb) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(cb);
        return () => listeners.get(event)?.delete(cb);
      },
      async emit(event, payload) {
        calls.push({ cmd: `emit:${event}`, args: clone(payload) });
        raise(event, payload);
      },
    };
  }, options);
}

/** The recorded calls, optionally only those of one command. */
export async function shellCalls(page, cmd) {
  const calls = await page.evaluate(() => window.__shellCalls__);
  return cmd ? calls.filter((c) => c.cmd === cmd) : calls;
}
