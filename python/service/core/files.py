"""Writing a file whole: the content goes to a temporary file beside the
target, which then replaces it, so a failed write leaves no partial file."""

import os
import tempfile


def _usual_mode():
    # What open() would give a new file: 0666 less the process's umask. The
    # umask can only be read by setting it, so it is set back at once.
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def write_file_atomically(path, content):
    """Writes ``content`` (bytes) to ``path`` with the usual file mode of a new
    file (temporary files are created 0600). The folder must exist."""
    folder = os.path.dirname(os.path.abspath(path))
    descriptor, partial = tempfile.mkstemp(dir=folder, prefix=".{}-".format(os.path.basename(path)))
    try:
        with os.fdopen(descriptor, "wb") as handle:
            handle.write(content)
        os.chmod(partial, _usual_mode())
        os.replace(partial, path)
    except BaseException:
        os.unlink(partial)
        raise
