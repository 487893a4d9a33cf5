#!/usr/bin/env python3
"""Builds the record schemas of the OpenAPI document from the service's record tables.

Every record is described once in service/records: its members in the header, its keys in wire
order in the FieldList of the .cpp. This reads both and writes one JSON Schema per record
(properties in wire order, "x-key-order" listing them, "required" for the keys the writer
always writes), then joins them with the hand-written paths (api.yaml beside this file) into
packaging/openapi.yaml.

  gen_schemas.py            write packaging/openapi.yaml
  gen_schemas.py --check    exit 1 when packaging/openapi.yaml is not what would be written
"""
import re
import sys
from pathlib import Path

import yaml

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
RECORDS = ROOT / "service" / "records"
OUT = HERE.parent / "openapi.yaml"

SCALARS = {
    "std::string": {"type": "string"}, "OptStr": {"type": "string"},
    "std::optional<std::string>": {"type": "string"},
    "int64_t": {"type": "integer"}, "OptInt": {"type": "integer"},
    "std::optional<int64_t>": {"type": "integer"}, "int": {"type": "integer"},
    "bool": {"type": "boolean"}, "OptFlag": {"type": "boolean"},
    "std::optional<bool>": {"type": "boolean"},
    "double": {"type": "number"}, "OptReal": {"type": "number"},
    "std::optional<double>": {"type": "number"},
    "std::optional<std::vector<std::string>>": {"type": "array", "items": {"type": "string"}},
    "Json": {}, "std::optional<Json>": {}, "std::optional<JsonObject>": {"type": "object"},
    "std::optional<QueryParamMap>": {"type": "object"},
    "std::optional<nlohmann::ordered_map<std::string, std::string>>":
        {"type": "object", "additionalProperties": {"type": "string"}},
    "std::optional<JsonStsList>": {"type": "array", "items": {"$ref": "#/components/schemas/JsonSts"}},
}


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def enums(text):
    """EnumTable specialisations: enum name -> schema."""
    out = {}
    for m in re.finditer(r"struct EnumTable<(\w+)>\s*\{(.*?)\};", text, re.S):
        body = m.group(2)
        names = re.search(r"names\[\]\s*=\s*\{([^}]*)", body, re.S)
        values = re.search(r"values\[\]\s*=\s*\{([^}]*)", body, re.S)
        if names:
            out[m.group(1)] = {"type": "string", "enum": re.findall(r'"([^"]*)"', names.group(1))}
        elif values:
            out[m.group(1)] = {"type": "integer",
                               "enum": [int(v) for v in re.findall(r"-?\d+", values.group(1))]}
    return out


def class_bodies(text):
    """class name -> (body text, base record, collection members or None)."""
    out = {}
    for m in re.finditer(r"\bclass (Json\w+)\s*(?::([^{;]*))?\{", text):
        name, bases = m.group(1), m.group(2) or ""
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        coll = re.search(r"JsonRsrcCollection<\w+,\s*(\w+),\s*(\w+)>", bases)
        out[name] = (text[m.end():i - 1], coll.groups() if coll else None)
    return out


def members(body):
    """member name -> C++ type, for the plain data members of a class body."""
    out = {}
    # Drop nested braces (function bodies, initialisers) so only declarations remain.
    flat, depth = [], 0
    for ch in body:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
            if depth == 0:
                flat.append(";")
        elif depth == 0:
            flat.append(ch)
    for stmt in "".join(flat).split(";"):
        stmt = re.sub(r"\b(public|private|protected):", "", stmt).strip()
        if not stmt or "(" in stmt or stmt.startswith(("static", "using", "friend", "template")):
            continue
        stmt = re.sub(r"\s*=\s*[^,]*", "", stmt)  # default values
        m = re.match(r"(.+?[>\w])\s+([\w\s,]+)$", stmt, re.S)
        if not m:
            continue
        ctype = re.sub(r"\s+", " ", m.group(1)).strip()
        for n in m.group(2).split(","):
            if n.strip():
                out[n.strip()] = ctype
    return out


