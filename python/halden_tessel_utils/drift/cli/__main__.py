import sys

from halden_tessel_utils.drift.cli import main

sys.exit(main(prog="python -m halden_tessel_utils.drift.cli"))
