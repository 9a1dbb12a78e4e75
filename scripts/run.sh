#!/usr/bin/env bash
# Installs what is missing, builds the server and starts it. Arguments are passed
# to the server (for example --no-browser).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh --target korvane-tournament
exec build/korvane-tournament "$@"
