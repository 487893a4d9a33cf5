#!/usr/bin/env bash
# The API description: made from the current record tables, clean under @redocly/cli, and every
# operation that needs a sign-in names its role and documents the refusals that role brings.
#   openapi_test.sh SOURCE_DIR
set -euo pipefail
SRC=$1
python3 "$SRC/packaging/openapi/gen_schemas.py" --check

# Roles: an operation open to everyone (security [] or an empty alternative) names no role;
# every other one has x-required-role with one of the three roles, says it in its description
# and may answer 403 (the shared Forbidden answer). The Administrator's POSTs are the
# conditional writes: If-Match and 412. Every GET that answers an ETag documents it on 200.
python3 - "$SRC/packaging/openapi.yaml" <<'EOF'
import sys
import yaml

doc = yaml.safe_load(open(sys.argv[1]))
problems = []
roles = {"ReadOnly", "Operator", "Administrator"}
tagged = 0
for path, item in doc["paths"].items():
    for method in ("get", "post", "put", "patch", "delete"):
        op = item.get(method)
        if op is None:
            continue
        where = f"{method.upper()} {path}"
        security = op.get("security", doc.get("security", []))
        open_to_all = security == [] or {} in security
        role = op.get("x-required-role")
        responses = op.get("responses", {})
        params = [p.get("$ref", "") for p in op.get("parameters", [])]
        if open_to_all:
            if role is not None:
                problems.append(f"{where}: needs no sign-in but names the role {role}")
            continue
        if role not in roles:
            problems.append(f"{where}: x-required-role is {role!r}, not one of {sorted(roles)}")
            continue
        if f"Needs the {role} role" not in op.get("description", ""):
            problems.append(f"{where}: the description does not say it needs the {role} role")
        if responses.get("403", {}).get("$ref") != "#/components/responses/Forbidden":
            problems.append(f"{where}: no 403 answer (#/components/responses/Forbidden)")
        conditional = role == "Administrator" and method == "post"
        has_412 = responses.get("412", {}).get("$ref") == "#/components/responses/PreconditionFailed"
        has_if_match = "#/components/parameters/IfMatch" in params
        if conditional and not (has_412 and has_if_match):
            problems.append(f"{where}: an Administrator POST without If-Match and 412")
        if not conditional and (has_412 or has_if_match):
            problems.append(f"{where}: If-Match or 412 on an operation that is not a conditional write")
        ok = responses.get("200", {})
        if "$ref" in ok:
            ok = doc["components"]["responses"][ok["$ref"].split("/")[-1]]
        if "ETag" in ok.get("headers", {}):
            tagged += 1
            if method != "get":
                problems.append(f"{where}: ETag documented on a {method.upper()}")
if tagged != 6:
    problems.append(f"{tagged} GETs document an ETag, not the 6 records a POST changes")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
EOF

cd "$SRC/packaging"
if [ ! -d node_modules/@redocly/cli ]; then
  npm ci --no-audit --no-fund >/dev/null 2>&1 || { echo "SKIP: npm ci failed (no registry?)"; exit 77; }
fi
npx --no-install redocly lint --format=stylish openapi.yaml
