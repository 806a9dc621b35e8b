"""Shared by the command-line tests."""

from halden_tessel_utils.drift.cli import main


def one_line_input_error(arguments, capsys):
    """Runs the command line; asserts that it ends with exit status 2 and
    one error line on stderr, no traceback, and returns that line."""
    try:
        status = main(arguments)
    except SystemExit as stop:  # usage errors end in the parser
        status = stop.code
    printed = capsys.readouterr()
    assert status == 2
    assert printed.err.count("\n") == 1 and printed.err.startswith("halden-tessel"), printed.err
    assert "error" in printed.err and "Traceback" not in printed.err
    return printed.err
