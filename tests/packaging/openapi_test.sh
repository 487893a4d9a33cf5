#!/usr/bin/env bash
# The API description: made from the current record tables, and clean under @redocly/cli.
#   openapi_test.sh SOURCE_DIR
set -euo pipefail
SRC=$1
python3 "$SRC/packaging/openapi/gen_schemas.py" --check
cd "$SRC/packaging"
if [ ! -d node_modules/@redocly/cli ]; then
  npm ci --no-audit --no-fund >/dev/null 2>&1 || { echo "SKIP: npm ci failed (no registry?)"; exit 77; }
fi
npx --no-install redocly lint --format=stylish openapi.yaml
