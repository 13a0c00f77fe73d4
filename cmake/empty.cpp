// Placeholder source for a shared library made wholly of its core.
