"""Put on PYTHONPATH by scripts/test.sh for the tests against the extension
modules built with AddressSanitizer and UndefinedBehaviorSanitizer: imports
of the library then come from the staged tree that holds those modules (the
first entry of PYTHONPATH), in the test process and in every process it
starts, instead of from the editable install, whose import hook would
otherwise redirect them (and rebuild its own modules)."""

import sys

sys.meta_path[:] = [finder for finder in sys.meta_path
                    if type(finder).__name__ != "ScikitBuildRedirectingFinder"]
