#!/bin/bash
# The alert rules pass promtool's check, and its unit tests (every rule with series that fire and
# series that do not) pass.
#   alert_rules_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?source folder}
dir=$src/packaging/prometheus

if ! command -v promtool >/dev/null 2>&1; then
  echo "SKIP: promtool is not installed (Debian package prometheus; scripts/install-deps.sh adds it)"
  exit 77
fi

promtool check rules "$dir/orvanes-alerts.yml"
# The test file names the rules file relative to itself.
(cd "$dir" && promtool test rules orvanes-alerts.test.yml)
# The example configuration the README quotes is a valid Prometheus configuration. Its files do
# not exist here, so only its syntax is checked: promtool reports missing files on its own line.
out=$(promtool check config --syntax-only "$dir/prometheus-example.yml" 2>&1) || {
  echo "$out"
  exit 1
}
echo "$out"
