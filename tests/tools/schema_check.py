"""The editor schema (kovi schema) read as an editor's JSON language server
reads it: it is a valid JSON Schema, every pack the engine accepts passes
it, and the mistakes of tests/tools/mistakes_pack.json are underlined where
they are.  Usage: schema_check.py SCHEMA SOURCE_DIR"""
import json
import sys

from jsonschema import Draft202012Validator

schema_file, source = sys.argv[1], sys.argv[2]
schema = json.load(open(schema_file))
Draft202012Validator.check_schema(schema)
validator = Draft202012Validator(schema)
failures = []


def errors(pack_file):
    pack = json.load(open(f"{source}/{pack_file}"))
    return {"/".join(map(str, e.absolute_path)): e.message for e in validator.iter_errors(pack)}


for accepted in ["packs/starter/starter.json", "tests/create/pack.json", "examples/rules/lamp_pack.json",
                 "tests/tools/explain_pack.json", "tests/tools/failing_read_pack.json"]:
    for path, message in errors(accepted).items():
        failures.append(f"{accepted}: {path}: {message}")

# Each mistake at its place: a member no part takes, a kind or type no one
# knows, an operation's wrong member or argument count, an unknown
# operation or statement.
found = errors("tests/tools/mistakes_pack.json")
found.update(errors("tests/tools/strict_pack.json"))
for place, words in [
    ("entities/switch", "'varaints' was unexpected"),
    ("entities/switch/variants/0", "'whne' was unexpected"),
    ("entities/cover/layout/1", "'raed' was unexpected"),
    ("entities/cover/actions/move/0/command", "'vlaue' was unexpected"),
    ("entities/lights/cover", "'word' was unexpected"),
    ("entities/cover/variants/0/steps/0/types/0", "'Number' is not one of"),
    ("entities/cover/layout/0/definition/type", "'numbr' is not one of"),
    ("entities/switch/layout/0/write", "'pth' was unexpected"),
    ("entities/fans/layout/0/read/args", "is too short"),
    ("entities/light/variants/4/steps/2/if/op", "'eqq' is not one of"),
    ("entities/light/variants/4/steps/1", "'requierd' was unexpected"),
    ("entities/light/actions/turn/1", "does not allow"),
]:
    if words not in found.get(place, ""):
        failures.append(f"expected at {place}: {words}; found: {found.get(place)}")

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
