import { ProductMark } from './ProductMark';

// The assistant page: a thin client of the main window.
export function SpocApp() {
  return (
    <main className="app">
      <header className="app-bar">
        <ProductMark />
        <h1>Quelto SPOC</h1>
      </header>
    </main>
  );
}
