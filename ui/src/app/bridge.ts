// The pages' road to the native side: a thin layer over the shim that the desktop shell injects
// into its own pages as window.__QUELTO__. Commands take one object of camelCase arguments and
// answer their JSON result, or reject with the command's error sentence.

export type Unlisten = () => void;

export interface QueltoShim {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __QUELTO__?: QueltoShim;
    __queltoPong?: () => void;
  }
}

// Pages outside the desktop shell (a browser through the agent door) have no shim.
export const kNoBridge = 'The desktop bridge is not available on this page. Open it from the Quelto window.';

function shim(): QueltoShim | undefined {
  return (globalThis as unknown as Window).__QUELTO__;
}

export function hasBridge(): boolean {
  return shim() !== undefined;
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const s = shim();
  if (!s) return Promise.reject(kNoBridge);
  try {
    return Promise.resolve(s.invoke(name, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const s = shim();
  if (!s) return () => {};
  const unlisten = s.listen(event, (payload) => handler(payload as T));
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unlisten();
  };
}

export function emit(event: string, payload: unknown = null): void {
  shim()?.emit(event, payload);
}
