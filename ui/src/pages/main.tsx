// Entry of "/index.html", the main window's page.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from '../app/App';
import { createFrontendInstance, installPong } from '../app/frontend';
import '../app/app.css';

const frontend = createFrontendInstance();
installPong();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App frontend={frontend} />
  </StrictMode>,
);
