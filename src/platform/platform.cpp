// The platform layer: Linux services standing in for the target platform's own.
