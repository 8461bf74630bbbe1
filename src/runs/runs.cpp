// Agent print-mode runs.
