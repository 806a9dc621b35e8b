"""The command line's files: CSV and constraints documents read with an
``InputError`` for every common mistake, output locations checked before any
work, and outputs written whole."""

import json
import os

import pandas as pd

from service.core.files import write_file_atomically
from halden_tessel_utils.drift.cli.errors import InputError


def _open_problem(path, error):
    if isinstance(error, FileNotFoundError):
        return "{}: no such file".format(path)
    if isinstance(error, IsADirectoryError):
        return "{}: is a folder, not a file".format(path)
    if isinstance(error, PermissionError):
        return "{}: cannot be read (permission denied)".format(path)
    return "{}: cannot be read ({})".format(path, error.strerror or error)


def _not_utf8(path, error):
    return InputError("{}: is not UTF-8 text (byte 0x{:02x} at offset {}); save it as UTF-8".format(
        path, error.object[error.start], error.start))


def read_csv(path, role, text_columns=()):
    """A CSV file with a header row and at least one record; ``text_columns``
    are read as text so that codes such as "01" keep their form. ``role``
    names the file in messages ("training data", "payload")."""
    if not os.path.exists(path) or os.path.isdir(path) or not os.access(path, os.R_OK):
        try:
            open(path, "rb").close()
        except OSError as error:
            raise InputError(_open_problem(path, error)) from None
    try:
        frame = pd.read_csv(path, dtype={name: str for name in text_columns}, encoding="utf-8")
    except pd.errors.EmptyDataError:
        raise InputError("{}: is empty; {} needs a header row and at least one record".format(path, role)) from None
    except UnicodeDecodeError as error:
        raise _not_utf8(path, error) from None
    except pd.errors.ParserError as error:
        raise InputError("{}: is not a readable CSV file ({})".format(path, str(error).strip().splitlines()[-1])) from None
    except OSError as error:
        raise InputError(_open_problem(path, error)) from None
    if len(frame) == 0:
        raise InputError("{}: has a header row but no records; {} needs at least one".format(path, role))
    spaced = [name for name in frame.columns if isinstance(name, str) and name != name.strip()]
    if spaced:
        raise InputError("{}: column names with stray spaces: {}; remove the spaces from the header row".format(
            path, ", ".join(repr(name) for name in spaced)))
    return frame


def read_json(path, what):
    """A JSON file, or an ``InputError`` saying why it cannot be one."""
    try:
        with open(path, "rb") as handle:
            text = handle.read().decode("utf-8")
    except OSError as error:
        raise InputError(_open_problem(path, error)) from None
    except UnicodeDecodeError as error:
        raise _not_utf8(path, error) from None
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        cut = " (it ends early: was it cut short?)" if error.pos >= len(text.rstrip()) else ""
        raise InputError("{}: is not a {}: not JSON at line {} column {}: {}{}".format(
            path, what, error.lineno, error.colno, error.msg, cut)) from None


def check_output(path, option):
    """Refuses an output path whose folder is missing or not writable, before any work."""
    if path is None:
        return
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise InputError("{} {}: is a folder; give a file name".format(option, path))
    if not os.path.isdir(folder):
        raise InputError("{} {}: the folder {} does not exist; create it first".format(option, path, folder))
    if not os.access(folder, os.W_OK):
        raise InputError("{} {}: cannot write in the folder {}".format(option, path, folder))


def write_text(path, text):
    """Writes a UTF-8 text file whole, with the usual file mode."""
    write_file_atomically(path, text.encode("utf-8"))


def write_json(path, document):
    write_text(path, json.dumps(document, indent=2) + "\n")