def field_lists(text):
    """record -> list of ("inherit", base, keys or None) or (key, member, presence)."""
    out = {}
    consts = dict(re.findall(r"constexpr auto (\w+) = Presence::(\w+);", text))
    # Tables are written `FieldList<JsonFoo> f{` or, inside JsonFoo::fields(), through an alias:
    # `using F = JsonFoo; static const FieldList<F> f{`.
    pat = re.compile(r"(?:using (\w+) = (Json\w+);\s*)?static const FieldList<(\w+)> f\{(.*?)\};", re.S)
    item = re.compile(r'inherit<(\w+)>\(\)|inheritKeys<(\w+)>\(([^)]*)\)'
                      r'|field\("([^"]+)",\s*&(\w+)::(\w+),\s*(?:Presence::(\w+)|(\w+))')
    for m in pat.finditer(text):
        alias, real, name, body = m.groups()
        if alias and name == alias:
            name = real
        items = []
        for it in item.finditer(body):
            if it.group(1):
                items.append(("inherit", it.group(1), None))
            elif it.group(2):
                items.append(("inherit", it.group(2), re.findall(r'"([^"]+)"', it.group(3))))
            else:
                presence = it.group(7) or consts.get(it.group(8), "Optional")
                items.append((it.group(4), it.group(6), presence))
        out[name] = items
    return out


def ref(name):
    return {"$ref": "#/components/schemas/" + name}


def type_schema(ctype, enum_map, records):
    if ctype in SCALARS:
        return dict(SCALARS[ctype])
    m = re.fullmatch(r"std::optional<(\w+)>", ctype)
    if m and m.group(1) in enum_map:
        return dict(enum_map[m.group(1)])
    if ctype in enum_map:
        return dict(enum_map[ctype])
    m = re.fullmatch(r"std::optional<(\w+)Set>", ctype) or re.fullmatch(r"std::optional<(JsonDiagKeySet)>", ctype)
    if m and m.group(1) + "Set" == "JsonDiagKeySet" or ctype == "std::optional<JsonDiagKeySet>":
        return {"type": "array", "items": dict(enum_map.get("JsonDiagKey", {"type": "string"}))}
    m = re.fullmatch(r"(?:RecList<(\w+)>|std::optional<std::vector<std::shared_ptr<(\w+)>>>|std::vector<std::shared_ptr<(\w+)>>)", ctype)
    if m:
        inner = next(g for g in m.groups() if g)
        return {"type": "array", "items": ref(inner)}
    m = re.fullmatch(r"std::shared_ptr<(\w+)>", ctype)
    if m:
        return ref(m.group(1))
    m = re.fullmatch(r"(?:std::optional<)?std::vector<(\w+)>>?", ctype)
    if m and m.group(1) == "int64_t":
        return {"type": "array", "items": {"type": "integer"}}
    if m and m.group(1) in enum_map:
        return {"type": "array", "items": dict(enum_map[m.group(1)])}
    m = re.fullmatch(r"std::optional<(\w+)>", ctype)
    if m and m.group(1) in records:
        return ref(m.group(1))
    return {}


