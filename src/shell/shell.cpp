// The desktop shell.
