import { afterEach, describe, expect, test } from 'vitest';
import { emit, invoke, kNoBridge, listen, type QueltoShim } from './bridge';
import { createFrontendInstance, installPong } from './frontend';

type Call = { name: string; args: Record<string, unknown> };

// A stand-in for the shim that the desktop shell injects: it records calls and answers each
// command from a table (a function answer may throw or reject).
function fakeShim(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Call[] = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const shim: QueltoShim = {
    invoke(name, args) {
      calls.push({ name, args });
      const answer = answers[name];
      if (!answer) return Promise.reject(`Unknown command ${name}`);
      return Promise.resolve().then(() => answer(args));
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
    emit(event, payload) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
  };
  (globalThis as unknown as Window).__QUELTO__ = shim;
  return { calls, shim };
}

afterEach(() => {
  delete (globalThis as unknown as Window).__QUELTO__;
  delete (globalThis as unknown as Window).__queltoPong;
});

describe('prepare_frontend', () => {
  test('is called once with the instance id, however often the application asks', async () => {
    const { calls } = fakeShim({ prepare_frontend: () => true });
    const frontend = createFrontendInstance();
    expect(frontend.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const answers = await Promise.all([frontend.prepare(), frontend.prepare()]);
    expect(await frontend.prepare()).toBe(true);
    expect(answers).toEqual([true, true]);
    expect(calls).toEqual([{ name: 'prepare_frontend', args: { frontendId: frontend.id } }]);
  });

  test('counts only the answer true as true', async () => {
    const cases: [string, () => unknown, boolean][] = [
      ['true', () => true, true],
      ['false', () => false, false],
      ['the text "true"', () => 'true', false],
      ['an object', () => ({ ok: true }), false],
      ['null', () => null, false],
      ['a rejection', () => Promise.reject('The front end could not be prepared.'), false],
      ['a throw', () => { throw new Error('broken'); }, false],
    ];
    for (const [what, answer, expected] of cases) {
      fakeShim({ prepare_frontend: answer });
      expect(await createFrontendInstance().prepare(), what).toBe(expected);
    }
  });

  test('counts a page without the bridge as false', async () => {
    expect(await createFrontendInstance().prepare()).toBe(false);
  });

  test('a new page instance has a new id', () => {
    expect(createFrontendInstance().id).not.toBe(createFrontendInstance().id);
  });
});

describe('__queltoPong', () => {
  test('calls ui_pong and swallows its failure', async () => {
    const { calls } = fakeShim({ ui_pong: () => Promise.reject('The watchdog is gone.') });
    installPong();
    const pong = (globalThis as unknown as Window).__queltoPong!;
    expect(() => pong()).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls).toEqual([{ name: 'ui_pong', args: {} }]);
  });

  test('does not throw when the bridge is missing or the shim throws', () => {
    installPong();
    expect(() => (globalThis as unknown as Window).__queltoPong!()).not.toThrow();
    fakeShim({}).shim.invoke = () => {
      throw new Error('shim broke');
    };
    expect(() => (globalThis as unknown as Window).__queltoPong!()).not.toThrow();
  });
});

describe('bridge', () => {
  test('passes the command error sentence through as the rejection', async () => {
    fakeShim({ load: () => Promise.reject('The file could not be read.') });
    await expect(invoke('load', { path: '/x' })).rejects.toBe('The file could not be read.');
    delete (globalThis as unknown as Window).__QUELTO__;
    await expect(invoke('load')).rejects.toBe(kNoBridge);
  });

  test('listen delivers payloads until unlistened, and unlisten runs once', () => {
    const { shim } = fakeShim({});
    let removed = 0;
    const base = shim.listen.bind(shim);
    shim.listen = (event, handler) => {
      const off = base(event, handler);
      return () => {
        removed += 1;
        off();
      };
    };
    const seen: unknown[] = [];
    const unlisten = listen<{ n: number }>('tick', (p) => seen.push(p.n));
    emit('tick', { n: 1 });
    unlisten();
    unlisten();
    emit('tick', { n: 2 });
    expect(seen).toEqual([1]);
    expect(removed).toBe(1);
  });
});