def build():
    texts = {p: strip_comments(p.read_text()) for p in sorted(RECORDS.glob("*.h"))}
    srcs = {p: strip_comments(p.read_text()) for p in sorted(RECORDS.glob("*.cpp"))}
    all_h = "\n".join(texts.values())
    enum_map = enums(all_h)
    classes = {}
    for t in texts.values():
        for k, v in class_bodies(t).items():
            if v[0].strip() and (k not in classes or len(v[0]) > len(classes[k][0])):
                classes[k] = v
    mem = {k: members(v[0]) for k, v in classes.items()}
    mem["JsonDiagIssues"] = members(classes.get("JsonDiagIssues", ("", None))[0])
    fl = {}
    for t in list(srcs.values()) + list(texts.values()):
        fl.update({k: v for k, v in field_lists(t).items() if k != "Derived"})
    coll_fields = field_lists(all_h).get("Derived", [])

    def flat(rec, seen=()):
        items = fl.get(rec)
        if items is None and classes.get(rec, (None, None))[1]:
            items = coll_fields
        out = []
        for it in items or []:
            if it[0] == "inherit":
                base = flat(it[1], seen + (rec,))
                if it[2] is not None:
                    base = [b for k in it[2] for b in base if b[1] == k]
                out += base
            else:
                out.append((rec,) + it)
        return out

    schemas = {}
    for rec in sorted(r for r in set(fl) | {c for c, v in classes.items() if v[1]} if r.startswith("Json")):
        props, order, required = {}, [], []
        link, member = classes.get(rec, (None, None))[1] or (None, None)
        for owner, key, mname, presence in flat(rec):
            ctype = None
            for cand in (rec, owner, "JsonDiagIssues", "JsonRsrcCollection"):
                ctype = mem.get(cand, {}).get(mname)
                if ctype:
                    break
            if member and key in ("Urls", "Members"):
                sch = {"type": "array", "items": ref(link if key == "Urls" else member)}
            else:
                sch = type_schema(ctype or "", enum_map, fl)
            props[key] = sch
            order.append(key)
            if presence in ("Required", "Always"):
                required.append(key)
        s = {"type": "object", "x-key-order": order, "properties": props}
        if required:
            s["required"] = required
        schemas[rec] = s
    return schemas


ROLE_TEXT = {
    "ReadOnly": "Needs the ReadOnly role: every signed-in user may.",
    "Operator": "Needs the Operator role (Operator or Administrator).",
    "Administrator": "Needs the Administrator role.",
}
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


def apply_roles(doc):
    """What an operation's x-required-role implies, written out where clients read it.

    Every operation that needs a role says so in its description and may answer 403; the
    Administrator's POSTs are the conditional writes: they take If-Match and may answer 412.
    """
    for item in doc.get("paths", {}).values():
        for method in METHODS:
            op = item.get(method)
            if not op or "x-required-role" not in op:
                continue
            role = op["x-required-role"]
            text = ROLE_TEXT[role]
            if role == "Administrator" and method == "post":
                text += " The change may be made conditional with If-Match."
            op["description"] = (op["description"].rstrip("\n") + "\n\n" + text
                                 if op.get("description") else text)
            responses = dict(op["responses"])
            responses["403"] = {"$ref": "#/components/responses/Forbidden"}
            if role == "Administrator" and method == "post":
                responses["412"] = {"$ref": "#/components/responses/PreconditionFailed"}
                op["parameters"] = op.get("parameters", []) + [
                    {"$ref": "#/components/parameters/IfMatch"}]
            op["responses"] = dict(sorted(responses.items()))
            order = ["tags", "operationId", "x-required-role", "summary", "description",
                     "security", "parameters", "requestBody", "responses"]
            for key in sorted(op, key=lambda k: order.index(k) if k in order else len(order) - 1):
                op[key] = op.pop(key)


def document():
    doc = yaml.safe_load((HERE / "api.yaml").read_text())
    apply_roles(doc)
    doc.setdefault("components", {}).setdefault("schemas", {})
    generated = build()
    for name, s in generated.items():
        doc["components"]["schemas"].setdefault(name, s)
    header = ("# Generated by packaging/openapi/gen_schemas.py from packaging/openapi/api.yaml and the\n"
              "# record tables in service/records; edit those, then run the script.\n")
    return header + yaml.safe_dump(doc, sort_keys=False, allow_unicode=True, width=100)


if __name__ == "__main__":
    text = document()
    if "--check" in sys.argv:
        if not OUT.exists() or OUT.read_text() != text:
            print(f"{OUT} is out of date: run {Path(__file__).relative_to(ROOT)}", file=sys.stderr)
            sys.exit(1)
        sys.exit(0)
    OUT.write_text(text)
