// A stand-in for the desktop shell's `window.__shell__`: it records every command and
// event, answers like native code would, and lets a test raise native events.
// `installShell(context, options)` runs it in every page of the context before the page's script.
// Its own answers are the real commands' answers, recorded from tesmir-invoke.
// `bigSub: {url: count}` makes a download of that address a subscription of
// `count` servers shaped like native ones (built in the page: far quicker than
// handing the page a long fixture).
import { nativeAnswers } from './native-answers.mjs';

export function installShell(context, options = {}) {
  const native = nativeAnswers();
  return context.addInitScript((opts) => {
    const calls = [];
    const listeners = new Map();
    const answers = { label: 'main', ...opts };
    const { native } = opts;
    let current = answers.initialStatus ?? native.status.ok;
    const template = native.parse_sub.ok.servers[0];
    const countries = ['🇩🇪 Германия', '🇳🇱 Нидерланды', '🇫🇮 Финляндия', '🇺🇸 США', 'Турбо', 'Обход', '🇸🇪 Швеция'];
    const hex = (n, width) => n.toString(16).padStart(width, '0').slice(-width);
    // A server list as parse_sub gives it: every member, in its order.
    window.__nativeServers__ = (count, tag = '') =>
      Array.from({ length: count }, (_, i) => ({
        name: `${countries[i % countries.length]} ${tag}${i}`,
        outbound: { ...template.outbound, server: `s${i}.${tag || 'x'}.example.test`, uuid: `${hex(i, 8)}-6324-4d53-ad4f-${hex(i * 7919, 12)}` },
      }));
    let pendingBody = null;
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
        current = native.disconnect.ok;
        return current;
      }
      if (cmd === 'status') return answers.status ?? current;
      if (cmd === 'parse_sub') {
        const big = pendingBody != null && answers.bigSub?.[pendingBody];
        if (big) return { servers: window.__nativeServers__(big, `${Object.keys(answers.bigSub).indexOf(pendingBody)}-`), userinfo: null };
        return spec ?? { servers: [], userinfo: null };
      }
      if (cmd === 'shell:clipboard.read_text') return answers.clipboard ?? null;
      if (cmd === 'shell:http.get') {
        pendingBody = args.url;
        return spec ?? { status: 200, headers: [], body: `body of ${args.url}` };
      }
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
    // Large answers cross the bridge as JSON text, like the real one's do.
    // The copy of a long server list is the bridge's work, not the page's: it
    // is timed on its own (`__bridgeDecodeMs__`) and the page takes the answer
    // in a task of its own.
    window.__shell__ = {
      async invoke(cmd, args) {
        calls.push({ cmd, args: clone(args) });
        const made = performance.now();
        const raw = await answer(cmd, args);
        const t0 = performance.now();
        const out = clone(raw);
        if (cmd === 'parse_sub' && (out?.servers?.length ?? 0) > 1000) {
          window.__bridgeDecodeMs__ = performance.now() - t0;
          // When the double made and copied the answer: a long task then is not the page's.
          (window.__doubleBusy__ ??= []).push([made, performance.now()]);
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
        return out;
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
  }, { ...options, native });
}

/** The recorded calls, optionally only those of one command. */
export async function shellCalls(page, cmd) {
  const calls = await page.evaluate(() => window.__shellCalls__);
  return cmd ? calls.filter((c) => c.cmd === cmd) : calls;
}
