"""The loopback capture from a shell (harness.sh): python3 -m harness.capture_cli start FILE
FILTER | stop ID | check FILE MIN_SIP (see harness.capture)."""
import sys

from harness.capture import main

sys.exit(main(sys.argv))
