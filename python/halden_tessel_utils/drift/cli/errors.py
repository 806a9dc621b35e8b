"""Exit statuses of the command line and the error that ends a command with
one line on stderr."""

#: The payload was checked (or the constraints learnt, or the demo ran).
EXIT_OK = 0
#: ``check --fail-on-drift`` found at least one violating record.
EXIT_DRIFT = 1
#: A usage or input error: nothing was written.
EXIT_INPUT = 2
#: A failure the command line did not foresee: a fault to report.
EXIT_UNEXPECTED = 3


class InputError(Exception):
    """A mistake in the command or its files. Its message is printed as one
    line on stderr, says what is wrong and what to do, and the command exits
    with EXIT_INPUT having written nothing."""
