// What the main page owes the native side from its first moment: an answer to the stall
// watchdog's probe, and one announcement of this page instance to the front-end recovery.
import { invoke } from './bridge';

// The watchdog's probe evaluates "window.__queltoPong && window.__queltoPong()"; the answer is a
// `ui_pong` call whose failure does not matter.
export function installPong(target: Window = globalThis as unknown as Window): void {
  target.__queltoPong = () => {
    invoke('ui_pong').catch(() => {});
  };
}

export interface FrontendInstance {
  // The front-end id of this page instance, made once when the main bundle loads.
  readonly id: string;
  // Calls `prepare_frontend` with this id the first time and answers that call's result to every
  // caller: true only for the answer true, false for any other answer or a failure.
  prepare(): Promise<boolean>;
}

export function createFrontendInstance(id: string = crypto.randomUUID()): FrontendInstance {
  let prepared: Promise<boolean> | undefined;
  return {
    id,
    prepare() {
      prepared ??= invoke('prepare_frontend', { frontendId: id }).then(
        (answer) => answer === true,
        () => false,
      );
      return prepared;
    },
  };
}
