// The command interface.
