import { useEffect, useState } from 'react';
import type { FrontendInstance } from './frontend';
import { ProductMark } from './ProductMark';

// The main window's application. Session histories wait for the recovery answer, so the page
// stays busy until `prepare_frontend` has answered.
export function App({ frontend }: { frontend: FrontendInstance }) {
  const [resumable, setResumable] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    frontend.prepare().then((answer) => {
      if (live) setResumable(answer);
    });
    return () => {
      live = false;
    };
  }, [frontend]);

  return (
    <main className="app" aria-busy={resumable === null} data-resumable={resumable === null ? undefined : String(resumable)}>
      <header className="app-bar">
        <ProductMark />
        <h1>Quelto</h1>
      </header>
    </main>
  );
}
