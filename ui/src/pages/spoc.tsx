// Entry of "/spoc.html", the assistant window's page.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { SpocApp } from '../app/SpocApp';
import '../app/app.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <SpocApp />
  </StrictMode>,
);
