# End-to-end tests: the real executable in a private network namespace.
