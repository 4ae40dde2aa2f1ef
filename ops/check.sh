#!/usr/bin/env bash
# The monitoring files: the alert rules load (promtool check rules) and fire as their tests say
# (promtool test rules); every query of the Grafana dashboard is one the rules record or alert on.
# Exit 77 (skipped) when promtool is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
command -v promtool >/dev/null || { echo "promtool is not installed (Debian package prometheus; make deps); skipped"; exit 77; }
promtool check rules "$here/prometheus/alerts.yml"
(cd "$here/prometheus" && promtool test rules alerts_test.yml)
python3 - "$here/prometheus/alerts.yml" "$here/grafana/kivo-server.json" <<'PY'
import json, re, sys
rules = open(sys.argv[1]).read()
names = set(re.findall(r"record: (\S+)", rules))
exprs = {m.strip() for m in re.findall(r"expr: (.+)", rules)}
dash = json.load(open(sys.argv[2]))
bad = []
for p in dash["panels"]:
    for t in p["targets"]:
        e = t["expr"].strip()
        if e not in names and not any(e in x for x in exprs):
            bad.append(f'{p["title"]}: {e}')
print(f"dashboard: {sum(len(p['targets']) for p in dash['panels'])} queries, all from the rules" if not bad else "\n".join(bad))
sys.exit(1 if bad else 0)
PY
